/*
 * Implements the dense solvers. CrossProducts accumulates the upper triangle of the summed outer
 * products of a row stream in 4x8 tiles. lstsq appends the target to each row, reads the normal
 * equations out of those products and solves them with solve_pivoted. gauss_jordan solves against
 * several right-hand sides on one augmented matrix. Every buffer passed to add must use stride(),
 * which pads each row with zeros up to a multiple of eight.
 */
#include "qor/engine/linsolve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "qor/engine/parallel.hpp"

namespace qor::linsolve {
namespace {

constexpr std::size_t kTileRows = 4;  // j columns of one tile
constexpr std::size_t kTileCols = 8;  // k columns of one tile (one AVX-512 register)
// Rows streamed per tile visit: about 32 KiB of row data stays in L1 while
// all tiles of a batch read it.
constexpr std::size_t kRowBlockBytes = 32 * 1024;

// Gives the smallest multiple of m that is not below v. Example: round_up(13, 8) = 16.
std::size_t round_up(std::size_t v, std::size_t m) { return (v + m - 1) / m * m; }

// acc[r][q] += row[j0 + r] * row[k0 + q] over the rows in order. Four
// independent accumulator registers keep the FMA pipeline busy; each entry is
// still one sum in row order.
void tile_kernel(const double* __restrict rows, std::size_t n_rows, std::size_t stride, std::size_t j0,
                 std::size_t k0, double* __restrict c) {
    // The accumulators start from the stored sums, so repeated add calls extend a single
    // row-ordered sum for each entry.
    double a0[kTileCols], a1[kTileCols], a2[kTileCols], a3[kTileCols];
    for (std::size_t q = 0; q < kTileCols; ++q) {
        a0[q] = c[0 * stride + k0 + q];
        a1[q] = c[1 * stride + k0 + q];
        a2[q] = c[2 * stride + k0 + q];
        a3[q] = c[3 * stride + k0 + q];
    }
    for (std::size_t s = 0; s < n_rows; ++s) {
        const double* __restrict row = rows + s * stride;
        const double f0 = row[j0], f1 = row[j0 + 1], f2 = row[j0 + 2], f3 = row[j0 + 3];
        const double* __restrict v = row + k0;
#pragma omp simd
        for (std::size_t q = 0; q < kTileCols; ++q) {
            a0[q] += f0 * v[q];
            a1[q] += f1 * v[q];
            a2[q] += f2 * v[q];
            a3[q] += f3 * v[q];
        }
    }
    for (std::size_t q = 0; q < kTileCols; ++q) {
        c[0 * stride + k0 + q] = a0[q];
        c[1 * stride + k0 + q] = a1[q];
        c[2 * stride + k0 + q] = a2[q];
        c[3 * stride + k0 + q] = a3[q];
    }
}

}  // namespace

// left is capped at right. Example: left 13 and right 20 give stride 24 and four tile rows, so c_
// holds 16*24 entries. With that padding every tile reads whole groups of four rows and eight
// columns without bounds checks.
CrossProducts::CrossProducts(std::size_t left, std::size_t right)
    : left_(std::min(left, right)),
      right_(right),
      stride_(round_up(right, kTileCols)),
      left_tiles_((std::min(left, right) + kTileRows - 1) / kTileRows),
      c_(left_tiles_ * kTileRows * stride_, 0.0) {}

void CrossProducts::add(const double* rows, std::size_t n_rows, bool parallel) {
    if (n_rows == 0 || left_tiles_ == 0) return;
    // Sets the rows per tile visit. Example: stride 24 gives 32768 / 192 = 170 rows, and very wide
    // rows still get at least 8.
    const std::size_t block = std::max<std::size_t>(8, kRowBlockBytes / (stride_ * sizeof(double)));
    const std::size_t col_tiles = stride_ / kTileCols;
    auto tile_row = [&](std::size_t jt) {
        const std::size_t j0 = jt * kTileRows;
        // First column tile holding some k >= j0; the tiles left of it only
        // hold mirrored entries.
        const std::size_t kt0 = j0 / kTileCols;
        double* c = c_.data() + j0 * stride_;
        // Row blocks run in the outer loop, so one block stays cached while every column tile of
        // this tile row reads it. Each entry still sums its rows in order.
        for (std::size_t s0 = 0; s0 < n_rows; s0 += block) {
            const std::size_t m = std::min(block, n_rows - s0);
            for (std::size_t kt = kt0; kt < col_tiles; ++kt)
                tile_kernel(rows + s0 * stride_, m, stride_, j0, kt * kTileCols, c);
        }
    };
    parallel::for_each(left_tiles_, parallel ? 0 : std::numeric_limits<std::size_t>::max(), tile_row);
}

void solve_pivoted(std::span<double> a, std::span<double> b, std::size_t n, std::span<double> x) {
    double* A = a.data();
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        // best is replaced only by a strictly larger magnitude, so ties keep the earlier row.
        double best = std::fabs(A[c * n + c]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double v = std::fabs(A[r * n + c]);
            if (v > best) {
                best = v;
                pivot = r;
            }
        }
        // Every magnitude at or below the diagonal is under the floor here, including the diagonal
        // itself, so back substitution later sets this unknown to 0.
        if (best < kPivotFloor) continue;
        if (pivot != c) {
            std::swap_ranges(A + pivot * n, A + pivot * n + n, A + c * n);
            std::swap(b[pivot], b[c]);
        }
        const double* prow = A + c * n;
        for (std::size_t r = c + 1; r < n; ++r) {
            double* row = A + r * n;
            const double f = row[c] / prow[c];
            // The update starts at column c because back substitution reads only entries with k >
            // i.
            for (std::size_t k = c; k < n; ++k) row[k] -= f * prow[k];
            b[r] -= f * b[c];
        }
    }
    for (std::size_t i = n; i-- > 0;) {
        const double d = A[i * n + i];
        if (std::fabs(d) < kPivotFloor) {
            x[i] = 0.0;
            continue;
        }
        double sum = 0.0;
        for (std::size_t k = i + 1; k < n; ++k) sum += A[i * n + k] * x[k];
        x[i] = (b[i] - sum) / d;
    }
}

