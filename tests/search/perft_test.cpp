/*
 * Counts the leaves of the legal move tree from each suite position and compares them with the
 * file's totals, for standard chess and Chess960.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "board/movetext.h"
#include "search/perft.h"
#include "interface/options.h"
#include "test_util.h"

namespace quorix {
namespace {

// CI runs every depth whose count stays below this; the "full" label runs all.
constexpr uint64_t CI_LEAF_LIMIT = 1000000;

// An empty suite returns before the global option changes; a wrong count is recorded without
// returning, so the reset below still runs.
void run_suite(const char* file, bool chess960, bool all) {
  auto cases = test::read_perft_suite(test::data_dir() + "/perft/" + file);
  ASSERT_FALSE(cases.empty()) << file;
  opt::chess960 = chess960;
  static Position root;
  for (const auto& c : cases) {
    set_fen(root, c.fen.c_str());
    for (auto [d, n] : c.counts) {
      if (!all && n > CI_LEAF_LIMIT) continue;
      EXPECT_EQ(perft(thread_rec(0), root, d), n) << c.fen << " depth " << d;
    }
  }
  opt::chess960 = 0;
}

TEST(Perft, StandardSuite) { run_suite("perft.epd", false, false); }
TEST(Perft, Chess960Suite) { run_suite("perft960.epd", true, false); }
// Setting the variable, even to an empty string, lifts the leaf limit; unset, this repeats the
// limited run.
TEST(PerftFull, StandardSuite) { run_suite("perft.epd", false, std::getenv("QUORIX_PERFT_ALL") != nullptr); }
TEST(PerftFull, Chess960Suite) { run_suite("perft960.epd", true, std::getenv("QUORIX_PERFT_ALL") != nullptr); }

}  // namespace
}  // namespace quorix
