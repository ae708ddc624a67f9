// "info" lines of a running search.
#pragma once
#include <cstdint>

#include "board/position.h"

namespace quorix {

// Seconds since the search started, at least 0.001.
double search_elapsed();
// "info depth d time .. nodes .. nps .." at the start of an iteration.
void report_iteration_start(int depth);
// Principal-variation line (bound 0 exact, 1 lower, 2 upper); pv is 0-terminated.
void report_pv(int depth, int score, int bound, const Move* pv);
// Multi-PV lines from the main thread's sorted root moves.
void report_multipv(int depth);
void report_currmove(const Position& root, Move m, int number);
// Final "info time .. nodes .. nps .." line; with "UCI_ShowWDL" on it adds the score of
// iteration last_depth (none when 0) and its win/draw/loss shares.
void report_final(int last_depth);
// The score words of a report line: "cp X" or "mate N" (a tablebase verdict at the root stands
// in for a search score short of a mate), then " wdl W D L" for the material of wdl_root when
// one is given (mates give 1000 0 0 or 0 0 1000), then the bound word (0 exact, 1 lower, 2 upper).
void score_words(int v, int bound, const Position* wdl_root, char* out, size_t n);
// " wdl W D L" for a centipawn score of root when "UCI_ShowWDL" is on, else "".
void wdl_suffix(int cp, const Position& root, char* out, size_t n);
// Periodic "info nodes ..".
void report_nodes();
// Writes the PV text of pv (moves made from root) into out.
void pv_text(const Position& root, const Move* pv, char* out, size_t n);
// Score text of a report ("cp 12", "mate -3", with bound suffix); a tablebase result at the
// root replaces scores that are not mates.
void score_text(int v, int bound, char* out, size_t n);

}  // namespace quorix
