// The trainer's batch builder: the active transformer rows of a batch of boards for both
// perspectives, and for each perspective the transposed incidence matrix (rows x
// positions, CSR) that the backward pass multiplies the output gradient with.
//
// Loaded by train.py through ctypes (the call runs without the interpreter lock, so the
// next batch is built while the current one trains). The numpy code in train.py and
// halfkp.py is the reference: the same rows in the same order, the same matrix;
// test_train.py compares both on random and real boards.
//
// Rows of a position, per perspective, in this order (each list in square order of the
// pieces, kings excluded, at most 30 pieces):
//   641 * king + code                     king-relative rows
//   41024 + code                          factor rows (when factorise)
//   41665 + offset row of (king, code)    king-offset rows (when offsets)
// code is the piece's feature code seen from the perspective and king the perspective's
// own king square, both after the perspective's square transform.

#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr int kCodes = 641;
constexpr int kFeatures = 64 * kCodes;
constexpr int kFactorBase = kFeatures;
constexpr int kOffsetBase = kFeatures + kCodes;
constexpr int kMaxPieces = 30;

// Feature code base by piece code (colour * 8 + type) for each perspective.
constexpr int kBaseWhite[16] = {0, 1, 129, 257, 385, 513, 641, 0, 0, 65, 193, 321, 449, 577, 705, 0};
constexpr int kBaseBlack[16] = {0, 65, 193, 321, 449, 577, 705, 0, 0, 1, 129, 257, 385, 513, 641, 0};

bool is_king(uint8_t pc) { return (pc & 7) == 6; }

int offset_row(int king, int code) {
    const int kind = (code - 1) / 64, sq = (code - 1) % 64;
    return kind * 225 + ((sq >> 3) - (king >> 3) + 7) * 15 + ((sq & 7) - (king & 7) + 7);
}

}  // namespace

extern "C" {

// boards: n x 64 piece codes. For perspective p (0 White, 1 Black) the outputs are
//   flat[p]:   the rows of all positions one after the other (room for n * 90)
//   start[p]:  n + 1 run starts into flat[p]
//   crow[p]:   rows + 1 starts of each row's positions in col[p]
//   col[p]:    the positions of each row, in position order
// rows is the transformer's row count (every row index must lie below it). Returns the
// number of entries of each perspective's flat list (the same for both), or -1 when a
// row falls outside `rows` (nothing of the outputs is then usable).
int64_t qx_batch_rows(const uint8_t* boards, int64_t n, int flip, int factorise, int offsets, int64_t rows,
                      int64_t* flat_w, int64_t* start_w, int64_t* crow_w, int64_t* col_w,
                      int64_t* flat_b, int64_t* start_b, int64_t* crow_b, int64_t* col_b) {
    const int black_xor = flip ? 56 : 63;
    int64_t* flat[2] = {flat_w, flat_b};
    int64_t* start[2] = {start_w, start_b};
    int64_t* crow[2] = {crow_w, crow_b};
    int64_t* col[2] = {col_w, col_b};
    int64_t used = 0;
    for (int p = 0; p < 2; ++p) {
        const int* base = p == 0 ? kBaseWhite : kBaseBlack;
        const int sq_xor = p == 0 ? 0 : black_xor;
        const uint8_t own_king = p == 0 ? 6 : 14;
        int64_t at = 0;
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t* b = boards + i * 64;
            start[p][i] = at;
            int king = 0;
            for (int sq = 0; sq < 64; ++sq)
                if (b[sq] == own_king) {
                    king = sq ^ sq_xor;
                    break;
                }
            int codes[kMaxPieces];
            int count = 0;
            for (int sq = 0; sq < 64 && count < kMaxPieces; ++sq) {
                const uint8_t pc = b[sq];
                if (pc != 0 && !is_king(pc)) codes[count++] = base[pc & 15] + (sq ^ sq_xor);
            }
            for (int j = 0; j < count; ++j) flat[p][at++] = int64_t(kCodes) * king + codes[j];
            if (factorise)
                for (int j = 0; j < count; ++j) flat[p][at++] = kFactorBase + codes[j];
            if (offsets)
                for (int j = 0; j < count; ++j) flat[p][at++] = kOffsetBase + offset_row(king, codes[j]);
        }
        start[p][n] = at;
        used = at;
        // Counting sort by row: positions come in order, so each row's list stays sorted.
        for (int64_t r = 0; r <= rows; ++r) crow[p][r] = 0;
        for (int64_t k = 0; k < at; ++k) {
            const int64_t r = flat[p][k];
            if (r < 0 || r >= rows) return -1;
            ++crow[p][r + 1];
        }
        for (int64_t r = 0; r < rows; ++r) crow[p][r + 1] += crow[p][r];
        // crow[r] is now each row's first slot; it serves as the row's cursor while the
        // positions are placed, which leaves it at the row's end.
        for (int64_t i = 0; i < n; ++i)
            for (int64_t k = start[p][i]; k < start[p][i + 1]; ++k) {
                const int64_t r = flat[p][k];
                col[p][crow[p][r]++] = i;
            }
        // Each row's end is the next row's start: shift the cursors back by one row.
        for (int64_t r = rows; r > 0; --r) crow[p][r] = crow[p][r - 1];
        crow[p][0] = 0;
    }
    return used;
}

}  // extern "C"

extern "C" {

// The transformer's weight gradient of one perspective: out (rows x width) row r = the sum
// of the output gradient's rows g[i] over the positions i in which row r is active, in
// position order (the product of the incidence matrix with g, as the sparse product
// computes it). Rows are split among `threads` threads.
void qx_rows_gradient(const int64_t* crow, const int64_t* col, int64_t rows, const float* g, int64_t width,
                      float* out, int threads) {
    auto part = [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) {
            float* o = out + r * width;
            for (int64_t j = 0; j < width; ++j) o[j] = 0.0f;
            for (int64_t k = crow[r]; k < crow[r + 1]; ++k) {
                const float* x = g + col[k] * width;
                for (int64_t j = 0; j < width; ++j) o[j] += x[j];
            }
        }
    };
    if (threads < 2 || rows < 1024) {
        part(0, rows);
        return;
    }
    // Equal shares of the entries, not of the rows: the factor rows hold many.
    std::vector<std::thread> pool;
    const int64_t total = crow[rows];
    int64_t first = 0;
    for (int t = 1; t <= threads; ++t) {
        int64_t last = rows;
        if (t < threads) {
            const int64_t goal = total * t / threads;
            last = first;
            while (last < rows && crow[last] < goal) ++last;
        }
        if (t < threads)
            pool.emplace_back(part, first, last);
        else
            part(first, last);
        first = last;
    }
    for (auto& th : pool) th.join();
}

}  // extern "C"
