// The option table: the engine options, the "uci" listing and "setoption".
#include "interface/option_table.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "eval/evaluate.h"
#include "eval/hash_tables.h"
#include "interface/book.h"
#include "interface/option_hooks.h"
#include "interface/options.h"
#include "interface/uci.h"
#include "search/history.h"
#include "search/settings.h"
#include "search/thread.h"
#include "search/threads.h"
#include "search/tt.h"
#include "xnnue/network.h"

namespace quorix {

// Holds the engine options in a table whose names compare without regard to case; apart from
// buttons, an entry points at the opt variable with its live value. options_register fills the
// table and options_print lists it. setoption_command parses a line, then applies the value,
// refuses it or queues it while a search runs, and apply_deferred_options replays that queue.
// After apply_value, after_option_change has to run so that evaluation, hash table and threads
// follow the new values; setoption_command does not call it but reports the change in its result.
bool OptionNameLess::operator()(const std::string& a, const std::string& b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    // The cast to unsigned char comes first because tolower is undefined for negative char values
    // other than EOF.
    unsigned char x = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i])));
    unsigned char y = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(b[i])));
    if (x != y) return x < y;
  }
  // With a common prefix the shorter name sorts first, so "Hash" precedes "Hash File Name". Names
  // of equal length compare as neither less, which makes "hash" and "Hash" the same key.
  return a.size() < b.size();
}

