// The protocol side of a Monte-Carlo search: the book, the periodic and final reports, the
// wait of ponder and infinite searches, and "bestmove". The search itself is search/mcts_loop.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/movetext.h"
#include "interface/driver.h"
#include "interface/options.h"
#include "interface/report.h"
#include "interface/root_hooks.h"
#include "interface/uci.h"
#include "search/control.h"
#include "search/hooks.h"
#include "search/mcts.h"
#include "search/mcts_loop.h"
#include "search/search.h"
#include "search/settings.h"
#include "search/thread.h"
#include "search/threads.h"
#include "search/tt.h"

namespace quorix {

namespace {

// Runs a Monte-Carlo search for the protocol and prints its answer. mcts_think first checks that
// the tree pool is usable and that no book move is due, then prepares the tree, installs
// report_periodic as the report callback and starts the playouts. Afterwards it turns the tree
// into the final report and "bestmove". A false return comes before any of this, so
// monte_carlo_search in driver.cpp can fall through to alpha-beta. Both reports read the shared
// tree in g_mcts, where index 0 is the root and so also serves as "no child".
struct Clock {
  unsigned long long ms;
  double seconds;
};

// The milliseconds are raised to at least 1 because the reports divide by them: 0.0004 s truncates
// to 0 and becomes 1. The seconds stay as measured.
Clock search_clock() {
  double e = elapsed_seconds() - g_ctl.start;
  unsigned long long ms = (unsigned long long)(e * 1000);
  if (ms < 1) ms = 1;
  return {ms, e};
}

// The periodic report of thread 0, for the root the search was started on.
const Position* g_report_root = nullptr;

void report_periodic() {
  const Position& root = *g_report_root;
  const Clock t = search_clock();
  const uint64_t nodes = g_mcts.used.load();
  const unsigned long long nps = nodes * 1000 / t.ms;
  const int depth = mcts_depth_for(nodes), seldepth = g_mcts.seldepth.load();
  if (g_settings.multipv > 1) {
    uint32_t kids[MAX_ROOT_MOVES];
    int k = 0;
    // Children form a list linked by pool index. The root holds index 0, so a 0 link ends the
    // list.
    for (uint32_t c = g_mcts.pool[0].first_child; c && k < MAX_ROOT_MOVES; c = g_mcts.pool[c].next_sibling) kids[k++] = c;
    // Lines are ranked by count, not by score; children with equal counts keep their list order.
    std::stable_sort(kids, kids + k, [](uint32_t a, uint32_t b) { return mcts_count_of(a) > mcts_count_of(b); });
    const unsigned long long mnps = t.ms < 1 ? 0 : (unsigned long long)(double(nodes) / (double(t.ms) * 0.001));
    for (int i = 0; i < k && i < g_settings.multipv; i++) {
      // Each MultiPV line shows a single move, closed by the 0 that ends a move list.
      Move pv[2] = {node_move(g_mcts.pool[kids[i]]), 0};
      char line[64];
      pv_text(root, pv, line, sizeof line);
      const int cp = mcts_cp_of(mcts_mean_of(kids[i]));
      char wdl[40];
      wdl_suffix(cp, root, wdl, sizeof wdl);
      std::printf("info multipv %d depth %d seldepth %d time %llu nodes %llu nps %llu score cp %d%s tbhits %llu pv %s\n",
                  i + 1, depth, seldepth, t.ms, (unsigned long long)nodes, mnps, cp, wdl, (unsigned long long)g_tb_hits,
                  line);
    }
  } else {
    Move pv[PV_MAX];
    mcts_tree_pv(pv, 32);
    // Before the root has a usable child this is 0, and the score is then reported as 0.
    const uint32_t best = mcts_best_child(0);
    char line[512];
    pv_text(root, pv, line, sizeof line);
    const int cp = best ? mcts_cp_of(mcts_mean_of(best)) : 0;
    char wdl[40];
    wdl_suffix(cp, root, wdl, sizeof wdl);
    std::printf("info depth %d seldepth %d time %llu score cp %d%s nodes %llu nps %llu pv %s\n", depth, seldepth, t.ms, cp,
                wdl, (unsigned long long)nodes, nps, line);
  }
  std::fflush(stdout);
}

}  // namespace

bool mcts_think(Position& root, bool infinite, double target) {
  // The pool must hold 200 nodes per thread plus twice MAX_ROOT_MOVES; with 4 threads that is 800
  // plus the root share.
  if (!g_mcts.pool || g_mcts.capacity < uint64_t(200 * g_thread_count + 2 * MAX_ROOT_MOVES)) return false;
  // A book move is played by the ordinary path, which asks the book at its first iteration.
  if (!infinite && book_probe_root(root)) return false;

  SearchThread& t0 = g_threads[0];
  SearchData& sd = g_sdata[0];
  mcts_prepare(sd, root, target);
  // Set before the callback is installed, since report_periodic dereferences it. The root must
  // stay alive while reports can arrive.
  g_report_root = &root;
  g_search_hooks.mcts_report = report_periodic;

  g_mcts_running.store(true);
  // A stop that came in during preparation skips the playouts, but a move is still chosen and
  // answered below.
  if (!t0.stop.load()) mcts_search(sd, infinite);
  sd.searching = false;
  // Ponder and infinite searches answer only after "stop" or "ponderhit".
  while ((pondering || infinite) && !t0.stop.load() && !stop_requested) {
    // Commands are served one at a time so the loop condition is tested after each; without input
    // the thread sleeps 1 ms instead of spinning.
    if (input_pending()) {
      process_command();
      if (quit_requested.load()) shutdown_and_exit(0);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  g_mcts_running.store(false);

  const uint32_t best = mcts_best_child(0);
  // A tree without a best child still yields a move through the fallback; "0000" is answered only
  // when that gives 0 too.
  const Move bm = best ? node_move(g_mcts.pool[best]) : mcts_fallback_move(root);
  if (bm) move_to_text(root, bm, g_best_text);
  else std::strcpy(g_best_text, "0000");
  g_ponder_text[0] = 0;
  if (!g_ctl.quiet) {
    const Clock t = search_clock();
    const uint64_t nodes = g_mcts.used.load();
    Move pv[PV_MAX];
    mcts_tree_pv(pv, 32);
    // Keeps the reported line in step with "bestmove" when the move did not come from the tree.
    if (!best) {
      pv[0] = bm;
      pv[1] = 0;
    }
    char line[512];
    pv_text(root, pv, line, sizeof line);
    const int cp = best ? mcts_cp_of(mcts_mean_of(best)) : 0;
    // Pool use in thousandths: 50,000 nodes in a pool of 200,000 give 250.
    const int hashfull = int(nodes * 1000 / std::max<uint64_t>(g_mcts.capacity, 1));
    char wdl[40];
    wdl_suffix(cp, root, wdl, sizeof wdl);
    std::printf("info depth %d seldepth %d time %llu nodes %llu nps %llu score cp %d%s tbhits %llu hashfull %d pv %s\n",
                mcts_depth_for(nodes), g_mcts.seldepth.load(), t.ms, (unsigned long long)nodes,
                (unsigned long long)(nodes * 1000 / t.ms), cp, wdl, (unsigned long long)g_tb_hits, hashfull, line);
    std::printf("bestmove %s\n", g_best_text);
    std::fflush(stdout);
  }
  log_printf("mcts: nodes %llu playouts %llu\n", (unsigned long long)g_mcts.used.load(),
             (unsigned long long)(mcts_count_of(0) - g_mcts.start_count));
  log_printf("bestmove: %s\n", g_best_text);
  // Comes last because the report and the log line above still read the tree.
  mcts_apply_pending_resize();
  // On true, think() only ends the search, so "bestmove" must have been printed here.
  return true;
}

}  // namespace quorix
