// Copy-make and perft speed. make_move is timed twice over the same moves: from parents
// written long before ("settled": the makes are independent, so they overlap) and along the
// line, each from the record the previous make has just written ("fresh": a chain, as down a
// branch of the search, where every copy reads bytes whose stores may still be in flight).
// A host where fresh costs far more times settled than on the development host (figures in
// docs/performance.md) loses its time in the record copy waiting on those stores (store
// forwarding, 4K aliasing) rather than in the move itself.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "board/makemove.h"
#include "board/movegen.h"
#include "search/perft.h"
#include "search/thread.h"

namespace quorix {
namespace {

constexpr int LINE_PLIES = 64;
constexpr int LINES = 4;  // parents of the settled case: 256 records, they stay in L2

struct Line {
  std::vector<Position> pos;  // pos[k + 1] = pos[k] after moves[k]; in_check set
  std::vector<Move> moves;
};

// Random game lines of LINE_PLIES legal moves from the start position (fixed seed).
const std::vector<Line>& lines() {
  static const std::vector<Line> out = [] {
    std::vector<Line> v;
    std::mt19937 rng(2024);
    while (int(v.size()) < LINES) {
      Line l;
      l.pos.resize(LINE_PLIES + 1);
      set_fen(l.pos[0], START_FEN);
      for (int k = 0; k < LINE_PLIES; k++) {
        Move legal[MAX_MOVES];
        const int n = legal_moves(l.pos[k], legal);
        if (n == 0) break;
        const Move m = legal[rng() % unsigned(n)];
        make_move(l.pos[k], l.pos[k + 1], m);
        l.pos[k + 1].in_check = king_attacked(l.pos[k + 1], l.pos[k + 1].side()) ? 1 : 0;
        l.moves.push_back(m);
      }
      if (int(l.moves.size()) == LINE_PLIES) v.push_back(std::move(l));
    }
    return v;
  }();
  return out;
}

// Argument: 1 = with the network piece state (full record copy), 0 = without.
void BM_MakeMoveSettled(benchmark::State& state) {
  const bool nn = state.range(0) != 0;
  const auto& ls = lines();
  static Position child;
  for (auto _ : state) {
    for (const Line& l : ls)
      for (int k = 0; k < LINE_PLIES; k++) {
        make_move(l.pos[k], child, l.moves[k], nn);
        child.in_check = king_attacked(child, child.side()) ? 1 : 0;
        benchmark::DoNotOptimize(child.key);
      }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * LINES * LINE_PLIES);
}
BENCHMARK(BM_MakeMoveSettled)->Arg(0)->Arg(1);

void BM_MakeMoveFresh(benchmark::State& state) {
  const bool nn = state.range(0) != 0;
  const auto& ls = lines();
  static Position stack[LINE_PLIES + 1];  // consecutive records, as in the search's stack
  for (auto _ : state) {
    for (const Line& l : ls) {
      stack[0] = l.pos[0];
      for (int k = 0; k < LINE_PLIES; k++) {
        make_move(stack[k], stack[k + 1], l.moves[k], nn);
        stack[k + 1].in_check = king_attacked(stack[k + 1], stack[k + 1].side()) ? 1 : 0;
      }
      benchmark::DoNotOptimize(stack[LINE_PLIES].key);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * LINES * LINE_PLIES);
}
BENCHMARK(BM_MakeMoveFresh)->Arg(0)->Arg(1);

// Perft through the picker of the main search, leaves per second.
void BM_Perft(benchmark::State& state) {
  static const char* const fens[] = {
      START_FEN, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"};
  static Position root;
  set_fen(root, fens[state.range(0)]);
  const int depth = int(state.range(1));
  uint64_t leaves = 0;
  for (auto _ : state) leaves += perft(thread_rec(0), root, depth);
  state.SetItemsProcessed(int64_t(leaves));
}
BENCHMARK(BM_Perft)->Args({0, 4})->Args({1, 3})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorix
