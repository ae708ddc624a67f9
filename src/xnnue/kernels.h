// Kernel sets of the network inference, one per instruction-set path, each in
// its own source file compiled for its instructions. This header (and pairs.h)
// declares only types and tables: no inline code may reach the specially-flagged
// files through it, or the linker could keep their copy for everyone.
#pragma once
#include <cstdint>
#include <utility>

#include "xnnue/pairs.h"

namespace quorix::xnnue {

// dst = src - sum(sub rows) + sum(add rows) over the H 16-bit lanes, wrapping.
using AccApplyFn = void (*)(int16_t* dst, const int16_t* src, const int16_t* const* add, int na,
                            const int16_t* const* sub, int ns);
// The side to move's accumulator, then the other one, clamped to 0..127 into 2H bytes.
using ClipFn = void (*)(const int16_t* us, const int16_t* them, uint8_t* out);
// s[j] = b[j] + sum over i of w[j * IN + i] * x[i], in 32-bit lanes with wrap-around.
using Layer1Fn = void (*)(const uint8_t* x, const int8_t* w, const int32_t* b, int32_t* s);
// Layers 2 and 3 from the layer-1 sums. Float arithmetic in one fixed order, the
// same on every path (see kernels_portable.cpp), so the output bits agree.
using Layers23Fn = float (*)(const int32_t* s, const float* w2, const float* b2, const float* w3, float b3);

struct PairKernels {
  AccApplyFn apply;
  ClipFn clip;
  Layer1Fn layer1;
  Layers23Fn layers23;
};

// One entry per supported pair, in SUPPORTED_PAIRS order.
struct KernelTable {
  PairKernels pair[NUM_PAIRS];
};

// The table of a kernel set K: a class with the static member templates
// apply<H>, clip<H>, layer1<IN, L> and layers23<L>, taken for every supported pair.
template <class K, int... I>
constexpr KernelTable make_kernel_table(std::integer_sequence<int, I...>) {
  return {{PairKernels{K::template apply<SUPPORTED_PAIRS[I].h>, K::template clip<SUPPORTED_PAIRS[I].h>,
                       K::template layer1<2 * SUPPORTED_PAIRS[I].h, SUPPORTED_PAIRS[I].l>,
                       K::template layers23<SUPPORTED_PAIRS[I].l>}...}};
}
template <class K>
constexpr KernelTable make_kernel_table() {
  return make_kernel_table<K>(std::make_integer_sequence<int, NUM_PAIRS>());
}

namespace portable {
extern const KernelTable KERNELS;
}
namespace avx2 {
extern const KernelTable KERNELS;
}
namespace avx512 {
extern const KernelTable KERNELS;
}

}  // namespace quorix::xnnue