namespace {

OptionTable table;
// Counts registrations. The table itself is ordered by name, so this number is what lets
// options_print restore the order of registration.
uint64_t next_index = 0;
// Changes that arrived during a search (name, value text), applied when it ends.
std::vector<std::pair<std::string, std::string>> deferred_changes;

// Clamps while the value is still 64 bits wide: 5000000000 with a maximum of 65536 gives 65536,
// where narrowing first would give an unrelated number.
int clamp_int(int64_t v, int lo, int hi) { return int(v < lo ? lo : v > hi ? hi : v); }

// fmt must contain exactly one %s. The flush makes the notice reach the GUI at once even when
// stdout is a pipe.
void flush_info(const char* fmt, const char* text) {
  std::printf(fmt, text);
  std::fflush(stdout);
}

// ---- change callbacks ----

void on_hash(int64_t v, const std::string&) {
  opt::hash_mb = clamp_int(v, 1, 65536);
  tt_option_hash(opt::hash_mb);
}

void on_clear_hash(int64_t, const std::string&) { tt_option_clear(); }

// The name is stored before the reopen because book_reopen takes no argument and works from the
// option.
void on_book_file(int64_t, const std::string& text) {
  opt::book_file = text;
  flush_info("info string Book file is %s\n", text.c_str());
  book_reopen();
  book_print_notice();
}

// "<empty>" is how value_text shows an empty string, so it is turned back into one here. The old
// log is closed in either case, and an empty name leaves logging off.
void on_log_file(int64_t, const std::string& text) {
  opt::log_file = text == "<empty>" ? std::string() : text;
  log_close();
  if (!opt::log_file.empty()) {
    flush_info("info string Log file is %s\n", opt::log_file.c_str());
    log_open(opt::log_file);
  }
}

// Uses the name set earlier through "Hash File Name"; the button itself carries no value.
void on_save_hash(int64_t, const std::string&) { tt_save_file(opt::hash_file_name); }

// The flag makes the next go_command call tt_remember_root for its root before it searches.
void on_load_hash(int64_t, const std::string&) {
  tt_load_file(opt::hash_file_name);
  hash_loaded_flag = true;
}

// The notice gives the reach that applies in practice, the smaller of the limit and the largest
// table found: a limit of 6 with files up to 5 pieces prints 5. choose_root_moves takes the same
// minimum.
void on_probe_limit(int64_t v, const std::string&) {
  opt::syzygy_probe_limit = clamp_int(v, 0, 7);
  std::printf("info string Probing tablebases up to %d-man.\n",
              std::min(opt::syzygy_probe_limit, tablebase_largest()));
  std::fflush(stdout);
}

// The limit callback runs again with the unchanged limit, after the re-initialisation, because the
// new path may change the largest table found and so the printed reach.
void on_syzygy_path(int64_t, const std::string& text) {
  opt::syzygy_path = text;
  tablebase_reinit(text);
  on_probe_limit(opt::syzygy_probe_limit, std::string());
}

void on_mcts_hash(int64_t v, const std::string&) {
  opt::mcts_hash = clamp_int(v, 128, 32768);
  mcts_table_resize(opt::mcts_hash);
  std::printf("info string MCTS Hash table size is now %d meg\n", opt::mcts_hash);
  std::fflush(stdout);
}

void on_weights_file(int64_t, const std::string& text) {
  opt::weights_file = text;
  // Read before loading, since the load may change it and the comparison below needs the old
  // state.
  const bool flip_before = xnnue::g_flip;
  xnnue::load_network_file(text);
  // Piece codes of the current game formed under the other square transform are rebuilt
  // (this also marks their accumulators as not computed).
  if (xnnue::g_flip != flip_before)
    for (int i = 0; i <= game_length && i < GAME_HISTORY_SIZE; i++) build_piece_state(game_history[i]);
}

// ---- registration ----

EngineOption& add(const std::string& name, const char* type, void* value, OptionChange cb) {
  EngineOption o;
  // Taken at registration, so a name registered again moves to the end of the listing.
  o.option_index = next_index++;
  o.type = type;
  o.value = value;
  o.on_change = cb;
  return table.insert_or_assign(name, std::move(o)).first->second;
}

// Writes the default straight into the variable without running the callback, so registering
// "Hash" at 256 allocates nothing. The bounds serve the listing and the plain store in
// apply_value; a callback has to clamp for itself.
void reg_spin(const char* name, int* var, int def, int lo, int hi, OptionChange cb = nullptr) {
  *var = def;
  EngineOption& o = add(name, "spin", var, cb);
  o.min = lo;
  o.max = hi;
}
// Checks are kept as an int of 0 or 1, which value_text and apply_value rely on when they cast the
// pointer.
void reg_check(const char* name, int* var, int def) {
  *var = def;
  add(name, "check", var, nullptr);
}
void reg_string(const char* name, std::string* var, const char* def, OptionChange cb = nullptr) {
  *var = def;
  add(name, "string", var, cb);
}
// A button has no variable, so its value pointer is null and must not be dereferenced.
void reg_button(const char* name, OptionChange cb) { add(name, "button", nullptr, cb); }
void reg_combo(const char* name, std::string* var, const char* def, std::vector<std::string> vars) {
  EngineOption& o = add(name, "combo", var, nullptr);
  // A default outside the list is replaced by the first choice, so the variable starts with a
  // value that apply_value would also accept; an empty list gives "<invalid>".
  if (std::find(vars.begin(), vars.end(), def) != vars.end())
    *var = def;
  else
    *var = vars.empty() ? "<invalid>" : vars[0];
  o.vars = std::move(vars);
}

// Gives the value as the protocol spells it. setoption_command compares this text with the
// incoming one to detect a change, so the spelling here decides what counts as unchanged.
std::string value_text(const EngineOption& o) {
  if (o.type == "spin") return std::to_string(*static_cast<int*>(o.value));
  if (o.type == "check") return *static_cast<int*>(o.value) ? "true" : "false";
  if (o.type == "string") {
    const std::string& s = *static_cast<std::string*>(o.value);
    return s.empty() ? "<empty>" : s;
  }
  if (o.type == "combo") return *static_cast<std::string*>(o.value);
  return "<none>";
}

// Options whose action must not run while the search threads use the tables they touch.
bool blocked_during_search(const std::string& name) {
  // These are refused outright during a search, while other options are queued. The names must
  // match the registered ones apart from case.
  static const char* const names[] = {"Hash", "Clear Hash", "Save Hash to File", "Load Hash from File",
                                      "MCTS Hash", "WeightsFile", "SyzygyPath"};
  for (const char* n : names)
    if (strcasecmp(n, name.c_str()) == 0) return true;
  return false;
}

// Options after which the table is kept even when a search used it.
bool keeps_table(const std::string& name) {
  // Without this list, after_option_change could re-initialise the table right after "Load Hash
  // from File" had filled it.
  static const char* const names[] = {"Hash File Name", "Save Hash to File", "Load Hash from File"};
  for (const char* n : names)
    if (strcasecmp(n, name.c_str()) == 0) return true;
  return false;
}

// An option with a callback is not stored here: the callback gets the unclamped number or the raw
// text and must store it itself.
void apply_value(EngineOption& o, const std::string& text) {
  if (o.type == "button") {
    if (o.on_change) o.on_change(0, text);
  } else if (o.type == "check") {
    // Anything but "true" or "false" is read as a number: "2" turns the option on, while "on" has
    // no digits, reads as 0 and turns it off.
    int64_t v = strcasecmp(text.c_str(), "true") == 0    ? 1
                : strcasecmp(text.c_str(), "false") == 0 ? 0
                                                         : std::strtol(text.c_str(), nullptr, 10) != 0;
    if (o.on_change)
      o.on_change(v, text);
    else
      *static_cast<int*>(o.value) = int(v);
  } else if (o.type == "spin") {
    // Text without digits reads as 0 and is then clamped, so "abc" for "Threads" ends up as 1.
    int64_t v = std::strtol(text.c_str(), nullptr, 10);
    if (o.on_change)
      o.on_change(v, text);
    else
      *static_cast<int*>(o.value) = clamp_int(v, o.min, o.max);
  } else if (o.type == "string") {
    if (o.on_change)
      o.on_change(0, text);
    else
      *static_cast<std::string*>(o.value) = text;
  } else if (o.type == "combo") {
    // Unlike option names, combo values must match exactly: "aggressive" is not "Aggressive" and
    // leaves the value as it was.
    if (std::find(o.vars.begin(), o.vars.end(), text) == o.vars.end()) return;
    if (o.on_change)
      o.on_change(0, text);
    else
      *static_cast<std::string*>(o.value) = text;
  }
}

}  // namespace