std::vector<double> lstsq(std::span<const double> design, std::span<const double> y, std::size_t rows,
                          std::size_t columns, bool parallel) {
    std::vector<double> x(columns, 0.0);
    if (columns == 0) return x;
    // The targets ride along as one more column, so that b is row `columns`
    // of the same cross products.
    CrossProducts cp(columns + 1, columns + 1);
    const std::size_t stride = cp.stride();
    const std::size_t batch = 1024;
    // The padding entries stay zero from this initialisation, as stride() requires, because only
    // the first columns+1 entries of each row are overwritten.
    std::vector<double> buf(std::min(rows, batch) * stride, 0.0);
    for (std::size_t s0 = 0; s0 < rows; s0 += batch) {
        const std::size_t m = std::min(batch, rows - s0);
        for (std::size_t s = 0; s < m; ++s) {
            double* row = buf.data() + s * stride;
            std::copy_n(design.data() + (s0 + s) * columns, columns, row);
            row[columns] = y[s0 + s];
        }
        cp.add(buf.data(), m, parallel);
    }
    std::vector<double> a(columns * columns), b(columns);
    for (std::size_t j = 0; j < columns; ++j) {
        for (std::size_t k = 0; k < columns; ++k) a[j * columns + k] = cp(j, k);
        b[j] = cp(j, columns);
    }
    solve_pivoted(a, b, columns, x);
    return x;
}

std::optional<std::vector<double>> gauss_jordan(std::span<const double> m, std::span<const double> r,
                                                std::size_t p, std::size_t q) {
    const std::size_t w = p + q;
    // Each augmented row holds M's row followed by R's row, for a width of w = p + q.
    std::vector<double> aug(p * w);
    for (std::size_t i = 0; i < p; ++i) {
        std::copy_n(m.data() + i * p, p, aug.data() + i * w);
        std::copy_n(r.data() + i * q, q, aug.data() + i * w + p);
    }
    double* A = aug.data();
    for (std::size_t c = 0; c < p; ++c) {
        std::size_t pivot = c;
        double best = std::fabs(A[c * w + c]);
        for (std::size_t g = c + 1; g < p; ++g) {
            const double v = std::fabs(A[g * w + c]);
            // Comparisons with NaN are false, so this test is the only way a NaN candidate can
            // take the pivot. Once best is NaN, no later row replaces it.
            if (v > best || (std::isnan(v) && !std::isnan(best))) {
                best = v;
                pivot = g;
            }
        }
        // Only an exactly zero best fails, so tiny pivots are accepted, unlike under
        // solve_pivoted's floor.
        if (best == 0.0) return std::nullopt;
        if (pivot != c) std::swap_ranges(A + pivot * w, A + pivot * w + w, A + c * w);
        const double* prow = A + c * w;
        const double pv = prow[c];
        for (std::size_t g = 0; g < p; ++g) {
            if (g == c) continue;
            double* row = A + g * w;
            const double f = row[c] / pv;
            // A row whose entry in column c is zero is skipped and keeps its values unchanged.
            if (f == 0.0) continue;
            for (std::size_t k = 0; k < w; ++k) row[k] -= f * prow[k];
        }
    }
    std::vector<double> out(p * q);
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < q; ++j) out[i * q + j] = A[i * w + p + j] / A[i * w + i];
    return out;
}

}  // namespace qor::linsolve
