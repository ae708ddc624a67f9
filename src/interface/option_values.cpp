/*
 * Gives the engine's option values their storage. Plain variables start zero or empty at load and
 * hold real defaults once options_register has run, so code that runs earlier must not rely on
 * them. The reference entries own nothing: a write through one lands directly in the evaluation's
 * or move-text code's variable, so no copy has to be kept in step.
 */
#include "interface/options.h"

#include "board/movetext.h"
#include "eval/eval_options.h"

namespace quorix::opt {

// Every value gets its default from options_register (the option table), before use.
int numa_offset;
int threads;
int ponder;
int hash_mb;
int table_memory;
int multipv;
int own_book;
std::string book_file;
int book_moves;
int best_book_line;
std::string log_file;
std::string hash_file_name;
int& chess960 = g_chess960_text;  // owned by the move-text code
int analyse_mode;
int show_wdl;
int use_lmr;
int null_move_pruning;
int minimal_reporting;
int overhead_ms;
int time_usage;
int use_syzygy;
std::string syzygy_path;
int syzygy_probe_depth;
int syzygy_probe_limit;
int syzygy_50_move_rule;
int smart_syzygy;
int& king_safety = g_eval_options.king_safety;
int selectivity;
int reduction;
int dynamism;
int contempt;
int white_contempt;
int& nnue_scale = g_eval_options.nnue_scale;
int& use_regular_eval = g_eval_options.use_regular_eval;
int mcts_hash;
int use_mcts;
int mcts_explore;
std::string weights_file;
std::string& personality = g_eval_options.personality;
std::string armageddon;
int variety;
int skill;
int auto_skill;
int limit_strength;
int uci_elo;

}  // namespace quorix::opt
