// Engine-level checks of the shared linear solvers (normal-equation least
// squares, pivoted elimination, Gauss-Jordan) that the Python module reaches
// only through the identification functions. Built and run by
// tests/test_linsolve_engine.py; prints one line per failure and "OK <count>".
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "check.hpp"
#include "qor/engine/common.hpp"
#include "qor/engine/linsolve.hpp"

namespace {

using checks::check;
using checks::kNaN;

using qor::linsolve::CrossProducts;

// A random tall design whose exact solution is known.
void lstsq_checks() {
    qor::Lcg rng(42);
    const std::size_t rows = 3001, cols = 13;
    std::vector<double> design(rows * cols), truth(cols), y(rows, 0.0);
    for (auto& v : design) v = rng.next_unit() * 2.0 - 1.0;
    for (std::size_t j = 0; j < cols; ++j) truth[j] = static_cast<double>(j) - 6.0;
    for (std::size_t s = 0; s < rows; ++s)
        for (std::size_t j = 0; j < cols; ++j) y[s] += design[s * cols + j] * truth[j];
    const auto par = qor::linsolve::lstsq(design, y, rows, cols, true);
    const auto seq = qor::linsolve::lstsq(design, y, rows, cols, false);
    double err = 0.0;
    for (std::size_t j = 0; j < cols; ++j) err = std::max(err, std::fabs(par[j] - truth[j]));
    check(err < 1e-10, "lstsq recovers an exact solution");
    check(par == seq, "parallel and sequential products give identical coefficients");

    // A duplicated column: one of the pair gets the whole weight, the null
    // direction comes out exactly zero, the fit is still exact.
    std::vector<double> dup(rows * 3), ydup(rows);
    for (std::size_t s = 0; s < rows; ++s) {
        const double a = design[s * cols], b = design[s * cols + 1];
        dup[s * 3] = a;
        dup[s * 3 + 1] = b;
        dup[s * 3 + 2] = a;
        ydup[s] = 2.0 * a - b;
    }
    const auto x = qor::linsolve::lstsq(dup, ydup, rows, 3);
    check(x[2] == 0.0 && std::fabs(x[0] - 2.0) < 1e-12 && std::fabs(x[1] + 1.0) < 1e-12,
          "rank-deficient direction gets a zero coefficient");

    const auto empty = qor::linsolve::lstsq({}, {}, 0, 2);
    check(empty.size() == 2 && empty[0] == 0.0 && empty[1] == 0.0, "no rows: zero coefficients");
}

// Each entry is one sum over the rows in order: splitting the rows into
// batches must not change a single bit.
void cross_product_checks() {
    qor::Lcg rng(7);
    const std::size_t left = 6, right = 11, rows = 517;
    CrossProducts whole(left, right), split(left, right);
    const std::size_t stride = whole.stride();
    check(stride % 8 == 0 && stride >= right, "stride is padded");
    std::vector<double> buf(rows * stride, 0.0);
    for (std::size_t s = 0; s < rows; ++s)
        for (std::size_t k = 0; k < right; ++k) buf[s * stride + k] = rng.next_unit() - 0.5;
    whole.add(buf.data(), rows, true);
    for (std::size_t s0 = 0; s0 < rows; s0 += 37) split.add(buf.data() + s0 * stride, std::min<std::size_t>(37, rows - s0));
    bool same = true, ordered = true;
    for (std::size_t j = 0; j < left; ++j)
        for (std::size_t k = 0; k < right; ++k) {
            same = same && whole(j, k) == split(j, k);
            double sum = 0.0;
            for (std::size_t s = 0; s < rows; ++s) sum = std::fma(buf[s * stride + j], buf[s * stride + k], sum);
            double plain = 0.0;
            for (std::size_t s = 0; s < rows; ++s) plain += buf[s * stride + j] * buf[s * stride + k];
            ordered = ordered && (whole(j, k) == sum || whole(j, k) == plain);
        }
    check(same, "batch splitting does not change the products");
    check(ordered, "entries are sums in row order");
    check(whole(4, 1) == whole(1, 4), "mirrored entries");
}

void solve_pivoted_checks() {
    // Needs a row swap: the first pivot candidate is zero.
    std::vector<double> a = {0.0, 2.0, 1.0, 1.0}, b = {4.0, 3.0}, x(2);
    qor::linsolve::solve_pivoted(a, b, 2, x);
    check(x[0] == 1.0 && x[1] == 2.0, "pivoted solve with a swap");
    // A column below the pivot floor is skipped; its unknown is zero.
    a = {1.0, 0.0, 0.0, 1e-15};
    b = {3.0, 5.0};
    qor::linsolve::solve_pivoted(a, b, 2, x);
    check(x[0] == 3.0 && x[1] == 0.0, "tiny pivot gives a zero coefficient");
}

void gauss_jordan_checks() {
    // M = [[0, 1], [2, 0]], W = [[1, 2], [3, 4]]: R = M W = [[3, 4], [2, 4]].
    const std::vector<double> m = {0.0, 1.0, 2.0, 0.0}, r = {3.0, 4.0, 2.0, 4.0};
    const auto w = qor::linsolve::gauss_jordan(m, r, 2, 2);
    check(w.has_value() && *w == std::vector<double>({1.0, 2.0, 3.0, 4.0}), "Gauss-Jordan with a swap");
    const std::vector<double> singular = {1.0, 0.0, 2.0, 0.0};
    check(!qor::linsolve::gauss_jordan(singular, r, 2, 2).has_value(), "all-zero pivot column is singular");
    const std::vector<double> tiny = {1e-300, 0.0, 0.0, 1e-300};
    check(qor::linsolve::gauss_jordan(tiny, r, 2, 2).has_value(), "only an exact zero is singular");
    const std::vector<double> with_nan = {0.0, 1.0, kNaN, 0.0};
    const auto wn = qor::linsolve::gauss_jordan(with_nan, r, 2, 2);
    check(wn.has_value() && std::isnan((*wn)[0]), "a NaN pivot is not a zero pivot");
    const auto none = qor::linsolve::gauss_jordan(m, {}, 2, 0);
    check(none.has_value() && none->empty(), "no right-hand sides");
}

}  // namespace

int main() {
    lstsq_checks();
    cross_product_checks();
    solve_pivoted_checks();
    gauss_jordan_checks();
    return checks::finish();
}