const OptionTable& option_table() { return table; }

// Starts from an empty table and puts every variable back to its default, so a second call
// discards earlier settings. The order of the calls is the order of the "uci" listing.
void options_register() {
  table.clear();
  next_index = 0;
  reg_spin("NUMA Offset", &opt::numa_offset, 0, -1, 32);
  // Has no callback: the pool is resized later, by after_option_change or by prepare_tables at the
  // start of the next search.
  reg_spin("Threads", &opt::threads, 1, 1, 128);
  reg_check("Ponder", &opt::ponder, 1);
  reg_spin("Hash", &opt::hash_mb, 256, 1, 65536, on_hash);
  reg_button("Clear Hash", on_clear_hash);
  // Also limited by "Hash", which after_option_change enforces.
  reg_spin("Table Memory", &opt::table_memory, 64, 1, 1024);
  reg_spin("MultiPV", &opt::multipv, 1, 1, 218);
  reg_check("OwnBook", &opt::own_book, 1);
  reg_string("Book File", &opt::book_file, "vantel.bin", on_book_file);
  reg_spin("Book Moves", &opt::book_moves, 1000, 0, 1000);
  reg_check("Best Book Line", &opt::best_book_line, 0);
  reg_string("Log File", &opt::log_file, "", on_log_file);
  reg_string("Hash File Name", &opt::hash_file_name, "");
  reg_button("Save Hash to File", on_save_hash);
  reg_button("Load Hash from File", on_load_hash);
  reg_check("UCI_Chess960", &opt::chess960, 0);
  reg_check("UCI_AnalyseMode", &opt::analyse_mode, 0);
  reg_check("UCI_ShowWDL", &opt::show_wdl, 0);
  reg_check("Use LMR", &opt::use_lmr, 1);
  reg_check("Null Move Pruning", &opt::null_move_pruning, 1);
  reg_spin("Minimal Reporting", &opt::minimal_reporting, 0, 0, 200);
  reg_spin("Overhead ms", &opt::overhead_ms, 50, 0, 10000);
  reg_spin("Time Usage", &opt::time_usage, 0, -90, 90);
  reg_check("Use Syzygy", &opt::use_syzygy, 1);
  reg_string("SyzygyPath", &opt::syzygy_path, "", on_syzygy_path);
  reg_spin("Syzygy Probe Depth", &opt::syzygy_probe_depth, 1, 0, 99);
  reg_spin("Syzygy Probe Limit", &opt::syzygy_probe_limit, 6, 0, 7, on_probe_limit);
  reg_check("Syzygy 50 Move Rule", &opt::syzygy_50_move_rule, 1);
  reg_check("Smart Syzygy", &opt::smart_syzygy, 0);
  reg_spin("King Safety", &opt::king_safety, 83, 0, 200);
  reg_spin("Selectivity", &opt::selectivity, 150, 10, 250);
  reg_spin("Reduction", &opt::reduction, -35, -500, 50);
  reg_spin("Dynamism", &opt::dynamism, 100, 0, 400);
  reg_spin("Contempt", &opt::contempt, 8, -250, 250);
  reg_check("White Contempt", &opt::white_contempt, 0);
  reg_spin("NNUE_Scale", &opt::nnue_scale, 65, 10, 500);
  reg_check("Use Regular Eval", &opt::use_regular_eval, 0);
  reg_spin("MCTS Hash", &opt::mcts_hash, 128, 128, 32768, on_mcts_hash);
  reg_check("Use MCTS", &opt::use_mcts, 0);
  reg_spin("MCTS Explore", &opt::mcts_explore, 35, 1, 500);
  reg_string("WeightsFile", &opt::weights_file, "", on_weights_file);
  reg_combo("Personality", &opt::personality, "Default",
            {"Default", "Aggressive", "Defensive", "Active", "Positional", "Endgame", "Beginner", "Human"});
  reg_combo("Armageddon", &opt::armageddon, "Off", {"Off", "White Must Win", "Black Must Win"});
  reg_spin("Variety", &opt::variety, 0, 0, 100);
  reg_spin("Skill", &opt::skill, 25, 0, 25);
  reg_check("Auto Skill", &opt::auto_skill, 0);
  reg_check("UCI_LimitStrength", &opt::limit_strength, 0);
  // settings_request passes this on only while "UCI_LimitStrength" is set, and 0 otherwise.
  reg_spin("UCI_Elo", &opt::uci_elo, LIMIT_ELO_MAX, LIMIT_ELO_MIN, LIMIT_ELO_MAX);
}

