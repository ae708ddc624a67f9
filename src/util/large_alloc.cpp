/*
 * Rounds a request up, then allocates it at the matching alignment, with huge pages as a hint
 * only.
 */
#include "util/large_alloc.h"

#include <cstdlib>

#include <sys/mman.h>

namespace quorix {

namespace {
constexpr uint64_t HUGE_PAGE = uint64_t(2) << 20;
}

uint64_t large_alloc_size(uint64_t bytes) {
  // 3 MB becomes 4 MB and 100 bytes become 128.
  return bytes >= HUGE_PAGE ? (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE : (bytes + 63) / 64 * 64;
}

void* alloc_large(uint64_t bytes) {
  const bool huge = bytes >= HUGE_PAGE;
  const uint64_t size = large_alloc_size(bytes);
  void* p = std::aligned_alloc(huge ? HUGE_PAGE : 64, size_t(size));
#ifdef MADV_HUGEPAGE
  if (p && huge) madvise(p, size_t(size), MADV_HUGEPAGE);
#endif
  return p;
}

}  // namespace quorix
