// AVX2 kernels. This file is compiled with -mavx2 -mfma whatever the build's
// target; the engine calls it only when the CPU reports both.
#include "xnnue/kernels.h"
#include "xnnue/kernels_x86.h"

namespace quorix::xnnue::avx2 {

namespace {

// Signed saturation in packs caps values at 127 and max with zero removes the negatives, so 300
// becomes 127 and -300 goes through -128 to 0. Both acc and out must be 32-byte aligned.
template <int H>
void clip_one(const int16_t* acc, uint8_t* out) {
  static_assert(H % 32 == 0);
  const __m256i zero = _mm256_setzero_si256();
  for (int i = 0; i < H; i += 32) {
    __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + i));
    __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + i + 16));
    // packs works per 128-bit lane; the permute restores the element order.
    __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i), _mm256_max_epi8(p, zero));
  }
}

// layers23 is inherited from FloatLayers; make_kernel_table finds it by name beside the three
// templates here.
struct Kernels : x86::FloatLayers {
  template <int H>
  static void apply(int16_t* dst, const int16_t* src, const int16_t* const* add, int na, const int16_t* const* sub,
                    int ns) {
    static_assert(H % 16 == 0);
    // H = 256 takes two passes of eight registers. Each pass loads its part of src before storing,
    // so dst may be the same array as src.
    constexpr int CHUNK = H < 128 ? H : 128;  // lanes kept in registers per pass
    constexpr int REGS = CHUNK / 16;
    for (int base = 0; base < H; base += CHUNK) {
      __m256i r[REGS];
      for (int k = 0; k < REGS; k++) r[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(src + base) + k);
      // A full refresh passes a null sub with ns = 0, so sub must not be touched outside this
      // loop.
      for (int t = 0; t < ns; t++) {
        const __m256i* row = reinterpret_cast<const __m256i*>(sub[t] + base);
        for (int k = 0; k < REGS; k++) r[k] = _mm256_sub_epi16(r[k], _mm256_load_si256(row + k));
      }
      for (int t = 0; t < na; t++) {
        const __m256i* row = reinterpret_cast<const __m256i*>(add[t] + base);
        for (int k = 0; k < REGS; k++) r[k] = _mm256_add_epi16(r[k], _mm256_load_si256(row + k));
      }
      for (int k = 0; k < REGS; k++) _mm256_store_si256(reinterpret_cast<__m256i*>(dst + base) + k, r[k]);
    }
  }

  template <int H>
  static void clip(const int16_t* us, const int16_t* them, uint8_t* out) {
    clip_one<H>(us, out);
    clip_one<H>(them, out + H);
  }

  template <int IN, int L>
  static void layer1(const uint8_t* x, const int8_t* w, const int32_t* b, int32_t* s) {
    // IN being a multiple of 32 keeps every weight row aligned for the loads below, provided w
    // itself is.
    static_assert(L % 8 == 0 && IN % 32 == 0);
    const __m256i ones = _mm256_set1_epi16(1);
    for (int j = 0; j < L; j += 8) {
      __m256i acc[8];
      for (int k = 0; k < 8; k++) acc[k] = _mm256_setzero_si256();
      for (int c = 0; c < IN; c += 32) {
        __m256i xv = _mm256_load_si256(reinterpret_cast<const __m256i*>(x + c));
        for (int k = 0; k < 8; k++) {
          // maddubs takes its first operand as unsigned, so the inputs must come first. The
          // extreme pair is 2 * 127 * -128 = -32512; inputs up to 255 could saturate.
          __m256i wv = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + (j + k) * IN + c));
          // Pair sums of 0..127 by -128..127 stay inside 16 bits, so this is exact.
          __m256i prod = _mm256_madd_epi16(_mm256_maddubs_epi16(xv, wv), ones);
          acc[k] = _mm256_add_epi32(acc[k], prod);
        }
      }
      // Each acc[k] still holds eight partial sums of row j + k; this folds them into one output
      // and adds its bias.
      x86::store_sums8(acc, b + j, s + j);
    }
  }
};

}  // namespace

extern const KernelTable KERNELS = make_kernel_table<Kernels>();

}  // namespace quorix::xnnue::avx2