// For "Threads" at start-up this gives "type spin default 1 min 1 max 128". The number after
// "default" is read from the live variable.
std::string option_description(const EngineOption& o) {
  std::string d = "type " + o.type;
  if (o.type == "button") return d;
  d += " default " + value_text(o);
  if (o.type == "spin") d += " min " + std::to_string(o.min) + " max " + std::to_string(o.max);
  if (o.type == "combo")
    for (const std::string& v : o.vars) d += " var " + v;
  return d;
}

void options_print() {
  // Sorts pointers into the table rather than copies; they are valid here because nothing changes
  // the table meanwhile.
  std::vector<std::pair<const std::string*, const EngineOption*>> order;
  for (const auto& [name, o] : table) order.emplace_back(&name, &o);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.second->option_index < b.second->option_index; });
  for (const auto& [name, o] : order) std::printf("option name %s %s\n", name->c_str(), option_description(*o).c_str());
}

// The result tells three cases apart: found is false for an unknown name, found without changed
// means the value was equal, refused or queued, and changed means it was handed to apply_value
// now.
SetOptionResult setoption_command(const std::vector<std::string>& tok, const std::string& raw) {
  SetOptionResult r;
  enum { NONE, NAME, VALUE } state = NONE;
  bool have_value = false;
  for (size_t i = 1; i < tok.size(); i++) {
    // Reached only if a token follows "value", so a line that ends in the keyword leaves the value
    // empty.
    if (state == VALUE) {
      have_value = true;
      break;
    }
    if (tok[i] == "name") {
      state = NAME;
    } else if (tok[i] == "value") {
      state = VALUE;
    } else if (state == NAME) {
      // Words of a name are joined by one blank however they were spaced, which lets "Clear
      // Hash" match "Clear Hash".
      if (!r.name.empty()) r.name += ' ';
      r.name += tok[i];
    }
  }
  std::string value;
  if (have_value) {
    // The text after the first "value" keyword, blanks inside and at the end kept.
    size_t p = raw.find("value ");
    size_t t = raw.find("value\t");
    // Picks the earlier of the two spellings, with npos meaning that one is absent.
    if (p == std::string::npos || (t != std::string::npos && t < p)) p = t;
    // Skips the five letters and one separator: in "setoption name Hash value 512" the keyword
    // starts at 20 and the text at 26. Further blanks before the value are kept.
    if (p != std::string::npos) value = raw.substr(p + 6);
  }
  auto it = table.find(r.name);
  if (it == table.end()) {
    flush_info("info string %s not recognized\n", r.name.c_str());
    return r;
  }
  r.found = true;
  EngineOption& o = it->second;
  // Sending the current value again must not trigger costly work such as a new hash table. Buttons
  // are exempt because they have no value to compare.
  if (o.type != "button" && value_text(o) == value) return r;
  if (searching && blocked_during_search(it->first)) {
    flush_info("info string %s cannot be changed during a search\n", it->first.c_str());
    return r;
  }
  // Replaces the typed spelling with the registered one for the caller.
  r.name = it->first;
  if (searching) {
    // The running search keeps the values it started with.
    deferred_changes.emplace_back(it->first, value);
    return r;
  }
  r.changed = true;
  apply_value(o, value);
  return r;
}

