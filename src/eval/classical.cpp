// Material evaluation and the classical (hand-written) evaluation.
#include <cmath>

#include "board/material.h"
#include "eval/eval_internal.h"

namespace quorix {

namespace {

// Indexed by the piece-weight gap d (0..3); applied when the leading side has no pawns or almost
// none to win with.
constexpr float PAWN_G[4] = {0.05f, 0.11f, 0.20f, 0.28f};
// Indexed by the leading side's pawn count, 0..5; six or more pawns take no reduction.
constexpr float PAWN_H[6] = {0.40f, 0.50f, 0.62f, 0.72f, 0.82f, 0.90f};
constexpr double RAM_FACTOR[9] = {1.0, 1.0, 0.95, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4};
// Indexed by the file group of the side ahead: positive entries shrink its advantage, negative
// ones enlarge it.
constexpr int WIN_ADJUST[9] = {12, 10, 8, 6, 4, 2, 0, -2, -4};
constexpr Bitboard KNIGHT_CENTER = 0x00003C3C3C3C0000ULL;  // counted twice in knight mobility
// The positional terms weigh 148/128 in the endgame (the middlegame weight is 1).
constexpr int ENDGAME_POSITIONAL_WEIGHT = 148;

// The weighted sum is not divided, so the result is 96 times the score's own unit. With scores in
// tenths of a centipawn, 960 here is one centipawn.
inline int tapered(Score s, int phase) { return mg_value(s) * phase + eg_value(s) * (96 - phase); }
// The clamp keeps both taper weights non-negative and the phase inside the 97-entry tables tempo
// and phase_scale.
inline int capped_phase(const Position& p) { return p.phase > 96 ? 96 : p.phase < 0 ? 0 : p.phase; }

// Piece counts of one colour (and of both), the inputs of the side-level material sum.
struct Counts {
  int P, N, B, R, Q, light, dark;
};

Counts count_side(const Position& p, int c) {
  Counts k;
  k.P = popcount(p.pieces(c, PAWN));
  k.N = popcount(p.pieces(c, KNIGHT));
  k.B = popcount(p.pieces(c, BISHOP));
  k.R = popcount(p.pieces(c, ROOK));
  k.Q = popcount(p.pieces(c, QUEEN));
  k.dark = popcount(p.pieces(c, BISHOP) & DARK_SQUARES);
  k.light = k.B - k.dark;
  return k;
}

// Each piece type's base value is corrected by the piece totals of both colours, then multiplied
// by this side's count. In the starting position a knight gets 25*16 + 32*4 - 29*4 + 32*2 = 476,
// or 47.6 centipawns. The tot argument carries zero in light and dark, so those fields must not be
// read from it.
int side_sum(const Counts& s, const Counts& o, const Counts& tot) {
  const int* v = g_et.piece_value;
  int cP = 10 * tot.N - 37 * tot.R - 65 * tot.Q;
  int cN = 25 * tot.P + 32 * tot.B - 29 * tot.R + 32 * tot.Q;
  int cB = 25 * tot.N + 3 * tot.R + 33 * tot.Q;
  int cR = -48 * tot.P - 24 * tot.N - tot.B - 150 * tot.R - 114 * tot.Q;
  int cQ = -77 * tot.P + 31 * tot.N + 41 * tot.B - 130 * tot.R - 270 * tot.Q;
  int S = (v[PAWN] + cP) * s.P + (v[KNIGHT] + cN) * s.N + (v[BISHOP] + cB) * s.B + (v[ROOK] + cR) * s.R +
          (v[QUEEN] + cQ) * s.Q;
  if (s.N >= 2) S -= 18;
  if (s.B >= 2) {
    // The bishop pair loses value with own queens and pawns: one queen and eight pawns leave 556 -
    // 52 - 88 = 416.
    S += 556 - 52 * s.Q - 11 * s.P;
    if (o.N + o.B == 0) S += 41;
    if (o.N > 0 && o.B == 0) S += 20;
  }
  if (s.N + s.B >= o.N + o.B + 3) S += 200;
  if (s.B > 0 && o.N == 0 && o.B <= 1) {
    // With one bishop each, equal dark counts (both 0 or both 1) mean the bishops run on the same
    // colour, and the bonus is withheld.
    bool same_colour_pair = s.B == 1 && o.B == 1 && s.dark == o.dark;
    if (!same_colour_pair) S += 30;
  }
  return S;
}

}  // namespace

// Tries the material table, then the known signatures, then the general formula. The low key bits
// select the slot, which needs a power-of-two table size, and the full key confirms the hit.
// Stored values also depend on g_et, so changing those tables makes existing entries out of date.
int material(Position& p, float& scale) {
  const uint64_t key = p.mat_key;
  if (p.mat_table) {
    const MaterialEntry& e = p.mat_table[key & (MAT_TABLE_ENTRIES - 1)];
    if (e.key == key) {
      scale = e.scale;
      return e.value;
    }
  }
  if (const MatSignature* sig = find_signature(key)) {
    // A special evaluator receives the whole position, not just its material, so its result is
    // returned without being stored under the material key.
    if (sig->special != SE_NONE) return 96 * run_special_eval(*sig, p, scale);
    scale = sig->scale;
    int v = 96 * sig->value;
    if (p.mat_table) p.mat_table[key & (MAT_TABLE_ENTRIES - 1)] = MaterialEntry{key, scale, v};
    return v;
  }

  const int phase = capped_phase(p);
  Counts w = count_side(p, WHITE), b = count_side(p, BLACK);
  Counts tot{w.P + b.P, w.N + b.N, w.B + b.B, w.R + b.R, w.Q + b.Q, 0, 0};
  int Sw = side_sum(w, b, tot), Sb = side_sum(b, w, tot);

  int npw_w = 24 * w.N + 28 * w.B + 40 * w.R + 72 * w.Q;
  int npw_b = 24 * b.N + 28 * b.B + 40 * b.R + 72 * b.Q;
  float sc = 1.0f;
  // Endings with pawns and no pieces raise the positional factor to 1.3; a piece on either side
  // leaves it at 1.
  if (tot.P && npw_w == 0) sc = npw_b == 0 ? 1.3f : 1.0f;
  else if ((npw_w == 40 && npw_b == 40) || (npw_w == 72 && npw_b == 72)) sc = 0.9f;
  bool opposite_bishops = w.B == 1 && b.B == 1 && w.dark != b.dark;
  // A total of 28 can only be a single bishop, so this is the pure opposite-bishop ending; other
  // pieces on the board rule it out.
  if (opposite_bishops && npw_w == 28 && npw_b == 28) sc = 0.64f;

  // Each total is divided before subtracting, so a knight or a lone bishop counts 3, a rook 5 and
  // a queen 9. Rook against bishop gives d = 2.
  int d = npw_w / 8 - npw_b / 8;
  if (d < 0) d = -d;
  if (tot.P) {
    if (phase > 0) {
      if (Sw != Sb) {
        int n = Sw > Sb ? w.P : b.P, other = Sw > Sb ? b.P : w.P;
        // The empty branch leaves sc alone for six or more pawns and keeps n within PAWN_H for the
        // last branch.
        if (n > 5) {
        } else if (n == 0 && other <= 1 && d <= 3) {
          sc *= PAWN_G[d];
        } else {
          sc *= PAWN_H[n];
        }
      } else {
        int n = w.P > b.P ? w.P : b.P;
        if (n < 2 && d <= 3) sc *= PAWN_G[d];
        else if (n <= 5) sc *= PAWN_H[n];
      }
    }
  } else if (d <= 3) {
    // Without pawns a small edge is mostly worthless: a lone knight has d = 3 and keeps 0.28 of
    // its value, while a lone rook has d = 5 and keeps it in full.
    sc *= PAWN_G[d];
  }

  // 64-bit steps: positions with dozens of queens must not overflow.
  int64_t v = 96 * int64_t(Sw - Sb);
  // The factor runs from 0.8 at phase 0 to about 0.96 at phase 96. It reduces the material value
  // but not the scale handed to the caller.
  if (opposite_bishops) v = int64_t(std::fma(0.001666666, double(phase), 0.8) * double(v));
  v = int64_t(double(sc) * double(v));
  // The part beyond 76800 (80 centipawns) is compressed by up to a third. At phase 96, 105600 has
  // an excess of 28800, loses 9600 and becomes 96000; at phase 0 nothing is lost.
  if (v > 76800) v -= (v - 76800) * phase / 288;
  else if (v < -76800) v -= (v + 76800) * phase / 288;
  v = v * 97 / 100 * 105 / 100;
  // Applied after v is computed, so the phase factor affects the positional terms scaled by the
  // caller and not the material value.
  sc *= g_et.phase_scale[phase];
  const int result = int(v);
  if (p.mat_table) p.mat_table[key & (MAT_TABLE_ENTRIES - 1)] = MaterialEntry{key, sc, result};
  scale = sc;
  return result;
}

namespace {

// Working data of one evaluation, indexed by colour. Attack sets belong to the attacking colour,
// whereas units and attackers are indexed by the king under attack, so a piece of colour c writes
// to both sides.
struct EvalState {
  Bitboard pawn_att[2];
  Bitboard att[2];
  Bitboard att_by[2][8];
  Bitboard zone[2];
  Bitboard pinned[2];
  int units[2];      // attack units against colour c's king
  int attackers[2];  // pieces of the other colour attacking c's king zone
};

// Looks outward from the king: a slider pins when exactly one piece stands between them. The final
// mask drops blockers of the other colour.
Bitboard pinned_to_king(const Position& p, int c) {
  int k = p.king_sq[c], o = c ^ 1;
  Bitboard snipers = (LT.bishop_ray[k] & (p.pieces(o, BISHOP) | p.pieces(o, QUEEN))) |
                     (LT.rook_ray[k] & (p.pieces(o, ROOK) | p.pieces(o, QUEEN)));
  Bitboard pinned = 0, occ = p.occupied();
  while (snipers) {
    Bitboard b = between_bb[k][pop_lsb(snipers)] & occ;
    if (b && !more_than_one(b)) pinned |= b & p.pieces(c);
  }
  return pinned;
}

// Terms of colour c's pieces of one kind; attack sets and king-zone counts go into st.
template <int PT>
inline void piece_kind_terms(const Position& p, int c, const PawnEntry& pe, EvalState& st, Score& stat, Score& dyn) {
  Bitboard b = p.pieces(c, PT);
  // The loop below pops a square before testing b, so it must not start with an empty set.
  if (!b) return;
  const EvalTables& t = g_et;
  const int o = c ^ 1;
  const Bitboard occ = p.occupied();
  const Bitboard area = ~(p.pieces(c) | st.pawn_att[o]);
  const int ksq = p.king_sq[c];
  const Bitboard zone = st.zone[o], pinned_set = st.pinned[c];
  const Bitboard near_king = king_attacks(p.king_sq[o]);
  Bitboard all = 0;
  Score s = 0, d = 0;
  int attackers = 0, units = 0;
  do {
    const int sq = pop_lsb(b);
    Bitboard a = PT == KNIGHT   ? knight_attacks(sq)
                 : PT == BISHOP ? bishop_attacks(sq, occ)
                 : PT == ROOK   ? rook_attacks(sq, occ)
                                : queen_attacks(sq, occ);
    // A pinned piece moves along its pin line only and counts as immobile (branch-free: pins are rare
    // but unpredictable).
    const Bitboard pinned = Bitboard(0) - ((pinned_set >> sq) & 1);
    // The mask is all ones for a pinned piece and zero otherwise. A pinned piece keeps its attacks
    // along the pin line for threats and king safety, but m becomes empty and its mobility index
    // is 0.
    a &= line_bb[ksq][sq] | ~pinned;
    const Bitboard m = a & area & ~pinned;
    int n = popcount(m);
    // A knight reaches at most 8 squares, so double counting the centre tops out at 16, within the
    // 32 mobility columns.
    if constexpr (PT == KNIGHT) n += popcount(m & KNIGHT_CENTER);
    d += t.mobility[PT - KNIGHT][n];
    all |= a;
    if (a & zone) {
      attackers++;
      // The zone is wider than the king's neighbouring squares, so a piece touching just the outer
      // part adds its weight and no extra units.
      units += t.zone_weight[PT] + popcount(a & near_king);
    }
    if constexpr (PT == KNIGHT) {
      s += t.knight_king_distance[distance[sq][ksq]];
      s += t.knight_file_group[pe.file_group[o]];
    } else if constexpr (PT == ROOK) {
      const Bitboard file = FILE_A << file_of(sq);
      if (!(file & p.pieces(c, PAWN))) s += (file & p.pieces(o, PAWN)) ? t.rook_semi_open : t.rook_open;
    }
  } while (b);
  st.att_by[c][PT] |= all;
  st.att[c] |= all;
  st.attackers[o] += attackers;
  st.units[o] += units;
  stat += s;
  dyn += d;
}

// Piece terms of colour c except king safety: placement, mobility, king-zone attacks, rooks' files.
// Adds to stat (static part) and dyn (dynamic part).
void piece_terms(const Position& p, int c, const PawnEntry& pe, EvalState& st, Score& stat, Score& dyn) {
  piece_kind_terms<KNIGHT>(p, c, pe, st, stat, dyn);
  piece_kind_terms<BISHOP>(p, c, pe, st, stat, dyn);
  piece_kind_terms<ROOK>(p, c, pe, st, stat, dyn);
  piece_kind_terms<QUEEN>(p, c, pe, st, stat, dyn);
}

// Needs the finished attack sets of both colours. The groups overlap on purpose of the sum: an
// undefended knight attacked by a pawn, a bishop and a rook scores three times.
Score threats(const Position& p, int c, const EvalState& st) {
  const EvalTables& t = g_et;
  const int o = c ^ 1;
  Score s = 0;
  Bitboard targets = p.pieces(o) & ~p.pieces(o, KING);
  for (Bitboard b = targets & ~p.pieces(o, PAWN) & st.pawn_att[c]; b;) s += t.threat_pawn[piece_type(p.board[pop_lsb(b)])];
  // Rooks and queens count as targets for minor pieces even when defended, since trading a minor
  // for them gains material.
  Bitboard weak = ~st.att[o] | p.pieces(o, ROOK) | p.pieces(o, QUEEN);
  for (Bitboard b = targets & weak & (st.att_by[c][KNIGHT] | st.att_by[c][BISHOP]); b;)
    s += t.threat_minor[piece_type(p.board[pop_lsb(b)])];
  Bitboard heavy = st.att_by[c][ROOK] | st.att_by[c][QUEEN] | st.att_by[c][KING];
  // The union adds a defended queen attacked by a rook, and counts a queen that meets both
  // conditions once.
  Bitboard hang = (targets & ~st.att[o] & heavy) | (p.pieces(o, QUEEN) & st.att_by[c][ROOK]);
  for (Bitboard b = hang; b;) s += t.threat_hanging[piece_type(p.board[pop_lsb(b)])];
  return s;
}

// King-safety penalty of colour c's king.
Score king_safety(const Position& p, int c, const PawnEntry& pe, const EvalState& st) {
  const EvalTables& t = g_et;
  const int o = c ^ 1, k = p.king_sq[c];
  int attack = st.units[c] * g_attack_weight[o] / 100;
  // A single attacker counts half: 10 units at weight 100 become 5 before shelter is subtracted.
  if (st.attackers[c] < 2) attack /= 2;
  int units = t.ks_start - pe.shelter[c] + attack;
  if (!p.pieces(o, QUEEN)) units -= 9;
  if (units < 0) units = 0;
  if (units >= KING_DANGER_SIZE) units = KING_DANGER_SIZE - 1;
  Score s = t.king_danger[units];

  const Bitboard occ = p.occupied();
  // A checking square qualifies when the king's side does not attack it and the checker's own
  // pieces do not occupy it. Squares are counted, not pieces, so two pieces reaching the same
  // square count once.
  Bitboard safe = ~st.att[c] & ~p.pieces(o);
  Bitboard bchk = bishop_attacks(k, occ), rchk = rook_attacks(k, occ);
  Bitboard checks = (knight_attacks(k) & st.att_by[o][KNIGHT]) | (bchk & st.att_by[o][BISHOP]) |
                    (rchk & st.att_by[o][ROOK]) | ((bchk | rchk) & st.att_by[o][QUEEN]);
  int nc = popcount(checks & safe);
  s += t.check_penalty[nc > 7 ? 7 : nc];
  s += t.ring_penalty[popcount(king_attacks(k) & st.att[o] & ~st.pawn_att[c])];
  return s;
}

Score passed_pawns(const Position& p, int c, const PawnEntry& pe, const EvalState& st) {
  const EvalTables& t = g_et;
  const int o = c ^ 1;
  const bool opp_bare = !(p.pieces(o) & ~p.pieces(o, PAWN) & ~p.pieces(o, KING));
  const Score* table = t.passed[opp_bare ? 1 : 0];
  const Bitboard occ = p.occupied();
  Score s = 0;
  // A zero entry ends the list; this works because square 0 is a1, where no pawn can stand.
  for (int i = 0; i < 8 && pe.passed[c][i]; i++) {
    int sq = pe.passed[c][i];
    int r = c == WHITE ? rank_of(sq) : 7 - rank_of(sq);
    int stop = sq + push_offset[c];
    s += table[r];
    // Shifting the file mask puts its end bit on the pawn and drops what leaves the board. From
    // square 28 White gets 28, 36, 44, 52, 60 and Black 28, 20, 12, 4; the pawn's own square is
    // removed next.
    Bitboard path = c == WHITE ? FILE_A << sq : FILE_H >> (63 - sq);
    path &= ~sq_bb(sq);
    if (!(path & occ)) s += t.passed_free[r];
    if (path & st.att[o]) s += t.passed_attacked[r];
    else if (st.att[c] & sq_bb(stop)) s += t.passed_defended[r];
    // King distances matter from the fourth relative rank on: r = 3 gives weight 1 and r = 6 gives
    // 4.
    int w = r > 2 ? r - 2 : 0;
    if (w) {
      int dopp = distance[p.king_sq[o]][stop], down = distance[p.king_sq[c]][stop];
      if (dopp > 5) dopp = 5;
      if (down > 5) down = 5;
      s += make_score(0, w * (t.passed_king_opp * dopp - t.passed_king_own * down));
    }
  }
  return s;
}

// Kings on the same wing: attacking potential of each side on that wing.
Score king_wing_term(const Position& p, int c, int wing) {
  const Bitboard files = wing == 1 ? 0xF0F0F0F0F0F0F0F0ULL : 0x0F0F0F0F0F0F0F0FULL;
  // Kings on e-h: White's dark-square bishop, Black's light-square one; on a-d the other way round.
  bool want_dark = (wing == 1) == (c == WHITE);
  Bitboard bishops = p.pieces(c, BISHOP) & (want_dark ? DARK_SQUARES : ~DARK_SQUARES);
  int mg = bishops ? 35 : 0;
  int nq = popcount((p.pieces(c, KNIGHT) | p.pieces(c, QUEEN)) & files);
  mg += nq >= 2 ? 70 : nq == 1 ? 35 : 0;
  mg += 8 * popcount(p.pieces(c, PAWN) & files);
  return make_score(mg, 0);
}

Score shut_in_rook(const Position& p, int c) {
  // The XOR with 56 flips the rank, so Black's f8 and g8 also compare as 5 and 6.
  int k = p.king_sq[c] ^ (c == WHITE ? 0 : 56);
  if (k != 5 && k != 6) return 0;
  Bitboard trap = c == WHITE ? (sq_bb(6) | sq_bb(7) | sq_bb(14) | sq_bb(15))
                             : (sq_bb(62) | sq_bb(63) | sq_bb(54) | sq_bb(55));
  return (p.pieces(c, ROOK) & trap) ? SHUT_IN_ROOK : 0;
}

Score scale_dynamic(Score s) {
  if (g_dynamism_weight_mg == DYNAMISM_NEUTRAL_MG && g_dynamism_weight_eg == DYNAMISM_NEUTRAL_EG) return s;
  return make_score(mg_value(s) * g_dynamism_weight_mg / DYNAMISM_NEUTRAL_MG,
                    eg_value(s) * g_dynamism_weight_eg / DYNAMISM_NEUTRAL_EG);
}

// Lone bishop with rook pawns of the wrong colour: the defending king in the corner holds.
int wrong_bishop_rule(const Position& p, int v) {
  int strong = v > 0 ? WHITE : BLACK, weak = strong ^ 1;
  Bitboard pieces = p.pieces(strong) & ~p.pieces(strong, PAWN) & ~p.pieces(strong, KING);
  // Continues only if the stronger side has exactly one bishop and no other piece besides king and
  // pawns.
  if (pieces != p.pieces(strong, BISHOP) || more_than_one(pieces) || !pieces) return v;
  Bitboard pawns = p.pieces(strong, PAWN);
  if (!pawns) return v;
  int file;
  if (!(pawns & ~FILE_A)) file = 0;
  else if (!(pawns & ~FILE_H)) file = 7;
  else return v;
  int queening = strong == WHITE ? 56 + file : file;
  // A bishop that controls the queening corner can drive the defender out, so the score stands.
  if (square_color(lsb(pieces)) == square_color(queening)) return v;
  if (distance[p.king_sq[weak]][queening] > 1) return v;
  return v / 8;
}

}  // namespace

#ifdef QUORIX_EVAL_STATS
thread_local EvalStats g_eval_stats;
#endif

int classical(Position& p, int alpha, int beta, bool* lazy) {
#ifdef QUORIX_EVAL_STATS
  g_eval_stats.calls++;
#endif
  const EvalTables& t = g_et;
  float scale = 0;
  const int m = material(p, scale);
  const int phase = capped_phase(p);
  if (lazy) *lazy = false;
  const int stm_sign = p.side() == WHITE ? 1 : -1;
  const Score cw = g_contempt[WHITE];

  // A zero scale means material alone decides, so the pawn and piece terms are skipped and just
  // the contempt is added.
  if (scale == 0.0f) return (m + tapered(cw, phase)) / 960 * stm_sign;

  const bool pawn_on_seventh = (p.pieces(WHITE, PAWN) & RANK_7) || (p.pieces(BLACK, PAWN) & RANK_2);
  if (!pawn_on_seventh) {
    // The estimate reuses the positional sum that an earlier full evaluation left in p, combined
    // with the current material and scale. The 88 percent step matches the one at the end of the
    // full path.
    int est = (int(double(scale) * double(p.classical_taper)) + m) / 960;
    if (m > -19200 && m < 19200) est = est * 88 / 100;
    est *= stm_sign;
    if (phase >= 7 && (est < alpha || est > beta)) {
#ifdef QUORIX_EVAL_STATS
      g_eval_stats.lazy++;
#endif
      if (lazy) *lazy = true;
      return est;
    }
  }

  const PawnEntry& pe = probe_pawns(p);

  EvalState st;
  // Both colours must be set up before any piece terms run, because those read the opponent's pawn
  // attacks and king zone.
  for (int c = WHITE; c <= BLACK; c++) {
    st.pawn_att[c] = pawns_attack_bb(c, p.pieces(c, PAWN));
    Bitboard ka = king_attacks(p.king_sq[c]);
    for (int pt = 0; pt < 8; pt++) st.att_by[c][pt] = 0;
    st.att_by[c][PAWN] = st.pawn_att[c];
    st.att_by[c][KING] = ka;
    st.att[c] = st.pawn_att[c] | ka;
    Bitboard zone = ka | sq_bb(p.king_sq[c]);
    st.zone[c] = zone | pawn_push_bb(c, zone);
    st.pinned[c] = pinned_to_king(p, c);
    st.units[c] = st.attackers[c] = 0;
  }
  Score stat[2] = {0, 0}, dyn[2] = {0, 0};
  for (int c = WHITE; c <= BLACK; c++) piece_terms(p, c, pe, st, stat[c], dyn[c]);
  // A separate loop, since threats and king safety read attack sets and unit counts that the other
  // colour's pieces fill in.
  for (int c = WHITE; c <= BLACK; c++) {
    dyn[c] += threats(p, c, st);
    dyn[c] += king_safety(p, c, pe, st);
    stat[c] += passed_pawns(p, c, pe, st);
    stat[c] += shut_in_rook(p, c);
    if (t.king_wing_term && pe.king_wings) stat[c] += king_wing_term(p, c, pe.king_wings);
  }

  Score total = stat[WHITE] - stat[BLACK] + scale_dynamic(dyn[WHITE]) - scale_dynamic(dyn[BLACK]) + Score(p.psq);
  // The endgame weight is applied before the pawn score and contempt are added, so those two keep
  // their own weight.
  total = make_score(mg_value(total), eg_value(total) * ENDGAME_POSITIONAL_WEIGHT / 128);
  total += Score(pe.score) + cw;
  if (phase <= 17) total += t.late_endgame[pe.file_group[WHITE]] - t.late_endgame[pe.file_group[BLACK]];

  const int tap = tapered(total, phase);
  // Stored before the scale and the closed-position cuts; the quick estimate multiplies by the
  // scale itself.
  p.classical_taper = tap;

  if (!pe.passed[WHITE][0] && !pe.passed[BLACK][0] && pe.open_files == 0) scale *= 0.9f;
  int v = int(double(scale) * double(tap));
  if (pe.closed) v = int(double(v) * 0.9);
  // Material joins after the closed-position cut, which therefore touches positional terms alone,
  // but before the ram factor, which reduces both.
  v += m;
  const int rams = pe.rams > 8 ? 8 : pe.rams;
  v = int(double(v) * RAM_FACTOR[rams]);

  // Rounds to the nearest tenth of a centipawn, symmetrically for both signs: 48 gives 1 and -48
  // gives -1.
  v = v >= 0 ? (v + 48) / 96 : -((-v + 48) / 96);
  v += rams * rams * g_contempt_mg / 10;

  if (phase >= 4 && phase <= 8 && (v >= 31 || v <= -31)) v = wrong_bishop_rule(p, v);

  int r = p.side() == WHITE ? (v + t.tempo[phase]) / 10 : (v - t.tempo[phase]) / 10;

  if (r != 0) {
    int s = r > 0 ? (r < 150 ? r : 150) : (r > -150 ? r : -150);
    int b = pe.file_group[r > 0 ? WHITE : BLACK];
    // Up to 150 centipawns of the lead are adjusted, more so as the phase falls. With r = 200,
    // phase 24 and file group 0, 150 * 72 * 12 / 12288 is 10, leaving 190.
    r -= s * (96 - phase) * WIN_ADJUST[b > 8 ? 8 : b] / 12288;
  }
  r *= stm_sign;
  if (m > -19200 && m < 19200) r = r * 88 / 100;
  return r;
}

}  // namespace quorix
