// Win/draw/loss shares of a score: logistic curves whose offset and width follow the material.
#include "interface/wdl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "interface/wdl_model.h"

namespace quorix {

namespace {

double poly(const double (&c)[wdl_model::DEGREE + 1], double t) {
  double v = 0;
  for (int i = wdl_model::DEGREE; i >= 0; i--) v = v * t + c[i];
  return v;
}

// Share of games won by the side whose score is x, given the curve's offset and width.
double win_share(double x, double offset, double width) { return 1.0 / (1.0 + std::exp(-(x - offset) / width)); }

}  // namespace

int wdl_material(const Position& p) {
  static constexpr int value[5] = {1, 3, 3, 5, 9};
  int m = 0;
  for (int c = 0; c < 2; c++)
    for (int t = PAWN; t <= QUEEN; t++) m += value[t - PAWN] * popcount(p.pieces(c, t));
  return m;
}

Wdl wdl_from_cp(int cp, int material) {
  const int mat = std::clamp(material, wdl_model::MATERIAL_MIN, wdl_model::MATERIAL_MAX);
  const double t = double(mat) / wdl_model::MATERIAL_NORM;
  // A negative offset would let win and loss overlap; a tiny width would make a step.
  const double offset = std::max(poly(wdl_model::OFFSET, t), 0.0);
  const double width = std::max(poly(wdl_model::WIDTH, t), 1.0);
  const double x = std::clamp(cp, -wdl_model::SCORE_LIMIT, wdl_model::SCORE_LIMIT);
  const int loss = int(std::lround(1000 * win_share(-x, offset, width)));
  // Both shares are monotonic in x, and so is the minimum: the draw share cannot go negative.
  const int win = std::min(int(std::lround(1000 * win_share(x, offset, width))), 1000 - loss);
  return {win, 1000 - win - loss, loss};
}

int wdl_text(const Wdl& w, char* out, size_t n) {
  const int len = std::snprintf(out, n, " wdl %d %d %d", w.win, w.draw, w.loss);
  return len < 0 ? 0 : std::min(len, n ? int(n) - 1 : 0);
}

}  // namespace quorix
