// Plain-loop kernels: the reference for the vector paths, and the path of CPUs
// without AVX2. The float layers follow the vector paths' summation order step
// by step, so every path gives the same output bits.
#include "xnnue/kernels.h"

namespace quorix::xnnue::portable {

namespace {

inline float clipped(float v) {
  v = v > 0.0f ? v : 0.0f;
  v *= 0.015625f;
  return v < 127.0f ? v : 127.0f;
}

// a * b + c rounded once, as the vector paths' fused multiply-add. In layer 3, a
// is an int8 weight, b an activation (a multiple of 2^-12 below 128) and c a sum
// of at most three such products: all multiples of 2^-12 below 2^16, so the double
// sum is exact and the one rounding is the conversion to float. In layer 2 the
// activations are multiples of 2^-6 below 128, so the products are exact in float
// and a plain multiply and add rounds once, as the fused step does.
inline float fused(float a, float b, float c) { return float(double(a) * double(b) + double(c)); }
inline float plain(float a, float b, float c) { return a * b + c; }

// The order of an eight-lane horizontal sum: pairs, then pairs of pairs, then halves.
inline float sum8(const float* v) { return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7])); }

// Eight lanes: lane k sums the terms k, k + 8, k + 16, ... (first a product, then
// fused steps), as an eight-wide vector register would.
template <int N, float (*step)(float, float, float)>
void dot_lanes(const float* w, const float* y, float* lane) {
  static_assert(N % 8 == 0);
  for (int k = 0; k < 8; k++) lane[k] = w[k] * y[k];
  for (int v = 8; v < N; v += 8)
    for (int k = 0; k < 8; k++) lane[k] = step(w[v + k], y[v + k], lane[k]);
}

struct Kernels {
  template <int H>
  static void apply(int16_t* dst, const int16_t* src, const int16_t* const* add, int na, const int16_t* const* sub,
                    int ns) {
    for (int i = 0; i < H; i++) {
      uint16_t v = uint16_t(src[i]);
      for (int k = 0; k < ns; k++) v = uint16_t(v - uint16_t(sub[k][i]));
      for (int k = 0; k < na; k++) v = uint16_t(v + uint16_t(add[k][i]));
      dst[i] = int16_t(v);
    }
  }

  template <int H>
  static void clip(const int16_t* us, const int16_t* them, uint8_t* out) {
    for (int i = 0; i < H; i++) out[i] = uint8_t(us[i] < 0 ? 0 : us[i] > 127 ? 127 : us[i]);
    for (int i = 0; i < H; i++) out[H + i] = uint8_t(them[i] < 0 ? 0 : them[i] > 127 ? 127 : them[i]);
  }

  template <int IN, int L>
  static void layer1(const uint8_t* x, const int8_t* w, const int32_t* b, int32_t* s) {
    for (int j = 0; j < L; j++) {
      uint32_t sum = uint32_t(b[j]);
      const int8_t* row = w + j * IN;
      for (int i = 0; i < IN; i++) sum += uint32_t(int32_t(row[i]) * int32_t(x[i]));
      s[j] = int32_t(sum);
    }
  }

  template <int L>
  static float layers23(const int32_t* s, const float* w2, const float* b2, const float* w3, float b3) {
    float y1[L], y2[L], lane[8];
    for (int j = 0; j < L; j++) y1[j] = clipped(float(s[j]));
    for (int j = 0; j < L; j++) {
      dot_lanes<L, plain>(w2 + j * L, y1, lane);
      y2[j] = clipped(sum8(lane) + b2[j]);
    }
    dot_lanes<L, fused>(w3, y2, lane);
    // The final reduction folds the upper four lanes onto the lower four, then
    // lanes 2 and 3 onto 0 and 1, then lane 1 onto lane 0.
    const float q0 = lane[0] + lane[4], q1 = lane[1] + lane[5], q2 = lane[2] + lane[6], q3 = lane[3] + lane[7];
    return ((q0 + q2) + (q1 + q3)) + b3;
  }
};

}  // namespace

extern const KernelTable KERNELS = make_kernel_table<Kernels>();

}  // namespace quorix::xnnue::portable
