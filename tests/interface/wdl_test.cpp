// Win/draw/loss shares ("UCI_ShowWDL"): the model's invariants, the score words of the report
// lines, and the option seen from a GUI over pipes.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

#include "engine_process.h"
#include "interface/report.h"
#include "interface/wdl.h"
#include "interface/wdl_model.h"
#include "search/control.h"
#include "test_util.h"

namespace quorix {
namespace {

TEST(Wdl, SharesSumTo1000AndFollowTheScore) {
  for (int material : {-5, 0, 3, 10, 24, 40, 62, 78, 100}) {
    Wdl prev = wdl_from_cp(-30000, material);
    EXPECT_EQ(prev.win, 0) << material;
    for (int cp = -30000; cp <= 30000; cp += (cp > -1500 && cp < 1500) ? 1 : 50) {
      const Wdl w = wdl_from_cp(cp, material);
      ASSERT_EQ(w.win + w.draw + w.loss, 1000) << cp << " " << material;
      ASSERT_TRUE(w.win >= 0 && w.draw >= 0 && w.loss >= 0) << cp << " " << material;
      ASSERT_GE(w.win, prev.win) << cp << " " << material;
      ASSERT_LE(w.loss, prev.loss) << cp << " " << material;
      // The same position seen from the other side.
      const Wdl o = wdl_from_cp(-cp, material);
      ASSERT_EQ(w.win, o.loss) << cp;
      ASSERT_EQ(w.draw, o.draw) << cp;
      prev = w;
    }
    EXPECT_EQ(prev.loss, 0) << material;
    EXPECT_GT(wdl_from_cp(300, material).win, wdl_from_cp(300, material).loss);
  }
}

// The engine's arithmetic gives what the fitting script computed for its own curves (a check
// that the generated constants are read the way they were written).
TEST(Wdl, MatchesTheFitsReferencePoints) {
  for (const auto& p : wdl_model::REFERENCE) {
    const Wdl w = wdl_from_cp(p.cp, p.material);
    EXPECT_NEAR(w.win, p.win, 1.0) << p.cp << " " << p.material;
    EXPECT_NEAR(w.loss, p.loss, 1.0) << p.cp << " " << p.material;
  }
}

TEST(Wdl, MaterialCountsBothSides) {
  struct Case {
    const char* fen;
    int material;
  } cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 78},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0},
      {"4k3/3q4/8/8/8/8/2PN4/4K3 b - - 0 1", 13},
  };
  for (const Case& c : cases) {
    Position p;
    test::setup(p, c.fen);
    EXPECT_EQ(wdl_material(p), c.material) << c.fen;
  }
}