void apply_deferred_options() {
  std::vector<std::pair<std::string, std::string>> changes;
  // Emptying the shared queue first means that nothing done by the callbacks can disturb this loop
  // or replay an entry twice.
  changes.swap(deferred_changes);
  for (const auto& [name, value] : changes) {
    auto it = table.find(name);
    if (it == table.end()) continue;
    EngineOption& o = it->second;
    // Compared again because an earlier entry may have set it already: with "Threads" queued twice
    // as 4, the second is skipped. Entries run in order of arrival, so the last value wins.
    if (o.type != "button" && value_text(o) == value) continue;
    apply_value(o, value);
    // Has to be called with searching back at 0, or the table and thread steps inside are skipped.
    after_option_change(name);
  }
}

void after_option_change(const std::string& name) {
  apply_eval_settings();
  init_history_bonus();
  if (!searching && !keeps_table(name)) tt_reinit_if_used();
  // Caps the thread tables' memory at the hash size: "Hash" 16 with "Table Memory" 64 lowers the
  // latter to 16. This must precede threads_configure and the comparison below, which use the
  // result.
  if (opt::table_memory > opt::hash_mb) opt::table_memory = opt::hash_mb;
  // The pool is not rebuilt under running threads; a differing thread count is picked up by
  // prepare_tables in the next search.
  if (searching) return;
  threads_configure(opt::table_memory, opt::numa_offset);
  if (opt::threads != g_thread_count || opt::table_memory != g_tables_memory_mb) {
    // Remembered because a resize can be due to memory alone, and the notice is meant only for a
    // changed thread count.
    const int before = g_thread_count;
    // The game's records carry no thread tables: every search and perft attaches its own.
    threads_resize(opt::threads);
    if (g_thread_count != before) {
      std::printf("info string Threads now set to %d\n", g_thread_count);
      std::fflush(stdout);
    }
  }
}

}  // namespace quorix
