// Search reports: iteration, principal variation, current move, periodic and final lines.
#include "interface/report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/makemove.h"
#include "board/movetext.h"
#include "interface/options.h"
#include "interface/uci.h"
#include "interface/wdl.h"
#include "search/control.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"

namespace quorix {

// The floor keeps the nodes-per-second division in figures() finite when a report comes right
// after the search starts.
double search_elapsed() {
  float e = float(elapsed_seconds() - g_ctl.start);
  return e < 0.001f ? 0.001f : e;
}

namespace {

// One snapshot per report, so that the time, node count and speed on a line belong together.
struct Figures {
  double elapsed;
  unsigned long long time_ms, nodes, nps;
};

// The speed is taken from the unrounded seconds, not from time_ms: 1,000,000 nodes in 0.5 s give
// 500 ms and 2,000,000 nps.
Figures figures() {
  Figures f;
  f.elapsed = search_elapsed();
  f.time_ms = (unsigned long long)(f.elapsed * 1000);
  f.nodes = total_nodes();
  f.nps = (unsigned long long)(double(f.nodes) / f.elapsed);
  return f;
}

}  // namespace

// Mate scores count plies and are printed in moves: MATE - 1 gives "mate 1", MATE - 3 gives 3 / 2
// + 1 = "mate 2", and -(MATE - 4) gives -(3 / 2) - 1 = "mate -2".
void score_words(int v, int bound, const Position* wdl_root, char* out, size_t n) {
  // INT_MAX marks that no tablebase score is set. A mate found by the search keeps its own
  // distance; other scores are replaced, and the bound is dropped because it described the
  // replaced score.
  const bool tb_root = g_ctl.tb_root_score != INT_MAX;
  if (tb_root && std::abs(v) < MATE_BOUND) {
    v = g_ctl.tb_root_score;
    bound = 0;
  }
  int len;
  Wdl w{0, 0, 0};
  if (std::abs(v) >= MATE_BOUND) {
    int m = v > 0 ? (MATE - v) / 2 + 1 : -((MATE - 1 - std::abs(v)) / 2) - 1;
    len = std::snprintf(out, n, "mate %d", m);
    w = wdl_decisive(v > 0);
  } else if (tb_root && std::abs(v) >= TB_WIN - 100) {
    // A tablebase win or loss has no known distance here, so a fixed 1000 moves stands in for it.
    len = std::snprintf(out, n, "mate %d", v > 0 ? 1000 : -1000);
    w = wdl_decisive(v > 0);
  } else {
    // The shares below are computed from the clamped value, so they match the printed number.
    int c = v > 25000 ? 25000 : v < -25000 ? -25000 : v;
    len = std::snprintf(out, n, "cp %d", c);
    if (wdl_root) w = wdl_from_cp(c, wdl_material(*wdl_root));
  }
  // snprintf returns the length it wanted, so on truncation n - len would wrap to a huge size;
  // stop before that.
  if (len < 0 || size_t(len) >= n) return;
  if (wdl_root) len += wdl_text(w, out + len, n - size_t(len));
  if (bound == 1) std::snprintf(out + len, n - size_t(len), " lowerbound");
  else if (bound == 2) std::snprintf(out + len, n - size_t(len), " upperbound");
}

namespace {

// The root whose material the win/draw/loss shares use, or null when they are not shown.
const Position* wdl_root() { return opt::show_wdl ? &g_sdata[0].root_pos : nullptr; }

}  // namespace

void score_text(int v, int bound, char* out, size_t n) { score_words(v, bound, nullptr, out, n); }

void wdl_suffix(int cp, const Position& root, char* out, size_t n) {
  if (n) out[0] = 0;
  if (opt::show_wdl) wdl_text(wdl_from_cp(cp, wdl_material(root)), out, n);
}

// Replays the line from root, since each move's text and legality depend on the position before
// it. The two buffers alternate: cur points into one while next is built in the other, so they
// must not be merged.
void pv_text(const Position& root, const Move* pv, char* out, size_t n) {
  size_t used = 0;
  out[0] = 0;
  Position pos[2];
  const Position* cur = &root;
  char mv[16];
  for (int i = 0; pv[i] && i < PV_MAX; i++) {
    // Only legal continuations are printed; the line ends at the first bad move.
    if (!is_pseudo_legal(*cur, pv[i])) break;
    Position& next = pos[i & 1];
    if (!make_move(*cur, next, pv[i])) break;
    next.in_check = king_attacked(next, next.side()) ? 1 : 0;
    move_to_text(*cur, pv[i], mv);
    size_t l = std::strlen(mv);
    // The 2 covers the space and the terminator. A move that does not fit is left out whole, never
    // cut.
    if (used + l + 2 >= n) break;
    std::memcpy(out + used, mv, l);
    used += l;
    out[used++] = ' ';
    out[used] = 0;
    cur = &next;
  }
}

// Ignores minimal_reporting, so iterations whose principal variation is held back still show their
// depth.
void report_iteration_start(int depth) {
  if (g_ctl.quiet) return;
  Figures f = figures();
  std::printf("info depth %d time %llu nodes %llu nps %llu\n", depth, f.time_ms, f.nodes, f.nps);
  std::fflush(stdout);
}

// With minimal_reporting at 5 the first line appears at depth 6.
void report_pv(int depth, int score, int bound, const Move* pv) {
  if (g_ctl.quiet || depth <= opt::minimal_reporting) return;
  Figures f = figures();
  char st[80], line[2048], hf[32] = "";
  score_words(score, bound, wdl_root(), st, sizeof st);
  pv_text(g_sdata[0].root_pos, pv, line, sizeof line);
  // Below depth 18 hf stays empty and the field is missing from the line; without a table it reads
  // 0.
  if (depth >= 18) std::snprintf(hf, sizeof hf, " hashfull %d", g_tt.clusters ? tt_hashfull() : 0);
  std::printf("info depth %d time %llu nodes %llu score %s nps %llu%s tbhits %llu pv %s\n", depth, f.time_ms, f.nodes, st,
              f.nps, hf, (unsigned long long)g_tb_hits.load(std::memory_order_relaxed), line);
  std::fflush(stdout);
  // Log copy: score after the tablebase substitution, PV cut to whole moves within 31 characters.
  int v = score;
  // score_words changed its own copy of the score, so the substitution is repeated for the log.
  if (g_ctl.tb_root_score != INT_MAX && std::abs(v) < MATE_BOUND) v = g_ctl.tb_root_score;
  char cut[32];
  size_t cut_len = std::min(std::strlen(line), sizeof cut - 1);
  std::memcpy(cut, line, cut_len);
  cut[cut_len] = 0;
  // Cutting at the last space removes a split move: with four-letter moves, 31 characters hold six
  // moves and one letter of the seventh, and 29 characters remain.
  if (std::strlen(line) > 31) {
    char* sp = std::strrchr(cut, ' ');
    if (sp) *sp = 0;
  }
  const char* mark = bound == 1 ? "FH" : bound == 2 ? "FL" : "--";
  log_printf("info: %3d %8.2f %8d %s  %s\n", depth, f.elapsed, v, mark, cut);
}

void report_multipv(int depth) {
  if (g_ctl.quiet || depth <= opt::minimal_reporting) return;
  Figures f = figures();
  const SearchData& sd = g_sdata[0];
  // A position may have fewer root moves than the lines asked for.
  int k = opt::multipv < sd.root_count ? opt::multipv : sd.root_count;
  for (int i = 0; i < k; i++) {
    char st[80], line[512];
    score_words(sd.root[i].score, 0, wdl_root(), st, sizeof st);
    pv_text(sd.root_pos, sd.root[i].pv, line, sizeof line);
    std::printf("info multipv %d depth %d time %llu nodes %llu score %s nps %llu tbhits %llu pv %s\n", i + 1, depth,
                f.time_ms, f.nodes, st, f.nps, (unsigned long long)g_tb_hits.load(std::memory_order_relaxed), line);
  }
  std::fflush(stdout);
}

void report_currmove(const Position& root, Move m, int number) {
  char mv[16];
  move_to_text(root, m, mv);
  std::printf("info currmove %s currmovenumber %d\n", mv, number);
}

void report_final(int last_depth) {
  Figures f = figures();
  // With the shares shown, the closing line repeats the score of the last iteration with them.
  char st[96] = "";
  // Depth 0 means no finished iteration, and the upper check keeps the index inside iter_score.
  if (opt::show_wdl && last_depth > 0 && last_depth < ITER_SLOTS) {
    const int v = g_sdata[0].iter_score[last_depth];
    // A slot outside the range -MATE to MATE holds no usable score, so the line goes out without
    // one.
    if (std::abs(v) <= MATE) {
      char words[80];
      score_words(v, 0, wdl_root(), words, sizeof words);
      std::snprintf(st, sizeof st, " score %s", words);
    }
  }
  std::printf("info time %llu nodes %llu nps %llu%s\n", f.time_ms, f.nodes, f.nps, st);
  std::fflush(stdout);
}

void report_nodes() {
  std::printf("info nodes %llu\n", (unsigned long long)total_nodes());
  std::fflush(stdout);
}

}  // namespace quorix
