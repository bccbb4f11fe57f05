#include "qor/engine/ethical.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qor/engine/common.hpp"
#include "qor/engine/interrupt.hpp"

namespace qor {
namespace {

// Rotations stop once the largest off-diagonal magnitude falls below this.
constexpr double JACOBI_TOLERANCE = 1e-12;
// Couplings at or below this magnitude do not count towards the density.
constexpr double DENSITY_EPSILON = 1e-15;
constexpr std::size_t NO_COLUMN = std::numeric_limits<std::size_t>::max();

// Largest-pivot Jacobi iteration on a dense row-major matrix.
//
// The textbook form scans the whole strict upper triangle for its pivot before
// every rotation, which makes each rotation O(n^2). Here every row remembers
// its own largest entry (first column on ties, none while all are zero), and a
// rotation at (p, q) only touches columns p and q of the other rows, so most
// rows are updated by comparing two entries. Rows whose remembered entry was
// in column p or q, and rows p and q themselves, are scanned again. The pivot
// chosen is exactly the one of the full row-by-row scan: the first entry of
// strictly largest magnitude.
class JacobiSweeper {
public:
    JacobiSweeper(std::vector<double>& a, std::size_t n) : a_(a), n_(n), best_(n, 0.0), col_(n, NO_COLUMN) {
        for (std::size_t i = 0; i < n_; ++i) rescan(i);
    }

    // False when the call was interrupted (up to 100 n^2 rotations of O(n)).
    bool run(std::size_t max_rotations) {
        interrupt::Poll poll;
        for (std::size_t it = 0; it < max_rotations; ++it) {
            if (poll.stop()) return false;
            std::size_t p = 0, q = 1;
            double largest = 0.0;
            for (std::size_t i = 0; i + 1 < n_; ++i) {
                if (best_[i] > largest) {
                    largest = best_[i];
                    p = i;
                    q = col_[i];
                }
            }
            if (largest < JACOBI_TOLERANCE) return true;
            rotate(p, q);
        }
        return true;
    }

private:
    double& at(std::size_t i, std::size_t j) { return a_[i * n_ + j]; }

    void rescan(std::size_t i) {
        double best = 0.0;
        std::size_t col = NO_COLUMN;
        const double* row = a_.data() + i * n_;
        for (std::size_t j = i + 1; j < n_; ++j) {
            const double v = std::fabs(row[j]);
            if (v > best) {
                best = v;
                col = j;
            }
        }
        best_[i] = best;
        col_[i] = col;
    }

    // Entry (r, c) of the upper triangle has changed; r's remembered entry is
    // not in a changed column.
    void offer(std::size_t r, std::size_t c) {
        const double v = std::fabs(at(r, c));
        if (v > best_[r] || (v == best_[r] && col_[r] != NO_COLUMN && c < col_[r])) {
            best_[r] = v;
            col_[r] = c;
        }
    }

    void rotate(std::size_t p, std::size_t q) {
        const double apq = at(p, q);
        const double theta = (at(q, q) - at(p, p)) / (2.0 * apq);
        const double root = std::sqrt(theta * theta + 1.0);
        const double t = theta >= 0.0 ? 1.0 / (theta + root) : -1.0 / (root - theta);
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        at(p, p) -= t * apq;
        at(q, q) += t * apq;
        at(p, q) = 0.0;
        at(q, p) = 0.0;
        for (std::size_t r = 0; r < n_; ++r) {
            if (r == p || r == q) continue;
            const double x = at(r, p);
            const double y = at(r, q);
            const double new_p = c * x - s * y;
            const double new_q = s * x + c * y;
            at(r, p) = new_p;
            at(p, r) = new_p;
            at(r, q) = new_q;
            at(q, r) = new_q;
        }
        // Rows p and q changed throughout; above them only columns p and q
        // changed, and between them only column q lies in the upper triangle.
        rescan(p);
        rescan(q);
        for (std::size_t r = 0; r < q; ++r) {
            if (r == p) continue;
            if (col_[r] == p || col_[r] == q) {
                rescan(r);
            } else {
                if (r < p) offer(r, p);
                offer(r, q);
            }
        }
    }

