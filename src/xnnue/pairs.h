// The (H, L) network shapes the loader and every kernel set serve. Kept free of
// other includes: the separately-flagged kernel files instantiate from it.
#pragma once

namespace quorix::xnnue {

struct SupportedPair {
  int h, l;
  bool flip;
};
// The last two are our own widths between the small and the large shapes; they
// use the vertical flip (square ^ 56) for the side to move like the 64 x 16 one.
constexpr SupportedPair SUPPORTED_PAIRS[7] = {{256, 32, true},  {256, 24, true}, {64, 32, false}, {64, 24, false},
                                              {64, 16, true},   {128, 16, true}, {128, 24, true}};
constexpr int NUM_PAIRS = int(sizeof SUPPORTED_PAIRS / sizeof SUPPORTED_PAIRS[0]);

// Index of (h, l) in SUPPORTED_PAIRS, -1 when the pair is not supported.
constexpr int pair_index(int h, int l) {
  for (int i = 0; i < NUM_PAIRS; i++)
    if (SUPPORTED_PAIRS[i].h == h && SUPPORTED_PAIRS[i].l == l) return i;
  return -1;
}

}  // namespace quorix::xnnue
