// Small dense linear solvers of the engine: least squares through the normal
// equations (Gaussian elimination with partial pivoting, rank-deficient
// directions set to zero) and Gauss-Jordan elimination for several right-hand
// sides. Used by model identification, Koopman EDMD and coupling estimation.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace qor::linsolve {

// Pivot magnitudes below this count as zero in the normal-equation solver:
// the column is skipped and its unknown comes out 0.
inline constexpr double kPivotFloor = 1e-14;

// Cross products C[j][k] = sum over rows s of row_s[j] * row_s[k] for the
// first `left` columns j and the first `right` columns k of a stream of rows
// (left <= right). Every entry is one sum over the rows in the order they
// were added, starting at zero, so the products do not depend on how the rows
// are split into batches or on how many threads run the tiles. Entries with
// k < j are not accumulated; they are read from the mirrored entry (a product
// of two doubles does not depend on the order of its factors).
class CrossProducts {
public:
    CrossProducts(std::size_t left, std::size_t right);

    // Doubles per row in the buffers passed to add(): the `right` columns,
    // then zeros up to the stride (the zeros must really be there: the tiles
    // read them).
    std::size_t stride() const noexcept { return stride_; }

    // Adds `n_rows` rows laid out with stride(). With `parallel`, the tile
    // rows of C are spread over the pool (each written by one worker); use it
    // only outside other parallel loops.
    void add(const double* rows, std::size_t n_rows, bool parallel = false);

    double operator()(std::size_t j, std::size_t k) const noexcept {
        return k >= j ? c_[j * stride_ + k] : c_[k * stride_ + j];
    }

private:
    std::size_t left_;
    std::size_t right_;
    std::size_t stride_;
    std::size_t left_tiles_;
    std::vector<double> c_;  // left_tiles_*4 rows of stride_ entries
};

// Solves the n*n row-major system a*x = b by Gaussian elimination with
// partial pivoting; `a` and `b` are overwritten. The pivot of column c is the
// first row at or below c with the largest magnitude; when that magnitude is
// below kPivotFloor the column is skipped (no swap, no elimination). Back
// substitution sets x_i = 0 where |a_ii| < kPivotFloor, so a singular system
// gives zero coefficients along its null directions instead of failing.
void solve_pivoted(std::span<double> a, std::span<double> b, std::size_t n, std::span<double> x);

// Least-squares coefficients of the rows*columns row-major `design` against
// `y` (rows values) through the normal equations A = design^T design,
// b = design^T y (each entry summed over the rows in order; the rows of A on
// the pool when `parallel`) and solve_pivoted. The spans must hold at least
// rows*columns and rows values.
std::vector<double> lstsq(std::span<const double> design, std::span<const double> y, std::size_t rows,
                          std::size_t columns, bool parallel = true);

// Gauss-Jordan elimination with partial pivoting of M*W = R for a p*p
// row-major M and a p*q row-major R (the pivot of column c is the first row at
// or below c with the largest magnitude; a NaN candidate wins over numbers).
// Returns W (p*q, row-major), or nothing when a pivot column is entirely zero.
std::optional<std::vector<double>> gauss_jordan(std::span<const double> m, std::span<const double> r,
                                                std::size_t p, std::size_t q);

}  // namespace qor::linsolve
