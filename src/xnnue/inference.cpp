// Network inference: accumulators (incremental and full), the clipped transform
// and the layer stacks. The arithmetic itself is in the kernel sets (kernels_*.cpp),
// one per instruction-set path, all with the same integer and float results.
#include <cstdlib>
#include <cstring>

#include "xnnue/kernels.h"
#include "xnnue/network_impl.h"

namespace quorix::xnnue {

namespace {

constexpr uint32_t KING_CODE = 641;
constexpr uint32_t MAX_CODE = 640;
constexpr int MAX_STEPS = 3;  // moves an accumulator is carried forward over at most

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Aligned = std::unique_ptr<T[], FreeDeleter>;

template <class T>
Aligned<T> alloc_zeroed(size_t n) {
  size_t bytes = (n * sizeof(T) + 63) & ~size_t(63);
  void* p = std::aligned_alloc(64, bytes ? bytes : 64);
  if (p) std::memset(p, 0, bytes ? bytes : 64);
  return Aligned<T>(static_cast<T*>(p));
}

// The kernel set of each path, indexed by SimdPath.
const KernelTable* const TABLES[SIMD_PATHS] = {&portable::KERNELS, &avx2::KERNELS, &avx512::KERNELS};

// ---------------------------------------------------------------- transformer

template <int H>
class Transformer final : public FeatureTransformer {
 public:
  // pair: index of a supported pair of width H (its kernels serve the transform).
  explicit Transformer(int pair) : biases_(alloc_zeroed<int16_t>(H)), weights_(alloc_zeroed<int16_t>(size_t(FEATURES) * H)) {
    for (int i = 0; i < SIMD_PATHS; i++) kernels_[i] = TABLES[i]->pair[pair];
  }

  bool read(ByteSource& s) override {
    if (!biases_ || !weights_) return false;
    return s.read(biases_.get(), sizeof(int16_t) * H) && s.read(weights_.get(), sizeof(int16_t) * size_t(FEATURES) * H);
  }

  void transform(Position& p, uint8_t* out, SimdPath path) const override {
    const PairKernels& k = kernels_[int(path)];
    if (!p.acc_computed) update(p, k.apply);
    const int us = p.side();
    k.clip(p.acc.values[us], p.acc.values[us ^ 1], out);
  }

  int width() const override { return H; }
  const int16_t* biases() const override { return biases_.get(); }
  const int16_t* weights() const override { return weights_.get(); }

 private:
  // First row of the block of the perspective's own king.
  const int16_t* king_block(const Position& p, int persp) const {
    uint32_t k = (p.kst.pi.list[persp][KING_ID_WHITE + persp] - KING_CODE) & 63;
    return weights_.get() + size_t(k) * KING_CODE * H;
  }

  void refresh(Position& p, int persp, AccApplyFn apply) const {
    const int16_t* block = king_block(p, persp);
    const int16_t* rows[30];
    int n = 0;
    for (int id = 0; id < 30; id++) {
      uint32_t code = p.kst.pi.list[persp][id];
      if (code - 1 < MAX_CODE) rows[n++] = block + size_t(code) * H;
    }
    apply(p.acc.values[persp], biases_.get(), rows, n, nullptr, 0);
  }

  void update(Position& p, AccApplyFn apply) const {
    // The nearest computed ancestor within MAX_STEPS moves: usually the parent;
    // when the parent was never evaluated, a grandparent saves a refresh. The sums
    // are the same either way (16-bit wrap-around addition is order-free).
    const Position* steps[MAX_STEPS];
    int n = 0;
    const Position* base = &p;
    while (n < MAX_STEPS && base->his) {
      steps[n++] = base;
      base = base->his;
      if (base->acc_computed) break;
    }
    if (n == 0 || !base->acc_computed) {
      refresh(p, 0, apply);
      refresh(p, 1, apply);
      p.acc_computed = 1;
      return;
    }
    for (int persp = 0; persp < 2; persp++) {
      const int16_t* block = king_block(p, persp);
      const int16_t* add[2 * MAX_STEPS];
      const int16_t* sub[2 * MAX_STEPS];
      int na = 0, ns = 0;
      bool king_moved = false;
      for (int i = 0; i < n && !king_moved; i++) {
        const PieceState& st = steps[i]->kst;
        const uint32_t count = st.count < 2 ? st.count : 2;
        if (count > 0 && st.changed[0] == uint32_t(KING_ID_WHITE + persp)) king_moved = true;
        for (uint32_t k = 0; k < count; k++) {
          if (st.changed[k] >= 30) continue;
          const Change& c = st.changes[k];
          uint32_t old_code = persp ? c.old_b : c.old_w, new_code = persp ? c.new_b : c.new_w;
          if (old_code - 1 < MAX_CODE) sub[ns++] = block + size_t(old_code) * H;
          if (new_code - 1 < MAX_CODE) add[na++] = block + size_t(new_code) * H;
        }
      }
      if (king_moved) refresh(p, persp, apply);
      else apply(p.acc.values[persp], base->acc.values[persp], add, na, sub, ns);
    }
    p.acc_computed = 1;
  }

