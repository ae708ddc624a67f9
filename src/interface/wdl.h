// Win/draw/loss estimate of a reported score ("UCI_ShowWDL"): a model fitted on the
// project's self-play games (tools/wdl/fit_wdl.py writes interface/wdl_model.h).
#pragma once
#include <cstddef>

#include "board/position.h"

namespace quorix {

// Per mille, side to move's view; win + draw + loss == 1000.
struct Wdl {
  int win, draw, loss;
};

// Material left on the board as the model counts it: pawn 1, knight and bishop 3, rook 5,
// queen 9, both sides together (78 in the start position).
int wdl_material(const Position& p);

// Estimate for a centipawn score with `material` left. Monotonic in cp: the win share never
// falls and the loss share never rises as cp grows.
Wdl wdl_from_cp(int cp, int material);

// A reported mate: 1000 0 0 for the side that mates, 0 0 1000 for the side that is mated.
inline Wdl wdl_decisive(bool win) { return win ? Wdl{1000, 0, 0} : Wdl{0, 0, 1000}; }

// Writes " wdl W D L" into out (n bytes); returns the characters written.
int wdl_text(const Wdl& w, char* out, size_t n);

}  // namespace quorix
