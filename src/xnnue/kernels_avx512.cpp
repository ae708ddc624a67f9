// AVX-512 kernels with the VNNI dot product (vpdpbusd). This file is compiled
// with AVX-512 F/BW/VL/VNNI enabled whatever the build's target; the engine calls
// it only when the CPU reports all of them.
//
// GCC 12's own AVX-512 headers seed some intrinsics with a self-initialised
// "undefined" register, which its uninitialised-value analysis reports inside our
// functions at -O2 with the sanitizers on. The values are never read, so those two
// warnings are off for this file alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "xnnue/kernels.h"
#include "xnnue/kernels_x86.h"

namespace quorix::xnnue::avx512 {

namespace {

// The float layers are the AVX2 ones (the same operations in the same order).
struct Kernels : x86::FloatLayers {
  // The whole accumulator stays in registers (H / 32 of them, at most 8).
  template <int H>
  static void apply(int16_t* dst, const int16_t* src, const int16_t* const* add, int na, const int16_t* const* sub,
                    int ns) {
    static_assert(H % 32 == 0 && H <= 256);
    constexpr int REGS = H / 32;
    __m512i r[REGS];
    for (int k = 0; k < REGS; k++) r[k] = _mm512_loadu_si512(src + 32 * k);
    for (int t = 0; t < ns; t++)
      for (int k = 0; k < REGS; k++) r[k] = _mm512_sub_epi16(r[k], _mm512_loadu_si512(sub[t] + 32 * k));
    for (int t = 0; t < na; t++)
      for (int k = 0; k < REGS; k++) r[k] = _mm512_add_epi16(r[k], _mm512_loadu_si512(add[t] + 32 * k));
    for (int k = 0; k < REGS; k++) _mm512_storeu_si512(dst + 32 * k, r[k]);
  }

  // vpdpbusd adds four byte products per 32-bit lane (unsigned inputs times signed
  // weights, exact) to the lane with wrap-around: the portable sums, 64 bytes at a time.
  template <int IN, int L>
  static void layer1(const uint8_t* x, const int8_t* w, const int32_t* b, int32_t* s) {
    static_assert(L % 8 == 0 && IN % 64 == 0 && IN <= 512);
    constexpr int C = IN / 64;
    __m512i xv[C];
    for (int c = 0; c < C; c++) xv[c] = _mm512_loadu_si512(x + 64 * c);
    for (int j = 0; j < L; j += 8) {
      __m256i r[8];
      for (int k = 0; k < 8; k++) {
        const int8_t* row = w + (j + k) * IN;
        __m512i acc = _mm512_dpbusd_epi32(_mm512_setzero_si512(), xv[0], _mm512_loadu_si512(row));
        for (int c = 1; c < C; c++) acc = _mm512_dpbusd_epi32(acc, xv[c], _mm512_loadu_si512(row + 64 * c));
        r[k] = _mm256_add_epi32(_mm512_castsi512_si256(acc), _mm512_extracti64x4_epi64(acc, 1));
      }
      x86::store_sums8(r, b + j, s + j);
    }
  }

  // Both perspectives in one loop, 64 lanes per step.
  template <int H>
  static void clip(const int16_t* us, const int16_t* them, uint8_t* out) {
    static_assert(H % 64 == 0);
    const __m512i zero = _mm512_setzero_si512();
    // packs interleaves its two sources in 8-byte groups per 128-bit lane; this
    // gathers the first source's groups, then the second's.
    const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
    for (int i = 0; i < 2 * H; i += 64) {
      const int16_t* acc = i < H ? us + i : them + (i - H);
      __m512i packed = _mm512_packs_epi16(_mm512_loadu_si512(acc), _mm512_loadu_si512(acc + 32));
      _mm512_storeu_si512(out + i, _mm512_max_epi8(_mm512_permutexvar_epi64(order, packed), zero));
    }
  }
};

}  // namespace

extern const KernelTable KERNELS = make_kernel_table<Kernels>();

}  // namespace quorix::xnnue::avx512