  Aligned<int16_t> biases_;
  Aligned<int16_t> weights_;
  PairKernels kernels_[SIMD_PATHS];
};

// ---------------------------------------------------------------- layer stack

template <int H, int L>
class Stack final : public LayerStack {
  static constexpr int IN = 2 * H;

 public:
  explicit Stack(int pair)
      : b1_(alloc_zeroed<int32_t>(L)),
        w1_(alloc_zeroed<int8_t>(size_t(L) * IN)),
        b2_(alloc_zeroed<float>(L)),
        w2_(alloc_zeroed<float>(size_t(L) * L)),
        w3_(alloc_zeroed<float>(L)) {
    for (int i = 0; i < SIMD_PATHS; i++) kernels_[i] = TABLES[i]->pair[pair];
  }

  bool read(ByteSource& s) override {
    if (!b1_ || !w1_ || !b2_ || !w2_ || !w3_) return false;
    if (!s.read(b1_.get(), sizeof(int32_t) * L) || !s.read(w1_.get(), size_t(L) * IN)) return false;
    int32_t ib[L];
    int8_t row[32];
    if (!s.read(ib, sizeof ib)) return false;
    for (int j = 0; j < L; j++) b2_[j] = float(ib[j]);
    for (int j = 0; j < L; j++) {
      if (!s.read(row, sizeof row)) return false;
      for (int i = 0; i < L; i++) w2_[j * L + i] = float(row[i]);
    }
    uint32_t ob;
    if (!s.read_u32(ob) || !s.read(row, sizeof row)) return false;
    b3_ = float(int32_t(ob));
    for (int i = 0; i < L; i++) w3_[i] = float(row[i]);
    return true;
  }

  float propagate(const uint8_t* in, SimdPath path, int32_t* l1) const override {
    const PairKernels& k = kernels_[int(path)];
    alignas(32) int32_t sums[L];
    k.layer1(in, w1_.get(), b1_.get(), sums);
    if (l1) std::memcpy(l1, sums, sizeof sums);
    return k.layers23(sums, w2_.get(), b2_.get(), w3_.get(), b3_);
  }

 private:
  Aligned<int32_t> b1_;
  Aligned<int8_t> w1_;
  Aligned<float> b2_;
  Aligned<float> w2_;
  Aligned<float> w3_;
  float b3_ = 0.0f;
  PairKernels kernels_[SIMD_PATHS];
};

// The classes of the first supported pair at index I or later that matches.
template <int I = 0>
std::unique_ptr<FeatureTransformer> transformer_from(int h) {
  if constexpr (I == NUM_PAIRS) {
    return nullptr;
  } else {
    if (SUPPORTED_PAIRS[I].h == h) return std::make_unique<Transformer<SUPPORTED_PAIRS[I].h>>(I);
    return transformer_from<I + 1>(h);
  }
}

template <int I = 0>
std::unique_ptr<LayerStack> stack_from(int h, int l) {
  if constexpr (I == NUM_PAIRS) {
    return nullptr;
  } else {
    constexpr SupportedPair P = SUPPORTED_PAIRS[I];
    if (P.h == h && P.l == l) return std::make_unique<Stack<P.h, P.l>>(I);
    return stack_from<I + 1>(h, l);
  }
}

}  // namespace

std::unique_ptr<FeatureTransformer> make_transformer(int h) { return transformer_from(h); }

std::unique_ptr<LayerStack> make_layer_stack(int h, int l) { return stack_from(h, l); }

}  // namespace quorix::xnnue
