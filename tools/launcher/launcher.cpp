// The packaged program: a launcher that runs the engine build this CPU can execute.
//
// The package carries the engine twice, built for plain x86-64 (with POPCNT) and for
// x86-64-v3 (AVX2, BMI1/2, FMA, ...), in QUORIX_VARIANT_DIR relative to the launcher's
// own directory. The launcher asks the CPU what it supports, picks the fastest build it
// can run and replaces itself with it (same arguments, same standard streams), so a GUI
// talks to the engine directly. Both builds compute the same integer results.
//
// QUORIX_VARIANT=portable|avx2 in the environment forces a build (for tests and for
// comparing them); an unknown value or a build the CPU cannot run is refused.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef QUORIX_VARIANT_DIR
#define QUORIX_VARIANT_DIR "../lib/quorix"
#endif

namespace {

bool cpu_runs_avx2_build() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("fma") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("movbe") &&
         __builtin_cpu_supports("f16c") && __builtin_cpu_supports("lzcnt");
}

// Directory of the running launcher ("" when it cannot be found).
std::string own_directory() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  char* slash = std::strrchr(buf, '/');
  if (!slash) return "";
  *slash = 0;
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("popcnt")) {
    std::fprintf(stderr, "quorix: this CPU lacks the POPCNT instruction that every engine build needs\n");
    return 1;
  }
  const bool avx2 = cpu_runs_avx2_build();
  std::string variant = avx2 ? "avx2" : "portable";
  if (const char* forced = std::getenv("QUORIX_VARIANT"); forced && *forced) {
    variant = forced;
    if (variant != "portable" && variant != "avx2") {
      std::fprintf(stderr, "quorix: unknown QUORIX_VARIANT '%s' (portable or avx2)\n", forced);
      return 1;
    }
    if (variant == "avx2" && !avx2) {
      std::fprintf(stderr, "quorix: QUORIX_VARIANT=avx2, but this CPU cannot run the AVX2 build\n");
      return 1;
    }
  }
  const std::string dir = own_directory();
  if (dir.empty()) {
    std::fprintf(stderr, "quorix: cannot find the launcher's own path: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string path = dir + "/" + QUORIX_VARIANT_DIR + "/quorix-" + variant;
  execv(path.c_str(), argv);
  std::fprintf(stderr, "quorix: cannot run %s: %s\n", path.c_str(), std::strerror(errno));
  return 127;
}
