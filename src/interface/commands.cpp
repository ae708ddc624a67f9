/*
 * Carries out the text commands sent to the engine. dispatch_command selects by the first word;
 * position_command sets up the game and go_parse turns the search arguments into limits. They
 * share game_history and game_length, whose last entry is the current position: position_command
 * replaces both only after the whole command has proved valid, and go, perft, attacks and nnue
 * read that entry. Commands that would disturb a running search test the searching flag first,
 * while stop, ponderhit and quit just change flags.
 */
#include "interface/commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/movetext.h"
#include "interface/book.h"
#include "interface/option_hooks.h"
#include "interface/driver.h"
#include "interface/option_table.h"
#include "interface/options.h"
#include "interface/uci.h"
#include "search/perft.h"
#include "search/thread.h"
#include "search/tt.h"
#include "xnnue/network.h"

namespace quorix {

// Only raises the flags and does not wait for the threads to react.
void request_stop_all() {
  for (int i = 0; i < g_thread_count; i++) g_threads[i].stop.exchange(1);
}

namespace {

void info(const char* text) {
  std::printf("info string %s\n", text);
  // Output to a pipe is buffered, so without the flush a GUI might not see the line for a long
  // time.
  std::fflush(stdout);
}

// A copy of the global castling tables, which belong to the current game's start position.
// position_command saves them before set_fen and puts them back when it refuses the command. A
// further table that set_fen changes has to be added to both save and restore.
struct CastleGeometry {
  int rook_sq[4];
  uint8_t mask[64];
  Bitboard keep[4], span[4], path[4];
  void save() {
    std::memcpy(rook_sq, castle_rook_sq, sizeof rook_sq);
    std::memcpy(mask, castle_mask, sizeof mask);
    std::memcpy(keep, castle_keep, sizeof keep);
    std::memcpy(span, castle_span, sizeof span);
    std::memcpy(path, castle_path, sizeof path);
  }
  void restore() const {
    std::memcpy(castle_rook_sq, rook_sq, sizeof rook_sq);
    std::memcpy(castle_mask, mask, sizeof mask);
    std::memcpy(castle_keep, keep, sizeof keep);
    std::memcpy(castle_span, span, sizeof span);
    std::memcpy(castle_path, path, sizeof path);
  }
};

Bitboard passed_pawns(const Position& p, int c) {
  Bitboard res = 0, own = p.pieces(c, PAWN), all_pawns = p.pieces_of_type(PAWN);
  Bitboard enemy_att = pawns_attack_bb(c ^ 1, p.pieces(c ^ 1, PAWN));
  Bitboard b = own;
  while (b) {
    int sq = pop_lsb(b);
    Bitboard ahead = 0, path = 0;
    for (int s = sq + push_offset[c]; s >= 0 && s < 64; s += push_offset[c]) ahead |= sq_bb(s);
    path = ahead | sq_bb(sq);
    // A pawn counts as passed when no pawn of either colour stands ahead on its file and no enemy
    // pawn attacks its own square or one ahead. A white pawn on e5 is held by a black pawn on d7,
    // which attacks e6, but not by one on d5, which attacks only squares behind it.
    if (!(ahead & all_pawns) && !(path & enemy_att)) res |= sq_bb(sq);
  }
  return res;
}

void go_parse(const std::vector<std::string>& tok) {
  SearchLimits lim;
  stop_requested = 0;
  g_move_time = 0;
  g_node_limit = ~uint64_t(0);
  // "go ponder" sets this to 2 further down and every go lowers it first, so it is still 1 during
  // the next go and 0 in the one after.
  ponder_credit--;
  pondering = 0;
  bool collecting = false;
  // A keyword at the end of the line without its number reads as 0, as does text that is not a
  // number.
  auto num_u64 = [&](size_t i) -> uint64_t { return i < tok.size() ? std::strtoull(tok[i].c_str(), nullptr, 10) : 0; };
  auto num_l = [&](size_t i) -> long { return i < tok.size() ? std::strtol(tok[i].c_str(), nullptr, 10) : 0; };
  // Times arrive in milliseconds and are kept in seconds: "wtime 300000" becomes 300. After
  // "searchmoves", unknown words are gathered as moves until the next keyword; anywhere else an
  // unknown word ends the parsing and the rest of the line is ignored.
  for (size_t i = 1; i < tok.size(); i++) {
    const std::string& t = tok[i];
    if (t == "infinite") { lim.infinite = true; collecting = false; }
    else if (t == "ponder") { pondering = 1; ponder_credit = 2; lim.ponder = true; collecting = false; }
    else if (t == "wtime") { lim.wtime = double(num_u64(++i)) * 0.001; collecting = false; }
    else if (t == "btime") { lim.btime = double(num_u64(++i)) * 0.001; collecting = false; }
    else if (t == "winc") { lim.winc = double(num_u64(++i)) * 0.001; collecting = false; }
    else if (t == "binc") { lim.binc = double(num_u64(++i)) * 0.001; collecting = false; }
    else if (t == "movestogo") { lim.movestogo = int(num_l(++i)); collecting = false; }
    else if (t == "movetime") { lim.movetime = double(num_l(++i)) * 0.001; collecting = false; }
    else if (t == "depth") {
      long d = num_l(++i);
      // Clamped while still a long, so a huge number cannot wrap in the cast.
      lim.depth = int(d > 150 ? 150 : d < 0 ? 0 : d);
      collecting = false;
    } else if (t == "nodes") { lim.nodes = num_u64(++i); collecting = false; }
    else if (t == "searchmoves") { collecting = true; }
    else if (collecting) { lim.searchmoves += t; lim.searchmoves += ' '; }
    else break;
  }
  if (lim.movestogo < 0) lim.movestogo = 0;
  if (lim.movetime < 0) lim.movetime = 0;
  g_move_time = lim.movetime;
  g_node_limit = lim.nodes;
  go_command(lim, game_history[game_length]);
}

}  // namespace

// Returns an empty string for an acceptable position, otherwise the reason for refusing it.
std::string position_problem(const Position& p) {
  for (int c = 0; c < 2; c++) {
    // Kings are counted for both sides before king_attacked is called below, so that test always
    // has exactly one king to look at.
    if (popcount(p.pieces(c, KING)) != 1) return c == WHITE ? "white must have exactly one king" : "black must have exactly one king";
    int pawns = popcount(p.pieces(c, PAWN));
    // Pieces beyond the starting set must be promoted pawns. Three queens and three knights make 2
    // + 1 = 3 extras, which leaves room for at most five pawns.
    int extra = 0;
    extra += popcount(p.pieces(c, QUEEN)) > 1 ? popcount(p.pieces(c, QUEEN)) - 1 : 0;
    for (int t = KNIGHT; t <= ROOK; t++) extra += popcount(p.pieces(c, t)) > 2 ? popcount(p.pieces(c, t)) - 2 : 0;
    if (pawns > 8 || popcount(p.pieces(c)) > 16 || pawns + extra > 8)
      return c == WHITE ? "white has more material than a game allows" : "black has more material than a game allows";
  }
  if (p.pieces_of_type(PAWN) & (RANK_1 | RANK_8)) return "pawns on the first or last rank";
  if (king_attacked(p, p.side() ^ 1)) return "the side not to move is in check";
  return "";
}

// Returns true only when the new position is in place. After a refusal the game and the castling
// tables are as before, though game_time has been reset.
bool position_command(const std::vector<std::string>& tok) {
  game_time = 0;
  if (tok.size() < 2) {
    info("position needs \"startpos\" or \"fen\"; position unchanged");
    return false;
  }
  std::string fen;
  size_t start;
  if (tok[1] == "fen") {
    if (tok.size() < 6) {
      info("position fen needs at least four fields; position unchanged");
      return false;
    }
    // Only four fields are used. Move counters that follow are passed over by the search for
    // "moves".
    fen = tok[2] + " " + tok[3] + " " + tok[4] + " " + tok[5];
    start = 5;
  } else if (tok[1] == "startpos") {
    fen = START_FEN;
    start = 2;
  } else {
    std::fprintf(stderr, "Error here!\n");
    std::fflush(stderr);
    std::_Exit(1);  // no static destructors: other threads are still running
  }
  // Stays at tok.size() when there is no move list, so the move count is 0 and the loop over the
  // moves does not run.
  size_t mv = tok.size();
  for (size_t i = start; i < tok.size(); i++)
    if (tok[i] == "moves") { mv = i; break; }
  size_t nmoves = mv < tok.size() ? tok.size() - mv - 1 : 0;
  // The history needs one entry more than there are moves, because entry 0 holds the start
  // position.
  if (nmoves >= size_t(GAME_HISTORY_SIZE)) {
    std::printf("info string too many moves (%zu, at most %d); position unchanged\n", nmoves, GAME_HISTORY_SIZE - 1);
    std::fflush(stdout);
    return false;
  }
  CastleGeometry saved;
  saved.save();
  // The new game is built in the spare buffer, so the current one stays intact if a later move
  // turns out to be illegal.
  Position* h = spare_history();
  set_fen(h[0], fen.c_str());
  std::string problem = position_problem(h[0]);
  if (!problem.empty()) {
    saved.restore();
    std::printf("info string illegal position (%s); position unchanged\n", problem.c_str());
    std::fflush(stdout);
    return false;
  }
  int len = 0;
  for (size_t i = mv + 1; i < tok.size(); i++) {
    // Each move is read against the position before it and writes the next entry, so h[len] is the
    // latest position throughout.
    if (!apply_move_text(h[len], h[len + 1], tok[i].c_str())) {
      saved.restore();
      std::printf("info string illegal move %s; position unchanged\n", tok[i].c_str());
      std::fflush(stdout);
      return false;
    }
    len++;
  }
  game_history = h;
  game_length = len;
  return true;
}

// Writes one line of 14 decimal bitboards: for each colour the squares attacked by pawns, knights,
// bishops, rooks, queens and king, then the passed pawns of each colour.
std::string attacks_text(const Position& p) {
  std::string out;
  // Large enough for the 20 digits of the greatest 64-bit number, a space and the terminator.
  char buf[32];
  Bitboard occ = p.bb[14];
  for (int c = 0; c < 2; c++) {
    Bitboard v[6] = {pawns_attack_bb(c, p.pieces(c, PAWN)), 0, 0, 0, 0, 0};
    Bitboard b = p.pieces(c, KNIGHT);
    while (b) v[1] |= knight_attacks(pop_lsb(b));
    b = p.pieces(c, BISHOP);
    while (b) v[2] |= bishop_attacks(pop_lsb(b), occ);
    b = p.pieces(c, ROOK);
    while (b) v[3] |= rook_attacks(pop_lsb(b), occ);
    b = p.pieces(c, QUEEN);
    while (b) v[4] |= queen_attacks(pop_lsb(b), occ);
    b = p.pieces(c, KING);
    while (b) v[5] |= king_attacks(pop_lsb(b));
    for (auto x : v) {
      std::snprintf(buf, sizeof buf, "%llu ", (unsigned long long)x);
      out += buf;
    }
  }
  for (int c = 0; c < 2; c++) {
    std::snprintf(buf, sizeof buf, "%llu ", (unsigned long long)passed_pawns(p, c));
    out += buf;
  }
  return out + "\n";
}

// tok must hold at least one word, since tok[0] is read unchecked. Unknown commands are ignored
// without a message.
void dispatch_command(const std::vector<std::string>& tok, const std::string& raw) {
  const std::string& cmd = tok[0];
  if (cmd == "uci") {
    std::printf("id name %s\n", "Quorix by Vantel Chess  64-bit ");
    std::printf("id author the Quorix developers\n");
    options_print();
    std::printf("uciok\n");
    std::fflush(stdout);
    book_print_notice();  // a book file that could not be opened at start-up
  } else if (cmd == "isready") {
    if (!searching) tt_make_resident();  // a GUI's first "go" follows soon
    std::printf("readyok\n");
    std::fflush(stdout);
  } else if (cmd == "ponderhit") {
    pondering = 0;
  } else if (cmd == "attacks") {
    std::fputs(attacks_text(game_history[game_length]).c_str(), stdout);
    std::fflush(stdout);
  } else if (cmd == "position") {
    if (searching) {
      info("position ignored during a search");
      return;
    }
    position_command(tok);
  } else if (cmd == "quit") {
    quit_requested.exchange(1);
  } else if (cmd == "perft") {
    if (searching) return;
    long d = tok.size() > 1 ? std::strtol(tok[1].c_str(), nullptr, 10) : 1;
    // A missing depth counts as 1, and others are clamped to 1..64.
    timed_perft(game_history[game_length], int(d < 1 ? 1 : d > 64 ? 64 : d));
  } else if (cmd == "go") {
    if (searching) return;
    go_parse(tok);
    apply_deferred_options();
  } else if (cmd == "ucinewgame") {
    if (searching) return;
    g_live_skill = opt::skill;
    reseed_random();
    tt_make_resident();
    tablebase_reinit(opt::syzygy_path);
  } else if (cmd == "setoption") {
    SetOptionResult r = setoption_command(tok, raw);
    if (r.changed) after_option_change(r.name);
  } else if (cmd == "stop") {
    // Unlike request_stop_all, this flags only the first thread and sets stop_requested besides.
    // The count is tested because there may be no threads yet.
    if (g_thread_count > 0) g_threads[0].stop.exchange(1);
    stop_requested = 1;
  } else if (cmd == "nnue") {
    int score;
    // score has no value until network_score returns true, so it is printed only in that branch.
    if (xnnue::network_score(game_history[game_length], opt::nnue_scale, score)) std::printf("%d\n", score);
    else info("no network is loaded; set WeightsFile to a network file");
    std::fflush(stdout);
  }
}

}  // namespace quorix
