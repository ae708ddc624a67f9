/*
 * Fills the slider table that the header's inline lookups read, then uses those lookups to derive
 * the between, line and distance tables. Until init_attack_tables has run, all of these hold
 * zeros, so it must come before move generation.
 */
#include "board/attacks.h"

#include <cstdlib>

namespace quorix {

Bitboard between_bb[64][64];
Bitboard line_bb[64][64];
int distance[64][64];

#ifdef QUORIX_PEXT_SLIDERS
uint16_t pext_slider_table[PEXT_TABLE_SIZE];

static void fill_slider(const PextSlider* e, const int (*dirs)[2]) {
  for (int sq = 0; sq < 64; sq++) {
    Bitboard mask = e[sq].mask, sub = 0;
    do {
      const Bitboard att = detail::ray_attacks(sq, sub, dirs);
      pext_slider_table[e[sq].offset + _pext_u64(sub, mask)] = uint16_t(_pext_u64(att, e[sq].rays));
      // Steps through every subset of mask, from the empty set back to 0: for mask 0b101, sub runs
      // 0, 1, 4, 5, 0.
      sub = (sub - mask) & mask;
    } while (sub);
  }
}
#else
Bitboard slider_table[SLIDER_TABLE_SIZE];

static void fill_slider(const MagicEntry* mg, int shift, const int (*dirs)[2]) {
  for (int sq = 0; sq < 64; sq++) {
    Bitboard mask = mg[sq].mask, sub = 0;
    do {
      Bitboard idx = mg[sq].offset + ((sub * mg[sq].magic) >> shift);
      slider_table[idx] = detail::ray_attacks(sq, sub, dirs);
      sub = (sub - mask) & mask;
    } while (sub);
  }
}
#endif

void init_attack_tables() {
  static bool done = false;
  if (done) return;
  done = true;
#ifdef QUORIX_PEXT_SLIDERS
  fill_slider(PT.rook, detail::RO_D);
  fill_slider(PT.bishop, detail::BI_D);
#else
  // The shifts must equal those in rook_attacks and bishop_attacks, which the loop below already
  // calls.
  fill_slider(ROOK_MAGIC_INIT, 52, detail::RO_D);
  fill_slider(BISHOP_MAGIC_INIT, 55, detail::BI_D);
#endif
  for (int a = 0; a < 64; a++)
    for (int b = 0; b < 64; b++) {
      int df = std::abs(file_of(a) - file_of(b)), dr = std::abs(rank_of(a) - rank_of(b));
      distance[a][b] = df > dr ? df : dr;
      between_bb[a][b] = 0;
      line_bb[a][b] = 0;
      if (a == b) continue;
      Bitboard ab = sq_bb(a) | sq_bb(b);
      if (LT.rook_ray[a] & sq_bb(b)) {
        // Each square blocks the other's ray, so only the squares strictly between are shared;
        // neighbours give 0.
        between_bb[a][b] = rook_attacks(a, ab) & rook_attacks(b, ab);
        line_bb[a][b] = (LT.rook_ray[a] & LT.rook_ray[b]) | ab;
      } else if (LT.bishop_ray[a] & sq_bb(b)) {
        between_bb[a][b] = bishop_attacks(a, ab) & bishop_attacks(b, ab);
        line_bb[a][b] = (LT.bishop_ray[a] & LT.bishop_ray[b]) | ab;
      }
    }
}

}  // namespace quorix
