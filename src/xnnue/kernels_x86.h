// Helpers shared by the AVX2 and AVX-512 kernel files (both compiled with at least
// AVX2 and FMA). Internal linkage on purpose: each file keeps its own copy, built
// for its own instructions. The float layers live here so that both paths run the
// very same operations in the same order.
#pragma once
#include <immintrin.h>

#include <cstdint>

namespace quorix::xnnue::x86 {
namespace {

// Sums of eight vectors of 8 int32, as one vector (lane k = sum of r[k]).
inline __m256i hsum8_epi32(const __m256i* r) {
  __m256i h01 = _mm256_hadd_epi32(r[0], r[1]), h23 = _mm256_hadd_epi32(r[2], r[3]);
  __m256i h45 = _mm256_hadd_epi32(r[4], r[5]), h67 = _mm256_hadd_epi32(r[6], r[7]);
  __m256i a = _mm256_hadd_epi32(h01, h23), b = _mm256_hadd_epi32(h45, h67);
  return _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31));
}

// s[k] = b[k] + the sum of r[k]'s lanes, for k = 0..7.
inline void store_sums8(const __m256i* r, const int32_t* b, int32_t* s) {
  const __m256i bias = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s), _mm256_add_epi32(hsum8_epi32(r), bias));
}

// Sums of eight float vectors, as one vector (lane k = sum of r[k]).
inline __m256 hsum8_ps(const __m256* r) {
  __m256 h01 = _mm256_hadd_ps(r[0], r[1]), h23 = _mm256_hadd_ps(r[2], r[3]);
  __m256 h45 = _mm256_hadd_ps(r[4], r[5]), h67 = _mm256_hadd_ps(r[6], r[7]);
  __m256 a = _mm256_hadd_ps(h01, h23), b = _mm256_hadd_ps(h45, h67);
  return _mm256_add_ps(_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(a, b, 0x31));
}

inline __m256 clipped_ps(__m256 v) {
  v = _mm256_mul_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(0.015625f));
  return _mm256_min_ps(v, _mm256_set1_ps(127.0f));
}

// Layers 2 and 3, for a kernel set to inherit.
struct FloatLayers {
  template <int L>
  static float layers23(const int32_t* s, const float* w2, const float* b2, const float* w3, float b3) {
    static_assert(L % 8 == 0);
    constexpr int V = L / 8;
    __m256 y1[V], y2[V];
    for (int v = 0; v < V; v++)
      y1[v] = clipped_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * v))));
    for (int g = 0; g < V; g++) {
      __m256 r[8];
      for (int k = 0; k < 8; k++) {
        const float* row = w2 + (8 * g + k) * L;
        __m256 acc = _mm256_mul_ps(_mm256_loadu_ps(row), y1[0]);
        for (int v = 1; v < V; v++) acc = _mm256_fmadd_ps(_mm256_loadu_ps(row + 8 * v), y1[v], acc);
        r[k] = acc;
      }
      y2[g] = clipped_ps(_mm256_add_ps(hsum8_ps(r), _mm256_loadu_ps(b2 + 8 * g)));
    }
    __m256 o = _mm256_mul_ps(_mm256_loadu_ps(w3), y2[0]);
    for (int v = 1; v < V; v++) o = _mm256_fmadd_ps(_mm256_loadu_ps(w3 + 8 * v), y2[v], o);
    __m128 q = _mm_add_ps(_mm256_castps256_ps128(o), _mm256_extractf128_ps(o, 1));
    q = _mm_add_ps(q, _mm_movehl_ps(q, q));
    q = _mm_add_ss(q, _mm_movehdup_ps(q));
    return _mm_cvtss_f32(q) + b3;
  }
};

}  // namespace
}  // namespace quorix::xnnue::x86
