// Legal move list for the tools that play whole games move by move (the game-end tests
// are in board/rules.h).
#pragma once
#include <vector>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/rules.h"

namespace quorix {

inline std::vector<Move> legal_move_vector(const Position& p) {
  Move list[MAX_MOVES];
  return std::vector<Move>(list, list + legal_moves(p, list));
}

}  // namespace quorix
