/*
 * Brings the engine to a usable state once per process and runs the command-line tools. Options
 * are registered first, because the table sizes, thread count and tablebase path used afterwards
 * are read from them. The search is then connected to the reports, polling and book through
 * function pointers, and the network is loaded last. Resources that need freeing register a
 * shutdown hook along the way.
 */
#include "interface/startup.h"

#include <cstdio>
#include <cstring>

#include "board/attacks.h"
#include "board/material.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "interface/bench.h"
#include "interface/driver.h"
#include "interface/option_hooks.h"
#include "interface/option_table.h"
#include "interface/options.h"
#include "interface/tools.h"
#include "interface/uci.h"
#include "interface/report.h"
#include "interface/root_hooks.h"
#include "search/history.h"
#include "search/hooks.h"
#include "search/mcts.h"
#include "search/thread.h"
#include "search/threads.h"
#include "xnnue/network.h"
#include "search/tt.h"

namespace quorix {

void engine_startup() {
  // The flag is set before the work, so a repeated call returns at once and hooks are not
  // registered twice.
  static bool done = false;
  if (done) return;
  done = true;
  // Unbuffered output lets a program reading the pipe see each line without delay.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::fflush(nullptr);
  init_start_time();
  reseed_random();
  options_register();  // every option value has its default from here on
  mcts_table_resize(opt::mcts_hash);
  add_shutdown_hook(mcts_pool_free);
  g_search_hooks.pv = report_pv;
  g_search_hooks.multipv = report_multipv;
  g_search_hooks.currmove = report_currmove;
  g_search_hooks.poll = poll_check;
  g_search_hooks.iteration_start = report_iteration_start;
  g_search_hooks.book_move = book_probe_root;
  threads_configure(opt::table_memory, opt::numa_offset);
  threads_resize(opt::threads);
  std::printf("Quorix %s by the Quorix developers\n", "");
  std::printf("using hardware POPCNT\n");
  book_reopen();
  init_attack_tables();
  init_material_signatures();
  apply_eval_settings();
  init_history_bonus();
  install_option_settings();
  tablebase_reinit(opt::syzygy_path);
  // With size 0 no table is allocated here and no release hook is added.
  if (opt::hash_mb > 0) {
    tt_resize(opt::hash_mb);
    add_shutdown_hook(tt_free);
  }
  xnnue::load_embedded_network();
  add_shutdown_hook(xnnue::release_network);
}

// Names are matched exactly. True means a tool ran, even if it failed; its result is in exit_code,
// which is 0 when no tool matched.
bool run_tool(int argc, char** argv, int& exit_code) {
  exit_code = 0;
  if (argc > 1 && std::strcmp(argv[1], "bench") == 0) {
    exit_code = run_bench(argc, argv);
    return true;
  }
  // Network tools: no protocol loop; the caller's shutdown releases the network.
  if (argc > 1 && std::strcmp(argv[1], "nneval") == 0) {
    exit_code = run_nneval(argc, argv);
    return true;
  }
  if (argc > 1 && std::strcmp(argv[1], "nntest") == 0) {
    exit_code = run_nntest();
    return true;
  }
  if (argc > 1 && std::strcmp(argv[1], "nndebug") == 0) {
    exit_code = run_nndebug();
    return true;
  }
  return false;
}

}  // namespace quorix
