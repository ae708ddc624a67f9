// The shared chess rules: what a move captures, material that cannot mate, repetitions and
// passed pawns.
#include <gtest/gtest.h>

#include <vector>

#include "board/makemove.h"
#include "board/movetext.h"
#include "board/rules.h"

namespace quorix {
namespace {

// The move named by text in p (0 when it is not legal there).
Move move_named(const Position& p, const char* text) {
  static Position child;
  return apply_move_text(p, child, text) ? Move(child.last_move) : 0;
}

TEST(Rules, CaptureKinds) {
  struct Case {
    const char* fen;
    const char* move;
    bool capture, on_target, quiet;
  };
  const Case cases[] = {
      {"4k3/8/8/3p4/4P3/8/8/4K3 w - -", "e4d5", true, true, false},                       // pawn takes pawn
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6", "e5d6", true, false, false},                      // en passant
      {"4k3/8/8/8/8/8/8/R3K2R w KQ -", "e1g1", false, false, true},                       // castling: rook on target
      {"4k3/8/8/8/8/8/8/R3K2R w KQ -", "e1c1", false, false, true},
      {"4k3/8/8/8/8/8/4P3/4K3 w - -", "e2e4", false, false, true},                        // double push
      {"3k4/6P1/8/8/8/8/8/4K3 w - -", "g7g8q", false, false, false},                      // promotion
      {"3k1r2/6P1/8/8/8/8/8/4K3 w - -", "g7f8n", true, true, false},                      // capturing under-promotion
      {"4k3/8/8/8/8/8/8/4K2R w K -", "h1h8", false, false, true},                         // rook move, no capture
  };
  g_chess960_text = 0;  // castling as the king's destination square
  Position p;
  for (const auto& c : cases) {
    set_fen(p, c.fen);
    const Move m = move_named(p, c.move);
    ASSERT_NE(m, 0u) << c.fen << " " << c.move;
    EXPECT_EQ(is_capture(p, m), c.capture) << c.move;
    EXPECT_EQ(captures_on_target(p, m), c.on_target) << c.move;
    EXPECT_EQ(is_quiet(p, m), c.quiet) << c.move;
  }
}

TEST(Rules, InsufficientMaterialFromFenAndAfterMoves) {
  struct Case {
    const char* fen;
    bool dead;
  } fens[] = {
      {"4k3/8/8/8/8/8/8/4K3 w - -", true},      {"4k3/8/8/8/8/8/8/4KN2 w - -", true},
      {"4k3/8/8/8/8/8/8/4KB2 b - -", true},     {"4k3/8/8/8/8/8/8/3NKN2 w - -", false},
      {"4kb2/8/8/8/8/8/8/4KB2 w - -", false},   {"4k3/8/8/8/8/8/4P3/4K3 w - -", false},
      {"4k3/8/8/8/8/8/8/4KR2 w - -", false},    {"3qk3/8/8/8/8/8/8/4K3 w - -", false},
  };
  Position p;
  for (const auto& c : fens) {
    set_fen(p, c.fen);
    EXPECT_EQ(insufficient_material(p), c.dead) << c.fen;
  }
  // The rule reads the record's running phase: it must hold after captures and promotions too.
  struct Line {
    const char* fen;
    std::vector<const char*> moves;
    bool dead;
  } lines[] = {
      {"4k3/8/8/8/8/8/3r4/3NK3 w - -", {"e1d2"}, true},                 // king takes the rook: K+N v K
      {"4k3/8/8/8/8/8/3r4/3RK3 w - -", {"d1d2"}, false},                // rook takes rook
      {"8/1P2k3/8/8/8/8/8/4K3 w - -", {"b7b8n"}, true},                 // last pawn becomes a knight
      {"8/1P2k3/8/8/8/8/8/4K3 w - -", {"b7b8r"}, false},
      {"4k3/8/8/8/8/8/5p2/4KB2 w - -", {"e1f2"}, true},                 // the last pawn taken
  };
  for (const auto& l : lines) {
    static Position game[4];
    set_fen(game[0], l.fen);
    size_t i = 0;
    for (; i < l.moves.size(); i++) ASSERT_TRUE(apply_move_text(game[i], game[i + 1], l.moves[i])) << l.moves[i];
    EXPECT_EQ(insufficient_material(game[i]), l.dead) << l.fen;
  }
}

TEST(Rules, RepetitionsCountSincePawnMoveOrCapture) {
  const char* moves[] = {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1", "f6g8", "e2e4",
                         "e7e5", "g1f3"};
  static Position game[12];
  set_fen(game[0], START_FEN);
  for (int i = 0; i < 11; i++) ASSERT_TRUE(apply_move_text(game[i], game[i + 1], moves[i])) << moves[i];
  const int expected[12] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 1, 1, 1};
  for (int ply = 0; ply < 12; ply++) EXPECT_EQ(repetitions(game, ply), expected[ply]) << ply;
}

TEST(Rules, PassedPawns) {
  struct Case {
    const char* fen;
    int color;
    const char* square;
    bool passed;
  } cases[] = {
      {"4k3/8/8/4P3/8/8/8/4K3 w - -", WHITE, "e5", true},
      {"4k3/3p4/8/4P3/8/8/8/4K3 w - -", WHITE, "e5", false},   // enemy pawn ahead on a side file
      {"4k3/4p3/8/4P3/8/8/8/4K3 w - -", WHITE, "e5", false},   // ahead on its own file
      {"4k3/8/8/3pP3/8/8/8/4K3 w - -", WHITE, "e5", true},     // beside it: no longer in the way
      {"4k3/8/8/4P3/5p2/8/8/4K3 w - -", WHITE, "e5", true},    // behind it
      {"4k3/8/8/8/8/8/P6p/4K3 b - -", BLACK, "h2", true},      // edge file, one side only
      {"4k3/8/8/8/3p4/8/4P3/4K3 b - -", BLACK, "d4", false},   // the white pawn on e2 is ahead of it
      {"4k3/8/8/8/3p4/8/6P1/4K3 b - -", BLACK, "d4", true},
  };
  Position p;
  for (const auto& c : cases) {
    set_fen(p, c.fen);
    const int sq = square_of(c.square[0] - 'a', c.square[1] - '1');
    EXPECT_EQ(is_passed_pawn(p, c.color, sq), c.passed) << c.fen;
  }
}

}  // namespace
}  // namespace quorix
