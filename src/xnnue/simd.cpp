// Choosing the inference path from what the CPU reports.
#include "xnnue/simd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorix::xnnue {

namespace {

bool cpu_runs(SimdPath path) {
  // libgcc's feature bits also check that the operating system saves the wider
  // registers (XGETBV), not only the CPUID bits.
  __builtin_cpu_init();
  // The AVX-512 case requires this as well, so a CPU accepted for Avx512 also runs Avx2.
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  switch (path) {
    case SimdPath::Portable:
      return true;
    case SimdPath::Avx2:
      return avx2;
    case SimdPath::Avx512:
      return avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
  }
  // Reached only by a value outside the three enumerators.
  return false;
}

// Start-up choice: the environment's request, or the best path.
SimdPath startup_path() {
  std::string warning;
  SimdPath path = choose_simd_path(std::getenv("QUORIX_SIMD"), &warning);
  if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  return path;
}

}  // namespace

// Set during static initialization. A static initializer elsewhere that reads it earlier sees the
// zero-initialized value, which is Portable.
SimdPath g_simd_path = startup_path();

const char* simd_path_name(SimdPath path) {
  switch (path) {
    case SimdPath::Portable:
      return "portable";
    case SimdPath::Avx2:
      return "avx2";
    case SimdPath::Avx512:
      return "avx512";
  }
  return "?";
}

bool simd_path_supported(SimdPath path) {
  // Indexed by enumerator value, so the order must match SimdPath. As a function-local static it
  // is filled on the first call, which makes it ready even when the initializer of g_simd_path
  // asks.
  static const bool runs[SIMD_PATHS] = {cpu_runs(SimdPath::Portable), cpu_runs(SimdPath::Avx2),
                                        cpu_runs(SimdPath::Avx512)};
  const int i = int(path);
  return i >= 0 && i < SIMD_PATHS && runs[i];
}

SimdPath best_simd_path() {
  // Relies on ALL_SIMD_PATHS running from slowest to fastest. Index 0 is skipped because Portable
  // needs no check.
  for (int i = SIMD_PATHS - 1; i > 0; i--)
    if (simd_path_supported(ALL_SIMD_PATHS[i])) return ALL_SIMD_PATHS[i];
  return SimdPath::Portable;
}

SimdPath choose_simd_path(const char* request, std::string* warning) {
  const SimdPath best = best_simd_path();
  if (!request || !*request || std::strcmp(request, "auto") == 0) return best;
  for (SimdPath path : ALL_SIMD_PATHS) {
    // The match is exact, so "AVX2" counts as unknown. "avx512" on a CPU limited to AVX2 gives
    // Avx2 plus a warning; a successful match leaves *warning untouched.
    if (std::strcmp(request, simd_path_name(path)) != 0) continue;
    if (simd_path_supported(path)) return path;
    if (warning)
      *warning = std::string("warning: QUORIX_SIMD=") + request + ": this CPU does not run that path; using " +
                 simd_path_name(best);
    return best;
  }
  if (warning)
    *warning = std::string("warning: QUORIX_SIMD=") + request +
               " is not one of auto, portable, avx2, avx512; using " + simd_path_name(best);
  return best;
}

bool set_simd_path(SimdPath path) {
  if (!simd_path_supported(path)) return false;
  g_simd_path = path;
  return true;
}

}  // namespace quorix::xnnue
