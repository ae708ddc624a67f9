// Per-search settings worked out from the options and the game.
#include <gtest/gtest.h>

#include "board/types.h"
#include "eval/eval_options.h"
#include "eval/eval_params.h"
#include "search/control.h"
#include "search/settings.h"

namespace quorix {
namespace {

SettingsRequest option_defaults() {
  SettingsRequest r;
  r.dynamism = 100;
  r.contempt = 8;
  r.skill = 25;
  r.null_move_pruning = true;
  r.multipv = 1;
  r.max_depth = 99;
  return r;
}

TEST(Settings, WorkedOutFromOptionsAndGame) {
  struct Case {
    const char* name;
    SettingsRequest r;
    bool classical;
    int contempt, contempt_side, draw_white, skill_depth, skill_noise, prune_threshold;
  };
  // Edits of the request that the default options give (contempt 8, full skill).
  auto req = [](auto&& edit) {
    SettingsRequest r = option_defaults();
    edit(r);
    return r;
  };
  const Case cases[] = {
      {"defaults", req([](SettingsRequest&) {}), false, 8, WHITE, 0, 999, 0, 23000},
      {"black to move", req([](SettingsRequest& r) { r.side = BLACK; }), false, 8, BLACK, 0, 999, 0, 23000},
      // A draw is a loss for White; Black (to move) is pushed away from it as well.
      {"armageddon", req([](SettingsRequest& r) { r.armageddon = Armageddon::WhiteMustWin; r.side = BLACK; }), false,
       8 - 36, BLACK, -2000, 999, 0, 23000},
      {"infinite analysis", req([](SettingsRequest& r) { r.infinite = true; }), false, 0, WHITE, 0, 999, 0, 23000},
      {"infinite, White's contempt",
       req([](SettingsRequest& r) { r.infinite = true; r.white_contempt = true; r.side = BLACK; }), false, 8, WHITE, 0,
       999, 0, 23000},
      {"personality", req([](SettingsRequest& r) { r.personality = PERS_AGGRESSIVE; }), true,
       personality_rows[PERS_AGGRESSIVE].contempt, WHITE, 0, 999, 0, 23000},
      {"monte-carlo contempt", req([](SettingsRequest& r) { r.mcts = true; r.contempt = 20; }), false, 4, WHITE, 0, 999,
       0, 23000},
      {"after monte-carlo", req([](SettingsRequest& r) { r.after_mcts = true; }), false, 8, WHITE, 0, 999, 0, 19000},
      {"skill, classical", req([](SettingsRequest& r) { r.skill = 10; r.classical = true; }), true, 8, WHITE, 0, 2, 400,
       23000},
      {"skill out of range", req([](SettingsRequest& r) { r.skill = 40; r.variety = 30; }), false, 8, WHITE, 0, 999, 30,
       23000},
  };
  for (const Case& c : cases) {
    const SearchSettings s = search_settings(c.r);
    EXPECT_EQ(s.classical, c.classical) << c.name;
    EXPECT_EQ(s.contempt, c.contempt) << c.name;
    EXPECT_EQ(s.contempt_side, c.contempt_side) << c.name;
    EXPECT_EQ(s.draw_score[WHITE], c.draw_white) << c.name;
    EXPECT_EQ(s.draw_score[BLACK], -c.draw_white) << c.name;
    EXPECT_EQ(s.skill_depth, c.skill_depth) << c.name;
    EXPECT_EQ(s.skill_noise, c.skill_noise) << c.name;
    EXPECT_EQ(s.history_prune_threshold, c.prune_threshold) << c.name;
  }
  SettingsRequest timed = option_defaults();
  timed.target = 5;
  EXPECT_FALSE(search_settings(timed).analysis);
  timed.target = UNTIMED;
  EXPECT_TRUE(search_settings(timed).analysis);
}

// Levels in Elo: stronger levels never have more noise or a lower depth limit; the range's
// ends clamp, and its top is full strength.
TEST(Settings, StrengthLevelsFollowTheElo) {
  StrengthLevel prev = strength_for_elo(LIMIT_ELO_MIN);
  EXPECT_GT(prev.noise, 0);
  EXPECT_LT(prev.depth_x100, 1000);
  for (int elo = LIMIT_ELO_MIN + 10; elo <= LIMIT_ELO_MAX; elo += 10) {
    const StrengthLevel l = strength_for_elo(elo);
    EXPECT_LE(l.noise, prev.noise) << elo;
    EXPECT_GE(l.depth_x100, prev.depth_x100) << elo;
    prev = l;
  }
  const StrengthLevel top = strength_for_elo(LIMIT_ELO_MAX);
  EXPECT_EQ(top.noise, 0);
  EXPECT_GE(top.depth_x100 / 100, 999);
  EXPECT_LT(strength_for_elo(LIMIT_ELO_MAX - 1).depth_x100 / 100, 999);
  const StrengthLevel low = strength_for_elo(0), min = strength_for_elo(LIMIT_ELO_MIN);
  EXPECT_EQ(low.noise, min.noise);
  EXPECT_EQ(low.depth_x100, min.depth_x100);
  EXPECT_EQ(strength_for_elo(99999).depth_x100, top.depth_x100);
}

// "UCI_Elo" applies only with the limit on; "Skill" decides otherwise. A fractional depth
// limit is the lower or the next ply, at about the fraction's share of the searches.
TEST(Settings, EloLimitReplacesSkillOnlyWhenOn) {
  SettingsRequest r;
  r.skill = 10;
  r.limit_elo = 0;
  const SearchSettings skill_only = search_settings(r);
  EXPECT_EQ(skill_only.skill_depth, 2);
  EXPECT_EQ(skill_only.skill_noise, 550);
  r.limit_elo = LIMIT_ELO_MAX;
  EXPECT_EQ(search_settings(r).skill_depth, 999);
  EXPECT_EQ(search_settings(r).skill_noise, 0);

  int elo = LIMIT_ELO_MIN;
  while (elo < LIMIT_ELO_MAX && strength_for_elo(elo).depth_x100 % 100 == 0) elo++;
  ASSERT_LT(elo, LIMIT_ELO_MAX) << "no level with a fractional depth";
  const StrengthLevel l = strength_for_elo(elo);
  r.limit_elo = elo;
  int deeper = 0;
  const int n = 2000;
  for (int i = 0; i < n; i++) {
    r.level_seed = 0x9E3779B97F4A7C15ull * uint64_t(i + 1);
    const SearchSettings s = search_settings(r);
    EXPECT_EQ(s.skill_noise, l.noise);
    ASSERT_TRUE(s.skill_depth == l.depth_x100 / 100 || s.skill_depth == l.depth_x100 / 100 + 1) << s.skill_depth;
    deeper += s.skill_depth > l.depth_x100 / 100;
  }
  EXPECT_NEAR(double(deeper) / n, (l.depth_x100 % 100) / 100.0, 0.05);
}

// A personality's classical evaluation holds for its search only; the option stays as set.
TEST(Settings, ForcedEvaluationAndContemptLastOnlyForTheSearch) {
  const int saved_option = g_eval_options.use_regular_eval;
  g_eval_options.use_regular_eval = 0;
  SettingsRequest r;
  r.personality = PERS_AGGRESSIVE;
  r.side = BLACK;
  apply_search_settings(search_settings(r), 1);
  EXPECT_TRUE(classical_eval_selected());
  const int c = personality_rows[PERS_AGGRESSIVE].contempt;
  EXPECT_EQ(g_contempt[BLACK], make_score(10 * c, 10 * c / 4));
  EXPECT_EQ(g_contempt[WHITE], -g_contempt[BLACK]);
  release_search_settings();
  EXPECT_FALSE(classical_eval_selected());
  EXPECT_EQ(g_eval_options.use_regular_eval, 0);
  apply_search_settings(search_settings(option_defaults()), 0);
  release_search_settings();
  g_eval_options.use_regular_eval = saved_option;
}

// The lazy margin follows the root's evaluation within its range; the evaluation reads it.
TEST(Settings, RootSettingsSetProbeLimitAndLazyMargin) {
  const SearchSettings saved = g_settings;
  const int saved_margin = g_lazy_margin;
  const struct {
    int tb_limit, root_eval, margin;
  } cases[] = {{0, 0, 500}, {5, 349, 500}, {0, -700, 850}, {6, 1050, 1200}, {0, -30000, 1200}};
  for (const auto& c : cases) {
    apply_root_settings(c.tb_limit, c.root_eval);
    EXPECT_EQ(g_settings.tb_probe_limit, c.tb_limit) << c.root_eval;
    EXPECT_EQ(g_settings.lazy_margin, c.margin) << c.root_eval;
    EXPECT_EQ(g_lazy_margin, c.margin) << c.root_eval;
  }
  g_settings = saved;
  g_lazy_margin = saved_margin;
}

}  // namespace
}  // namespace quorix
