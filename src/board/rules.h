// Chess rules shared by the search, the evaluation and the tools: what a move captures,
// material that cannot mate, repetitions in a game, and the pawn spans behind passed pawns.
#pragma once
#include "board/position.h"

namespace quorix {

// A capture takes an enemy piece, en passant included. Castling is never one, although its
// target square (the rook's) is occupied.
inline bool is_capture(const Position& p, Move m) {
  const int k = move_kind(m);
  return k == MK_EP || (k != MK_CASTLE && p.board[move_to(m)] != 0);
}

// A capture of the piece standing on the move's target square: every capture but en passant
// (the captured piece can then be read from p.board[move_to(m)]).
inline bool captures_on_target(const Position& p, Move m) {
  return move_kind(m) != MK_CASTLE && p.board[move_to(m)] != 0;
}

// Neither a capture nor a promotion.
inline bool is_quiet(const Position& p, Move m) { return !is_capture(p, m) && !is_promotion(m); }

// Neither side can mate: no pawns, rooks or queens, and at most one knight or bishop in all.
// (A rook weighs 8 in the phase, a knight 3 and a bishop 4: below 5 is one minor at most.)
inline bool insufficient_material(const Position& p) {
  return p.phase < 5 && !(p.pieces(WHITE, PAWN) | p.pieces(BLACK, PAWN));
}

// Occurrences of game[ply]'s position since the last irreversible move, itself included
// (game holds the positions of one game from its start, one per ply).
inline int repetitions(const Position* game, int ply) {
  int n = 0;
  for (int i = ply; i >= 0 && i >= ply - game[ply].fifty; i -= 2) n += game[i].key == game[ply].key;
  return n;
}

// Pawn spans by colour and square: the squares ahead on the own file, the same squares on
// the two files beside it, and the files beside each file.
struct PawnSpans {
  Bitboard front_file[2][64];
  Bitboard passed_span[2][64];  // no enemy pawn here: a pawn on the square is passed
  Bitboard adjacent_files[8];
  constexpr PawnSpans() : front_file(), passed_span(), adjacent_files() {
    for (int f = 0; f < 8; f++)
      adjacent_files[f] = (f > 0 ? FILE_A << (f - 1) : 0) | (f < 7 ? FILE_A << (f + 1) : 0);
    for (int sq = 0; sq < 64; sq++) {
      Bitboard wf = 0, bf = 0;
      for (int r = rank_of(sq) + 1; r < 8; r++) wf |= sq_bb(square_of(file_of(sq), r));
      for (int r = rank_of(sq) - 1; r >= 0; r--) bf |= sq_bb(square_of(file_of(sq), r));
      front_file[WHITE][sq] = wf;
      front_file[BLACK][sq] = bf;
      Bitboard wl = file_of(sq) > 0 ? wf >> 1 : 0, wr = file_of(sq) < 7 ? wf << 1 : 0;
      Bitboard bl = file_of(sq) > 0 ? bf >> 1 : 0, br = file_of(sq) < 7 ? bf << 1 : 0;
      passed_span[WHITE][sq] = wf | wl | wr;
      passed_span[BLACK][sq] = bf | bl | br;
    }
  }
};
inline constexpr PawnSpans PAWN_SPANS{};

// Whether a pawn of colour c on sq is passed: no enemy pawn ahead on its file or beside it.
inline bool is_passed_pawn(const Position& p, int c, int sq) {
  return !(p.pieces(c ^ 1, PAWN) & PAWN_SPANS.passed_span[c][sq]);
}

}  // namespace quorix
