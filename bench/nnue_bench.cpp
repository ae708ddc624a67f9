// Network inference speed per instruction-set path and network shape, with random
// networks of every supported (H, L) pair: full accumulator refreshes, incremental
// evaluations (one quiet move's update plus the layers) and the layers alone.
// Arguments: path (0 portable, 1 avx2, 2 avx512; skipped when the CPU lacks it)
// and the pair's index in SUPPORTED_PAIRS (the label names both).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board/makemove.h"
#include "board/movegen.h"
#include "xnnue/network_impl.h"
#include "xnnue/writer.h"

namespace quorix {
namespace {

const xnnue::Network& bench_net(int pair) {
  static std::unique_ptr<xnnue::Network> nets[xnnue::NUM_PAIRS];
  if (!nets[pair]) {
    xnnue::RandomNetwork r;
    r.h = xnnue::SUPPORTED_PAIRS[pair].h;
    r.l = xnnue::SUPPORTED_PAIRS[pair].l;
    r.seed = 11;
    auto bytes = xnnue::random_plain_network(r);
    xnnue::MemorySource src(bytes.data(), bytes.size());
    nets[pair] = xnnue::read_network(src);
  }
  return *nets[pair];
}

// A parent and a child after a quiet non-king move, from random games.
struct MovePair {
  Position parent, child;
};

// 1024 move pairs, their piece codes formed under the given flip flag.
std::vector<std::unique_ptr<MovePair>>& move_pairs(bool flip) {
  static std::vector<std::unique_ptr<MovePair>> out[2];
  std::vector<std::unique_ptr<MovePair>>& v = out[flip];
  if (!v.empty()) return v;
  std::mt19937 rng(5);
  static Position line[128];
  xnnue::g_flip = flip;
  while (v.size() < 1024) {
    set_fen(line[0], nullptr);
    int plies = 8 + int(rng() % 80);
    for (int ply = 0; ply < plies; ply++) {
      uint32_t list[MAX_MOVES];
      int n = generate_all(line[ply], list);
      bool moved = false;
      while (n > 0 && !moved) {
        int i = int(rng() % uint32_t(n));
        Move m = entry_move(list[i]);
        list[i] = list[--n];
        moved = make_move(line[ply], line[ply + 1], m) != 0;
      }
      if (!moved) break;
      line[ply + 1].in_check = king_attacked(line[ply + 1], line[ply + 1].side()) ? 1 : 0;
      if (ply + 1 == plies) {
        auto p = std::make_unique<MovePair>();
        p->parent = line[ply + 1];
        p->parent.his = nullptr;
        uint32_t q[MAX_MOVES];
        int k = generate_quiets(p->parent, q);
        for (int i = 0; i < k; i++) {
          Move m = entry_move(q[i]);
          if (piece_type(p->parent.board[move_from(m)]) == KING) continue;
          if (make_move(p->parent, p->child, m)) {
            v.push_back(std::move(p));
            break;
          }
        }
      }
    }
  }
  return v;
}

// The network, path and positions of a benchmark; false (the run skipped) when
// the CPU lacks the path. Parents are evaluated afresh with this network.
struct Setup {
  const xnnue::Network* net = nullptr;
  xnnue::SimdPath path{};
  std::vector<std::unique_ptr<MovePair>>* ps = nullptr;

  bool start(benchmark::State& state) {
    path = xnnue::SimdPath(state.range(0));
    const int pair = int(state.range(1));
    if (!xnnue::simd_path_supported(path)) {
      state.SkipWithError("the CPU does not run this path");
      return false;
    }
    net = &bench_net(pair);
    ps = &move_pairs(net->flip());
    xnnue::g_flip = net->flip();
    for (auto& p : *ps) {
      p->parent.acc_computed = 0;
      net->evaluate_with(p->parent, path);
    }
    state.SetLabel(std::string(xnnue::simd_path_name(path)) + " " + std::to_string(net->h()) + "x" +
                   std::to_string(net->l()));
    return true;
  }
};

void path_pair_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"path", "pair"});
  for (int path = 0; path < xnnue::SIMD_PATHS; path++)
    for (int pair = 0; pair < xnnue::NUM_PAIRS; pair++) b->Args({path, pair});
}

void BM_NnueFullRefresh(benchmark::State& state) {
  Setup s;
  if (!s.start(state)) return;
  alignas(64) uint8_t buf[2 * xnnue::MAX_HIDDEN];
  size_t i = 0;
  for (auto _ : state) {
    Position& p = (*s.ps)[i++ & 1023]->parent;
    p.acc_computed = 0;
    s.net->transformer().transform(p, buf, s.path);
    benchmark::DoNotOptimize(buf);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_NnueFullRefresh)->Apply(path_pair_args);

void BM_NnueIncrementalEval(benchmark::State& state) {
  Setup s;
  if (!s.start(state)) return;
  size_t i = 0;
  for (auto _ : state) {
    Position& c = (*s.ps)[i++ & 1023]->child;
    c.acc_computed = 0;
    benchmark::DoNotOptimize(s.net->evaluate_with(c, s.path));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_NnueIncrementalEval)->Apply(path_pair_args);

// The layers alone, for the split of the incremental figure.
void BM_NnueLayers(benchmark::State& state) {
  Setup s;
  if (!s.start(state)) return;
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(s.net->output((*s.ps)[i++ & 1023]->parent, s.path));
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_NnueLayers)->Apply(path_pair_args);

// Start-up cost of the network linked into the program: inflating and parsing the
// embedded block (skipped when the build embeds none).
void BM_EmbeddedNetworkLoad(benchmark::State& state) {
  const uint8_t* data;
  size_t len;
  xnnue::embedded_blob(data, len);
  if (len == 0) {
    state.SkipWithError("no embedded network in this build");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(xnnue::read_packed_network(data, len));
}
BENCHMARK(BM_EmbeddedNetworkLoad)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorix
