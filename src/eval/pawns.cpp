// Pawn-structure evaluation and the pawn table probe.
#include <cstring>

#include "board/rules.h"
#include "eval/eval_internal.h"

namespace quorix {

namespace {

constexpr Bitboard CENTER_BLOCK = 0x00003C3C3C3C0000ULL;  // c3..f6
constexpr Bitboard EDGE_FILES = FILE_A | FILE_H;

// Smears each bit towards rank 8 by shifts of 1, 2 and 4 ranks; the starting squares stay set.
Bitboard fill_up(Bitboard b) {
  b |= b << 8;
  b |= b << 16;
  return b | (b << 32);
}
Bitboard fill_down(Bitboard b) {
  b |= b >> 8;
  b |= b >> 16;
  return b | (b >> 32);
}

int clamp8(int n) { return n > 8 ? 8 : n; }

// Shelter of colour c's king standing on ksq, in king-safety units (higher is safer).
int shelter_at(const Position& p, int c, int ksq) {
  const EvalTables& t = g_et;
  int kf = file_of(ksq);
  // Keeps the king's file between b and g so that three files always exist: a king on h1 is judged
  // by files f to h.
  if (kf < 1) kf = 1;
  if (kf > 6) kf = 6;
  int kr = rank_of(ksq);
  Bitboard own = p.pieces(c, PAWN), opp = p.pieces(c ^ 1, PAWN);
  int total = 0;
  // Per file, only pawns level with or ahead of the king count. For a white king on the eighth
  // rank the shift runs out to zero, the mask becomes empty, and just its own rank remains.
  for (int f = kf - 1; f <= kf + 1; f++) {
    Bitboard file = FILE_A << f;
    Bitboard ahead = c == WHITE ? file & ~((Bitboard(2) << (8 * kr + 7)) - 1) : file & ((Bitboard(1) << (8 * kr)) - 1);
    ahead |= file & (RANK_1 << (8 * kr));  // same rank counts as one rank ahead
    Bitboard o = own & ahead, e = opp & ahead;
    if (o) {
      // The pawn nearest the king decides: the lowest bit for White, the highest for Black. A king
      // on g1 behind pawns on f2, g2 and h2 gets 3 * 9 = 27 before enemy pawns count.
      int sq = c == WHITE ? lsb(o) : msb(o);
      int d = c == WHITE ? rank_of(sq) - kr : kr - rank_of(sq);
      if (d < 1) d = 1;
      total += t.shelter_pawn[d > 3 ? 3 : d - 1];
    } else {
      total += t.shelter_pawn[3];
    }
    if (e) {
      int sq = c == WHITE ? lsb(e) : msb(e);
      int d = c == WHITE ? rank_of(sq) - kr : kr - rank_of(sq);
      if (d < 1) d = 1;
      if (d <= 3) total -= t.shelter_storm[d - 1];
    }
  }
  return total;
}

int king_shelter(const Position& p, int c) {
  int ksq = p.king_sq[c];
  int best = shelter_at(p, c, ksq);
  int back = c == WHITE ? 0 : 56;
  // A king that may still castle is credited with the better shelter of the castled square.
  if (!(p.castle_lost & (c == WHITE ? 1 : 4))) {
    // One point is taken off, so with equal shelter a king already on the castled square scores
    // higher than one that may still go there.
    int s = shelter_at(p, c, back + 6) - 1;
    if (s > best) best = s;
  }
  if (!(p.castle_lost & (c == WHITE ? 2 : 8))) {
    int s = shelter_at(p, c, back + 2) - 1;
    if (s > best) best = s;
  }
  return best;
}

}  // namespace

void evaluate_pawns(const Position& p, PawnEntry& e) {
  const EvalTables& t = g_et;
  // Clearing first also ends the passed lists with zeros; square 0 can serve as the end mark
  // because pawns on the first rank are skipped below.
  std::memset(&e, 0, sizeof(e));
  e.key = p.pawn_key;
  Score side[2] = {0, 0};
  Bitboard all_pawns = p.pieces_of_type(PAWN);
  int file_sum = 0, pawn_count = popcount(all_pawns);
  for (Bitboard b = all_pawns; b;) file_sum += file_of(pop_lsb(b));

  for (int c = WHITE; c <= BLACK; c++) {
    Bitboard own = p.pieces(c, PAWN), opp = p.pieces(c ^ 1, PAWN);
    Bitboard own_att = pawns_attack_bb(c, own), opp_att = pawns_attack_bb(c ^ 1, opp);
    Score s = 0;
    s += t.pawn_center[clamp8(popcount(own & CENTER_BLOCK))];
    s += t.pawn_rest[clamp8(popcount(own & ~CENTER_BLOCK))];
    s += t.pawn_edge[clamp8(popcount(own & EDGE_FILES))];
    s += t.pawn_supported[clamp8(popcount(own & own_att))];
    s += t.pawn_attacked[clamp8(popcount(own & opp_att))];

    int isolated = 0, files = 0, npassed = 0;
    for (int f = 0; f < 8; f++) {
      Bitboard on_file = own & (FILE_A << f);
      if (!on_file) continue;
      files |= 1 << f;
      if (!(own & PAWN_SPANS.adjacent_files[f])) isolated += popcount(on_file);
      if (more_than_one(on_file)) {
        int front = c == WHITE ? msb(on_file) : lsb(on_file);
        // The doubled penalty is charged once per file, and only if no own pawn protects the front
        // pawn.
        if (!(own_att & sq_bb(front))) s += DOUBLED_PENALTY;
      }
    }
    s += t.pawn_isolated[clamp8(isolated)];

    for (Bitboard b = own; b;) {
      int sq = pop_lsb(b);
      if (rank_of(sq) == 0 || rank_of(sq) == 7) continue;
      if (opp & PAWN_SPANS.passed_span[c][sq]) continue;
      if (own & PAWN_SPANS.front_file[c][sq]) continue;  // only the front pawn of a file
      // Only one pawn per file gets this far, so eight slots are enough.
      if (npassed < 8) e.passed[c][npassed++] = uint8_t(sq);
    }

    // Without pawns there is no mean file, and the division would fail.
    if (pawn_count) {
      int mean = file_sum / pawn_count;
      int d = file_of(p.king_sq[c]) - mean;
      s += t.king_pawn_distance[d < 0 ? -d : d];
    }
    e.file_group[c] = t.file_group[files];
    e.shelter[c] = int16_t(king_shelter(p, c));
    side[c] = s;
  }

  Score diff = side[WHITE] - side[BLACK];
  e.score = uint64_t(make_score(mg_value(diff) * 97 / 100, eg_value(diff) * 97 / 100));
  int wkf = file_of(p.king_sq[WHITE]), bkf = file_of(p.king_sq[BLACK]);
  e.king_wings = uint8_t(wkf >= 4 && bkf >= 4 ? 1 : wkf <= 3 && bkf <= 3 ? 2 : 0);
  int open = 0;
  for (int f = 0; f < 8; f++)
    if (!(all_pawns & (FILE_A << f))) open++;
  e.open_files = uint8_t(open);
  // A rank 2 square is covered by a white pawn on it or a black pawn on its file, and rank 7
  // likewise with colours swapped. At most one of the 16 squares may stay uncovered, so the full
  // starting set of pawns counts as closed.
  Bitboard spans = fill_up(p.pieces(WHITE, PAWN)) | fill_down(p.pieces(BLACK, PAWN));
  e.closed = popcount((RANK_2 | RANK_7) & ~spans) <= 1;
  // Moving Black's pawns down one rank puts them on the white pawns they block, such as e5 on e4.
  e.rams = uint8_t(popcount(p.pieces(WHITE, PAWN) & (p.pieces(BLACK, PAWN) >> 8)));
}

const PawnEntry& probe_pawns(const Position& p) {
  // Without a table each call computes afresh into a buffer per thread, so the returned reference
  // holds only until that thread's next call.
  if (!p.pawn_table) {
    static thread_local PawnEntry scratch;
    evaluate_pawns(p, scratch);
    return scratch;
  }
  PawnEntry& e = p.pawn_table[uint32_t(p.pawn_key) & g_pawn_mask];
  // A different key in the slot is simply overwritten, so a reference from an earlier probe may
  // change once another structure maps to the same slot.
  if (e.key != p.pawn_key) evaluate_pawns(p, e);
  return e;
}

}  // namespace quorix