// The words after "score": a mate (and a tablebase win shown as mate) is certain, a centipawn
// score gets the model's shares, and the bound word stays last.
TEST(Wdl, ScoreWordsOfTheReportLines) {
  Position start;
  test::setup(start, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  char expect[80];
  const Wdl w35 = wdl_from_cp(35, 78);
  std::snprintf(expect, sizeof expect, "cp 35 wdl %d %d %d lowerbound", w35.win, w35.draw, w35.loss);
  struct Case {
    int v, bound, tb_root;
    const Position* root;
    std::string text;
  } cases[] = {
      {31999, 0, INT_MAX, &start, "mate 1 wdl 1000 0 0"},
      {-31998, 0, INT_MAX, &start, "mate -1 wdl 0 0 1000"},
      {31995, 2, INT_MAX, &start, "mate 3 wdl 1000 0 0 upperbound"},
      {40, 0, 31750, &start, "mate 1000 wdl 1000 0 0"},  // tablebase win at the root
      {40, 1, -31750, &start, "mate -1000 wdl 0 0 1000"},
      {35, 1, INT_MAX, &start, expect},
      {35, 1, INT_MAX, nullptr, "cp 35 lowerbound"},  // option off: the words as before
      {-31998, 0, INT_MAX, nullptr, "mate -1"},
  };
  const int saved = g_ctl.tb_root_score;
  for (const Case& c : cases) {
    g_ctl.tb_root_score = c.tb_root;
    char out[80];
    score_words(c.v, c.bound, c.root, out, sizeof out);
    EXPECT_EQ(std::string(out), c.text) << c.v;
  }
  g_ctl.tb_root_score = saved;
  // A short buffer ends the text cleanly.
  char tiny[12];
  score_words(35, 1, &start, tiny, sizeof tiny);
  EXPECT_EQ(std::string(tiny).rfind("cp 35 wdl ", 0), 0u);
  EXPECT_LT(std::string(tiny).size(), sizeof tiny);
}

// Checks "score <kind> <value> wdl W D L" in a line: the shares follow the score at once and
// sum to 1000. Returns false when the line carries no score.
bool check_scored_line(const std::string& line) {
  std::istringstream in(line);
  std::string tok;
  while (in >> tok && tok != "score") {
  }
  if (tok != "score") return false;
  std::string kind, wdl;
  int value = 0, w = -1, d = -1, l = -1;
  in >> kind >> value >> wdl >> w >> d >> l;
  EXPECT_TRUE(kind == "cp" || kind == "mate") << line;
  EXPECT_EQ(wdl, "wdl") << line;
  EXPECT_EQ(w + d + l, 1000) << line;
  EXPECT_TRUE(w >= 0 && d >= 0 && l >= 0) << line;
  if (kind == "mate") {
    EXPECT_EQ(value > 0 ? w : l, 1000) << line;
  }
  return true;
}

TEST(WdlProcess, ScoredLinesCarryTheSharesOnlyWithTheOption) {
  test::EngineProcess e;
  e.send("uci\n");
  ASSERT_FALSE(e.wait_for("uciok", 30).empty());
  bool listed = false;
  for (const auto& l : e.output()) listed |= l == "option name UCI_ShowWDL type check default false";
  EXPECT_TRUE(listed);

  auto search = [&](const std::string& go) {
    const size_t first = e.output().size();
    e.send("isready\n");
    e.wait_for("readyok", 30);
    e.send(go + "\n");
    EXPECT_FALSE(e.wait_for("bestmove", 60).empty()) << go;
    return std::vector<std::string>(e.output().begin() + long(first), e.output().end());
  };

  e.send("position startpos moves e2e4 e7e5\n");
  for (const auto& l : search("go depth 8")) EXPECT_EQ(l.find("wdl"), std::string::npos) << l;

  e.send("setoption name UCI_ShowWDL value true\n");
  int scored = 0;
  bool final_line = false;
  for (const auto& l : search("go depth 8")) {
    if (l.rfind("info", 0) != 0) continue;
    if (check_scored_line(l)) scored++;
    if (l.rfind("info time ", 0) == 0) final_line = check_scored_line(l);
  }
  EXPECT_GE(scored, 8);
  EXPECT_TRUE(final_line);

  // A mate found by the search, with several lines, and the Monte-Carlo mode's reports.
  e.send("setoption name MultiPV value 3\nposition fen 6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1\n");
  bool mate_line = false;
  for (const auto& l : search("go depth 6")) {
    if (l.rfind("info", 0) == 0 && check_scored_line(l) && l.find(" multipv 1 ") != std::string::npos)
      mate_line |= l.find(" score mate 1 wdl 1000 0 0 ") != std::string::npos;
  }
  EXPECT_TRUE(mate_line);
  e.send("setoption name MultiPV value 1\nsetoption name Use MCTS value true\nposition startpos\n");
  scored = 0;
  for (const auto& l : search("go movetime 500"))
    if (l.rfind("info", 0) == 0 && check_scored_line(l)) scored++;
  EXPECT_GE(scored, 1);
  e.send("quit\n");
  EXPECT_EQ(e.wait_exit(20), 0);
}

}  // namespace
}  // namespace quorix