    std::vector<double>& a_;
    std::size_t n_;
    std::vector<double> best_;
    std::vector<std::size_t> col_;
};

std::size_t saturating_mul(std::size_t a, std::size_t b) {
    std::size_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::size_t>::max() : r;
}

double positive_part(double e) { return e > 0.0 ? e : 0.0; }

}  // namespace

Result<double> fiedler_value_inline(std::span<const double> knm, std::size_t n) {
    if (n < 2) return 0.0;
    const std::size_t nn = saturating_mul(n, n);
    if (nn == std::numeric_limits<std::size_t>::max() || knm.size() < nn)
        return QorError::invalid_dimension("knm must hold at least n*n = " + std::to_string(nn) + " values, got " +
                                           std::to_string(knm.size()));
    // Built row by row from the caller's rows, without symmetrising.
    std::vector<double> a(nn);
    for (std::size_t i = 0; i < n; ++i) {
        const double* k = knm.data() + i * n;
        double* row = a.data() + i * n;
        double degree = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double w = std::fabs(k[j]);
            degree += w;
            row[j] = -w;
        }
        row[i] = degree;
    }
    if (!JacobiSweeper(a, n).run(saturating_mul(100, nn))) return QorError::interrupted();

    // Second smallest diagonal entry. NaN orders after every number, so it is
    // only the answer when fewer than two entries are numbers.
    double first = std::numeric_limits<double>::quiet_NaN();
    double second = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < n; ++i) {
        const double d = a[i * n + i];
        if (std::isnan(d)) continue;
        if (std::isnan(first) || d < first) {
            second = first;
            first = d;
        } else if (std::isnan(second) || d < second) {
            second = d;
        }
    }
    return second;
}

Result<EthicalCost> compute_ethical_cost(std::span<const double> phases, std::span<const double> knm,
                                         std::size_t n, const EthicalCostParams& params) {
    if (n == 0) return EthicalCost{};
    const double nd = static_cast<double>(n);

    double sum_cos = 0.0, sum_sin = 0.0;
    accumulate_cos_sin(phases, sum_cos, sum_sin);
    const double r = std::sqrt(sum_cos * sum_cos + sum_sin * sum_sin) / nd;

    Result<double> fiedler = fiedler_value_inline(knm, n);
    QOR_TRY(fiedler);
    double lambda2 = *fiedler;
    if (!(lambda2 >= 0.0)) lambda2 = 0.0;  // negative or NaN

    // Density and largest coupling look at every entry given, the diagonal
    // and anything past n*n included; NaN is never the largest.
    std::size_t nonzero = 0;
    bool any_positive = false;
    double k_max = -std::numeric_limits<double>::infinity();
    for (const double k : knm) {
        if (std::fabs(k) > DENSITY_EPSILON) ++nonzero;
        if (k > 0.0) any_positive = true;
        if (k > k_max) k_max = k;
    }
    const double density = n == 1 ? 0.0 : static_cast<double>(nonzero) / (nd * (nd - 1.0));

    // Spread of the raw phase values (not circular statistics).
    double sum = 0.0;
    for (const double th : phases) sum += th;
    const double mean = sum / nd;
    double sq = 0.0;
    for (const double th : phases) sq += (th - mean) * (th - mean);
    const double sigma = std::sqrt(sq / nd);

    const EthicalCostParams& w = params;
    EthicalCost out;
    out.reward = w.nu_s * (sigma / -PI) + ((w.beta_k * (lambda2 / nd) + w.alpha_r * r) + w.gamma_q * density);

    const double e_r = w.r_min - r;
    const double e_lambda = w.connectivity_min - lambda2;
    const double e_k = any_positive ? k_max - w.max_coupling : 0.0;
    // A NaN excess (a NaN bound, say) counts as no excess, as a NaN lambda_2 does.
    const double pk = positive_part(e_k), pl = positive_part(e_lambda), pr = positive_part(e_r);
    out.penalty = w.kappa * (pk * pk + (pl * pl + pr * pr));
    out.violations = static_cast<std::uint64_t>(e_r > 0.0) + static_cast<std::uint64_t>(e_lambda > 0.0) +
                     static_cast<std::uint64_t>(e_k > 0.0);
    out.total = 1.0 - out.reward + out.penalty;
    return out;
}

}  // namespace qor
