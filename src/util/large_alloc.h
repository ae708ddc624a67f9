// Allocation of large tables that are read at random places: 2 MB aligned with huge pages
// asked for from 2 MB up (a few TLB entries instead of hundreds), 64-byte aligned below.
#pragma once
#include <cstdint>

namespace quorix {

// Rounded size that alloc_large(bytes) takes (a multiple of 2 MB or of 64 bytes).
uint64_t large_alloc_size(uint64_t bytes);
// Uninitialised memory of large_alloc_size(bytes) bytes, nullptr when short; release with std::free.
void* alloc_large(uint64_t bytes);

}  // namespace quorix
