// Option table: the "uci" listing, "setoption" parsing and the follow-up after a change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "eval/hash_tables.h"
#include "interface/commands.h"
#include "interface/driver.h"
#include "interface/option_table.h"
#include "interface/options.h"
#include "interface/uci.h"
#include "search/settings.h"
#include "search/thread.h"
#include "search/tt.h"

namespace quorix {
namespace {

// Runs one command inside the test process and returns what it printed on standard output.
// Options, hash table and threads therefore keep their state from one call to the next. The raw
// line is passed beside the tokens, as some values must keep their exact blanks.
std::string run(const std::string& line) {
  ::testing::internal::CaptureStdout();
  dispatch_command(split_tokens(line), line);
  return ::testing::internal::GetCapturedStdout();
}

// Returns the whole file as it is on disk at this moment, or an empty string if it cannot be
// opened.
std::string file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The options, the hash table and the search flag are globals, so this fixture sets them up before
// each test and puts them back afterwards. Tests start with a 1 MB hash, and several expected
// messages and sizes depend on that figure.
class OptionsTest : public ::testing::Test {
 protected:
  // Registration has to come first, because the Hash command looks its option up in the table.
  void SetUp() override {
    options_register();
    run("setoption name Hash value 1");
  }
  void TearDown() override {
    // A test may have set this flag by hand; if it stayed at 1, later option changes would be held
    // back or refused.
    searching = 0;
    log_close();
    options_register();
    // Drops the recorded size before the resize, so that 256 is not taken for the size already in
    // place.
    g_tt.current_mb = TT_SIZE_NONE;
    tt_resize(256);
    after_option_change("");
  }
};

// The exact text between the id lines and "uciok", in registration order. A new option, or a
// changed default or range, must be entered here at the same place, and a new one also changes the
// count of 48 checked below. The Personality entry spans two literals but is one line of output.
// Empty strings are listed as <empty>, and buttons have no default.
const char* const kListing =
    "option name NUMA Offset type spin default 0 min -1 max 32\n"
    "option name Threads type spin default 1 min 1 max 128\n"
    "option name Ponder type check default true\n"
    "option name Hash type spin default 256 min 1 max 65536\n"
    "option name Clear Hash type button\n"
    "option name Table Memory type spin default 64 min 1 max 1024\n"
    "option name MultiPV type spin default 1 min 1 max 218\n"
    "option name OwnBook type check default true\n"
    "option name Book File type string default vantel.bin\n"
    "option name Book Moves type spin default 1000 min 0 max 1000\n"
    "option name Best Book Line type check default false\n"
    "option name Log File type string default <empty>\n"
    "option name Hash File Name type string default <empty>\n"
    "option name Save Hash to File type button\n"
    "option name Load Hash from File type button\n"
    "option name UCI_Chess960 type check default false\n"
    "option name UCI_AnalyseMode type check default false\n"
    "option name UCI_ShowWDL type check default false\n"
    "option name Use LMR type check default true\n"
    "option name Null Move Pruning type check default true\n"
    "option name Minimal Reporting type spin default 0 min 0 max 200\n"
    "option name Overhead ms type spin default 50 min 0 max 10000\n"
    "option name Time Usage type spin default 0 min -90 max 90\n"
    "option name Use Syzygy type check default true\n"
    "option name SyzygyPath type string default <empty>\n"
    "option name Syzygy Probe Depth type spin default 1 min 0 max 99\n"
    "option name Syzygy Probe Limit type spin default 6 min 0 max 7\n"
    "option name Syzygy 50 Move Rule type check default true\n"
    "option name Smart Syzygy type check default false\n"
    "option name King Safety type spin default 83 min 0 max 200\n"
    "option name Selectivity type spin default 150 min 10 max 250\n"
    "option name Reduction type spin default -35 min -500 max 50\n"
    "option name Dynamism type spin default 100 min 0 max 400\n"
    "option name Contempt type spin default 8 min -250 max 250\n"
    "option name White Contempt type check default false\n"
    "option name NNUE_Scale type spin default 65 min 10 max 500\n"
    "option name Use Regular Eval type check default false\n"
    "option name MCTS Hash type spin default 128 min 128 max 32768\n"
    "option name Use MCTS type check default false\n"
    "option name MCTS Explore type spin default 35 min 1 max 500\n"
    "option name WeightsFile type string default <empty>\n"
    "option name Personality type combo default Default var Default var Aggressive var Defensive var Active "
    "var Positional var Endgame var Beginner var Human\n"
    "option name Armageddon type combo default Off var Off var White Must Win var Black Must Win\n"
    "option name Variety type spin default 0 min 0 max 100\n"
    "option name Skill type spin default 25 min 0 max 25\n"
    "option name Auto Skill type check default false\n"
    "option name UCI_LimitStrength type check default false\n"
    "option name UCI_Elo type spin default 2550 min 1350 max 2550\n";

// Does not use the fixture, so it registers the options itself.
TEST(OptionListing, UciListsAllOptionsInRegistrationOrder) {
  options_register();
  const int hash = opt::hash_mb;
  // The listing prints the current value as the default, so the variable is set to 256 to match
  // kListing. Writing it directly leaves the hash table at its size, and the old value goes back
  // right after the listing.
  opt::hash_mb = 256;
  std::string out = run("uci");
  opt::hash_mb = hash;
  EXPECT_EQ(option_table().size(), 48u);
  size_t a = out.find("option name");
  size_t b = out.find("uciok\n");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  // The cut runs from the first option line up to "uciok", so a stray message between the two
  // would fail the comparison as well.
  EXPECT_EQ(out.substr(a, b - a), kListing);
  EXPECT_EQ(out.rfind("id name ", 0), 0u);
}

TEST_F(OptionsTest, ListingShowsTheCurrentValue) {
  // The "default" field of the listing carries the value in force: 4 here instead of 1, and 1 for
  // Hash because of SetUp.
  run("setoption name MultiPV value 4");
  run("setoption name Armageddon value Black Must Win");
  std::string out = run("uci");
  EXPECT_NE(out.find("option name MultiPV type spin default 4 min 1 max 218\n"), std::string::npos);
  EXPECT_NE(out.find("option name Armageddon type combo default Black Must Win var Off"), std::string::npos);
  EXPECT_NE(out.find("option name Hash type spin default 1 min 1 max 65536\n"), std::string::npos);
}

// The rows build on each other's state. MultiPV goes to 7, then 999 is clamped to 218, then "abc"
// gives 1 and not the previous 218. Option names match in any case, but combo values do not:
// "aggressive" leaves Default in place.
TEST_F(OptionsTest, ValueParsingAndClamping) {
  struct Case {
    const char* line;
    // The complete standard output expected; an empty string means the command must stay silent.
    const char* out;
    // Reads the live globals, so it has to be called after the command has run. For Hash 3 it
    // expects the option to be 3 while the table takes 2 MB.
    std::function<bool()> check;
  } cases[] = {
      {"setoption name multipv value 7", "", [] { return opt::multipv == 7; }},
      {"setoption name MULTIPV value 999", "", [] { return opt::multipv == 218; }},
      {"setoption name MultiPV value abc", "", [] { return opt::multipv == 1; }},
      {"setoption name Time Usage value -200", "", [] { return opt::time_usage == -90; }},
      {"setoption name Ponder value FALSE", "", [] { return opt::ponder == 0; }},
      {"setoption name Ponder value 5", "", [] { return opt::ponder == 1; }},
      {"setoption name Ponder value 0", "", [] { return opt::ponder == 0; }},
      {"setoption name Personality value aggressive", "", [] { return opt::personality == "Default"; }},
      {"setoption name Personality value Aggressive", "", [] { return opt::personality == "Aggressive"; }},
      {"setoption name Armageddon value White Must Win", "", [] { return opt::armageddon == "White Must Win"; }},
      {"setoption name Armageddon value White  Must Win", "", [] { return opt::armageddon == "White Must Win"; }},
      {"setoption name Book File value my  book.bin  ",
       "info string Book file is my  book.bin  \ninfo string failed to open my  book.bin  \n",
       [] { return opt::book_file == "my  book.bin  "; }},
      {"setoption junk name Hash File Name value  /tmp/a b", "", [] { return opt::hash_file_name == " /tmp/a b"; }},
      {"setoption name Hash File Name value", "", [] { return opt::hash_file_name.empty(); }},
      {"setoption name Syzygy Probe Limit value 9", "info string Probing tablebases up to 0-man.\n",
       [] { return opt::syzygy_probe_limit == 7; }},
      {"setoption name SyzygyPath value /no/tb",
       "info string Found 0 WDL and 0 DTZ tablebase files (up to 0-man).\n"
       "info string Probing tablebases up to 0-man.\n",
       [] { return opt::syzygy_path == "/no/tb"; }},
      {"setoption name MCTS Hash value 256", "info string MCTS Hash table size is now 256 meg\n",
       [] { return opt::mcts_hash == 256; }},
      {"setoption name UCI_Elo value 900", "", [] { return opt::uci_elo == 1350; }},
      {"setoption name uci_limitstrength value true", "", [] { return opt::limit_strength == 1; }},
      {"setoption name Foo Bar value 3", "info string Foo Bar not recognized\n", [] { return true; }},
      {"setoption name Threads", "", [] { return opt::threads == 1; }},
      {"setoption name Hash value 3", "info string Hash table size is now 3 meg\n",
       [] { return opt::hash_mb == 3 && g_tt.byte_size == (2u << 20); }},
  };
  for (const Case& c : cases) {
    // The output is compared first because this call is also what makes the change that check()
    // looks at.
    EXPECT_EQ(run(c.line), c.out) << c.line;
    EXPECT_TRUE(c.check()) << c.line;
  }
}

// The search reads the options through its settings: each option the search uses reaches
// its field, from the default on.
TEST_F(OptionsTest, SearchSettingsCarryTheOptionValues) {
  // g_settings holds the search's own values, filled from the options by this call. The test
  // repeats it after each command before it looks at a field.
  install_option_settings();
  EXPECT_TRUE(g_settings.use_lmr && g_settings.null_pruning && g_settings.syzygy_50_move_rule);
  // Compared with the option variable and not a number, so a new default needs no change here.
  EXPECT_EQ(g_settings.reduction, opt::reduction);
  EXPECT_EQ(g_settings.multipv, 1);
  EXPECT_EQ(g_settings.contempt, opt::contempt);
  struct Case {
    const char* line;
    std::function<bool()> check;
  } cases[] = {
      {"setoption name Use LMR value false", [] { return !g_settings.use_lmr; }},
      {"setoption name Reduction value -120", [] { return g_settings.reduction == -120; }},
      {"setoption name Selectivity value 90", [] { return g_settings.selectivity == 90; }},
      {"setoption name Minimal Reporting value 7", [] { return g_settings.minimal_reporting == 7; }},
      {"setoption name Syzygy Probe Depth value 12", [] { return g_settings.syzygy_probe_depth == 12; }},
      {"setoption name Syzygy 50 Move Rule value false", [] { return !g_settings.syzygy_50_move_rule; }},
      {"setoption name MCTS Explore value 80", [] { return g_settings.mcts_explore == 80; }},
      {"setoption name MultiPV value 4", [] { return g_settings.multipv == 4; }},
      {"setoption name Null Move Pruning value false", [] { return !g_settings.null_pruning; }},
      {"setoption name UCI_AnalyseMode value true", [] { return g_settings.analysis; }},
      {"setoption name Contempt value 30", [] { return g_settings.contempt == 30; }},
  };
  // Changes pile up from row to row; each check looks only at the field its own command sets.
  for (const Case& c : cases) {
    run(c.line);
    install_option_settings();
    EXPECT_TRUE(c.check()) << c.line;
  }
  // TearDown registers the options again but does not itself call install_option_settings, so both
  // steps are done here to keep the last row's values out of later searches.
  options_register();
  install_option_settings();
}

TEST_F(OptionsTest, UnchangedValueDoesNothing) {
  // Changed values re-initialise the table once a search used it; unchanged ones do not.
  tt_store(0x1234500000007ull, 5, 10, TT_EXACT, 0, 0, 0, false);
  // No search runs in this test, so the flag that a search would leave is set by hand. Without it
  // a changed value would have no reason to clear the table.
  g_tt.table_used = true;
  // Kept to show that the repeated Hash value does not allocate the table anew; the probe then
  // shows that the entry survived too.
  TTCluster* table = g_tt.clusters;
  EXPECT_EQ(run("setoption name Hash value 1"), "");
  EXPECT_EQ(run("setoption name MultiPV value 1"), "");
  // The log file name is already empty, so <empty> counts as unchanged.
  EXPECT_EQ(run("setoption name Log File value <empty>"), "");
  EXPECT_EQ(g_tt.clusters, table);
  EXPECT_NE(tt_probe(0x1234500000007ull), nullptr);
  // Naming the hash file keeps the table so that it can still be saved.
  run("setoption name Hash File Name value x.bin");
  EXPECT_NE(tt_probe(0x1234500000007ull), nullptr);
  // A real change from 1 to 2: the stored entry goes and the flag drops back to false.
  run("setoption name MultiPV value 2");
  EXPECT_EQ(tt_probe(0x1234500000007ull), nullptr);
  EXPECT_FALSE(g_tt.table_used);
}

TEST_F(OptionsTest, HashSameSizeClearsSilentlyAndClearHashReports) {
  tt_store(0x1234500000007ull, 5, 10, TT_EXACT, 0, 0, 0, false);
  EXPECT_EQ(run("setoption name Hash value 2"), "info string Hash table size is now 2 meg\n");
  tt_store(0x1234500000007ull, 5, 10, TT_EXACT, 0, 0, 0, false);
  // The option now says 1 while the table still has 2 MB. Asking for 2 is then a change of the
  // option but not of the table size, which clears the entries without a size message.
  opt::hash_mb = 1;  // force the same value to count as a change
  EXPECT_EQ(run("setoption name Hash value 2"), "");
  EXPECT_EQ(tt_probe(0x1234500000007ull), nullptr);
  tt_store(0x1234500000007ull, 5, 10, TT_EXACT, 0, 0, 0, false);
  EXPECT_EQ(run("setoption name Clear Hash"), "info string Clearing Hash\n");
  EXPECT_EQ(tt_probe(0x1234500000007ull), nullptr);
  // 0 is clamped to 1, which differs from the present 2 MB, so the new size is reported.
  EXPECT_EQ(run("setoption name Hash value 0"), "info string Hash table size is now 1 meg\n");
  EXPECT_NE(g_tt.clusters, nullptr);
}

// Covers three answers to a change during a search: Threads and Selectivity wait silently, while
// Hash is refused with a message.
TEST_F(OptionsTest, ThreadsAreClampedAndThePoolRebuilt) {
  // During a search nothing changes; the values apply, in order, when it ends.
  searching = 1;
  EXPECT_EQ(run("setoption name Threads value 500"), "");
  EXPECT_EQ(run("setoption name Selectivity value 100"), "");
  EXPECT_EQ(opt::threads, 1);
  EXPECT_EQ(opt::selectivity, 150);
  // A second waiting value for the same option; the order decides which one holds at the end.
  EXPECT_EQ(run("setoption name Threads value 0"), "");
  EXPECT_EQ(g_thread_count, 1);
  EXPECT_EQ(run("setoption name Hash value 8"), "info string Hash cannot be changed during a search\n");
  EXPECT_EQ(opt::hash_mb, 1);
  // The flag is cleared before the waiting values are applied, as at the end of a real search.
  searching = 0;
  apply_deferred_options();
  EXPECT_EQ(opt::threads, 1);  // 500 (clamped to 128), then 0 (clamped to 1)
  EXPECT_EQ(opt::selectivity, 100);
  EXPECT_EQ(g_thread_count, 1);
  EXPECT_EQ(run("setoption name Selectivity value 150"), "");
  EXPECT_EQ(run("setoption name Threads value 3"), "info string Threads now set to 3\n");
  EXPECT_EQ(g_thread_count, 3);
  // Each of the three threads must have its own pointers set after the rebuild, not just the
  // first.
  for (int i = 0; i < 3; i++) {
    EXPECT_NE(g_threads[i].mat_table, nullptr);
    EXPECT_NE(g_threads[i].pawn_table, nullptr);
  }
  // "Table Memory" is lowered to "Hash" (1 MB here).
  EXPECT_EQ(run("setoption name Table Memory value 64"), "");
  // 64 was asked for, but the hash is 1 MB, so 1 is stored, and the pawn table below is sized from
  // that 1 and the three threads.
  EXPECT_EQ(opt::table_memory, 1);
  // The mask is one less than the number of entries.
  EXPECT_EQ(g_pawn_mask + 1, pawn_table_entries(1, 3));
  EXPECT_EQ(run("setoption name Threads value 1"), "info string Threads now set to 1\n");
}

TEST_F(OptionsTest, LogFileOpensAndEmptyCloses) {
  // The process id keeps test processes that run side by side from sharing a log file.
  std::string path = ::testing::TempDir() + "quorix_opt_log_" + std::to_string(getpid()) + ".txt";
  // Text left by an earlier run could otherwise satisfy or spoil the searches below.
  std::remove(path.c_str());
  EXPECT_EQ(run("setoption name Log File value " + path), "info string Log file is " + path + "\n");
  log_printf("first %d\n", 1);
  // The log is still open here, so a line must reach the file by the time log_printf returns.
  EXPECT_NE(file_text(path).find("first 1\n"), std::string::npos);
  EXPECT_EQ(run("setoption name Log File value <empty>"), "");
  EXPECT_TRUE(opt::log_file.empty());
  // With the log closed this call must be harmless and leave the old file as it was.
  log_printf("second\n");
  EXPECT_EQ(file_text(path).find("second"), std::string::npos);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace quorix
