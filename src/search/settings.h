// Per-search settings: everything a search and its evaluation read that depends on the
// options and the game rather than on the position searched. Worked out once when a search
// starts (search_settings) and installed before the workers run (apply_search_settings);
// the search reads option values only through them. The option defaults live in the option
// table alone: a request carries whatever the driver read from the options.
#pragma once
#include <cstdint>

namespace quorix {

enum class Armageddon { Off, WhiteMustWin, BlackMustWin };

// What the settings are worked out from: option values and facts about the game.
struct SettingsRequest {
  int personality = 0;           // index of the current personality row
  Armageddon armageddon = Armageddon::Off;
  int dynamism = 0;              // "Dynamism" (the default personality only)
  int contempt = 0;              // "Contempt"
  bool white_contempt = false;   // contempt belongs to White rather than the side to move
  bool classical = false;        // "Use Regular Eval"
  bool mcts = false;             // "Use MCTS"
  bool after_mcts = false;       // the previous search was a Monte-Carlo search
  int skill = 0;                 // live skill level, 0..25
  int limit_elo = 0;             // "UCI_Elo" while "UCI_LimitStrength" is on (0: no limit)
  uint64_t level_seed = 0;       // picks the iteration limit of a fractional-depth level
  int variety = 0;
  bool null_move_pruning = false;
  bool analyse_mode = false;
  int multipv = 0;
  bool use_lmr = false;
  int reduction = 0;             // "Reduction": added to the late-move reduction scale
  int selectivity = 0;           // "Selectivity": scale of the late-move counts
  int minimal_reporting = 0;
  int syzygy_probe_depth = 0;
  bool syzygy_50_move_rule = false;
  int mcts_explore = 0;          // hundredths
  int threads = 1;               // threads of the pool as it is now
  int side = 0;                  // side to move at the root
  bool infinite = false;         // "go infinite": no contempt unless it belongs to White
  int max_depth = 0;
  double target = 0;             // seconds; UNTIMED when the search has no clock
};

struct SearchSettings {
  bool classical = false;        // classical evaluation (option or personality)
  int dynamism = 0;
  int attack_weight[2] = {0, 0};      // by colour
  int draw_score[2] = {0, 0};         // by colour
  int history_prune_threshold = 0;    // quiet moves late in the list with less history are pruned
  int history_offset = 0;             // subtracted from a quiet move's statistics score
  int skill = 0;
  int skill_noise = 0;           // evaluation noise range (0: none)
  int skill_depth = 0;           // iteration limit of the skill level
  int contempt = 0;              // centipawns, for contempt_side
  int contempt_side = 0;
  bool null_pruning = false;
  bool analysis = false;
  int multipv = 0;
  // Option values the search reads as they are.
  bool use_lmr = false;
  int reduction = 0;
  int selectivity = 0;
  int minimal_reporting = 0;
  int syzygy_probe_depth = 0;
  bool syzygy_50_move_rule = false;
  int mcts_explore = 0;
  // Values of the root, set by apply_root_settings.
  int tb_probe_limit = 0;        // pieces; 0 = no probing inside the search
  int lazy_margin = 0;           // of the evaluation's quick material test, centipawns
};

// Strength limit in Elo: the range "UCI_Elo" offers and what a level plays with.
constexpr int LIMIT_ELO_MIN = 1350;
constexpr int LIMIT_ELO_MAX = 2550;  // full strength, no limit

struct StrengthLevel {
  int noise = 0;          // evaluation noise range, as the skill levels use it
  int depth_x100 = 99900; // iteration limit in hundredths of a ply (fractions are dithered)
};

// The level of an Elo figure (clamped to the range), interpolated in the calibrated table.
StrengthLevel strength_for_elo(int elo);

// The settings of the search that runs (or ran last).
extern SearchSettings g_settings;

SearchSettings search_settings(const SettingsRequest& r);

// Makes s the running search's settings: writes the search switches and the evaluation's
// per-search values (noise seeded with noise_seed). Only while no search thread runs.
void apply_search_settings(const SearchSettings& s, uint64_t noise_seed);

// Evaluation contempt of c centipawns for g_settings.contempt_side (the other colour gets
// the negation); dynamic contempt calls it between iterations.
void apply_contempt(int c);

// The values that depend on the root, known once the settings are installed and the root
// moves chosen: the tablebase probe limit inside the search (0 when the root's moves came
// from the tablebases) and the evaluation's lazy margin from the root's evaluation.
// Only while no search thread runs.
void apply_root_settings(int tb_probe_limit, int root_eval);

// Ends the running search's settings: the evaluation follows the options again.
void release_search_settings();

}  // namespace quorix
