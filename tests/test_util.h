// Helpers shared by the tests.
#pragma once
#include <string>
#include <vector>

#include "board/position.h"

namespace quorix::test {

// The repository's test data folder (tests/data).
inline std::string data_dir() { return QUORIX_TEST_DATA_DIR; }

// True in the sanitizer builds, where the engine runs several times slower: the slowest
// tests take a smaller sample of positions or a shallower search there.
#ifdef QUORIX_TEST_SANITIZED
inline constexpr bool under_sanitizer = true;
#else
inline constexpr bool under_sanitizer = false;
#endif

struct PerftCase {
  std::string fen;
  std::vector<std::pair<int, uint64_t>> counts;  // depth, leaves
};
// Reads an EPD perft suite ("FEN ;D1 n ;D2 n ...").
std::vector<PerftCase> read_perft_suite(const std::string& path);

// Sets p from FEN text with full from-scratch fields, attached to thread 0's tables.
void setup(Position& p, const std::string& fen);

}  // namespace quorix::test
