#include "qor/engine/npe.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "qor/engine/common.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {

std::vector<double> phase_distance_matrix(std::span<const double> phases) {
    const std::size_t n = phases.size();
    check_allocation<double>({n, n});  // n*n from n: far beyond what the input occupies
    std::vector<double> out(n * n, 0.0);
    if (n < 2) return out;
    const double* theta = phases.data();
    std::vector<double> sin_buf(n), cos_buf(n);
    double* __restrict s = sin_buf.data();
    double* __restrict c = cos_buf.data();
    // Upper triangle, one row at a time: the differences theta_j - theta_i of
    // row i are contiguous, so their sines, cosines and arctangents run on
    // SIMD lanes.
    interrupt::Poll poll;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (poll.stop()) throw interrupt::Interrupted{};
        const double ti = theta[i];
        const std::size_t m = n - i - 1;
        double* __restrict row = out.data() + i * n + i + 1;
        const double* __restrict tj = theta + i + 1;
#pragma omp simd
        for (std::size_t k = 0; k < m; ++k) row[k] = tj[k] - ti;
#pragma omp simd
        for (std::size_t k = 0; k < m; ++k) s[k] = std::sin(row[k]);
#pragma omp simd
        for (std::size_t k = 0; k < m; ++k) c[k] = std::cos(row[k]);
#pragma omp simd
        for (std::size_t k = 0; k < m; ++k) row[k] = std::fabs(std::atan2(s[k], c[k]));
    }
    // Mirror into the lower triangle in tiles, so that the column-wise writes
    // stay within cache.
    constexpr std::size_t tile = 64;
    for (std::size_t ib = 0; ib < n; ib += tile) {
        if (poll.stop()) throw interrupt::Interrupted{};
        const std::size_t ie = std::min(n, ib + tile);
        for (std::size_t jb = ib; jb < n; jb += tile) {
            const std::size_t je = std::min(n, jb + tile);
            for (std::size_t i = ib; i < ie; ++i)
                for (std::size_t j = std::max(jb, i + 1); j < je; ++j) out[j * n + i] = out[i * n + j];
        }
    }
    return out;
}

namespace {

// Disjoint sets over 0 .. n-1: path halving on find; union by rank, the
// root of lower rank attached below the other, equal ranks attaching the
// second root below the first and raising the first's rank.
class UnionFind {
public:
    explicit UnionFind(std::size_t n) : parent_(n), rank_(n, 0) { std::iota(parent_.begin(), parent_.end(), 0); }

    std::size_t find(std::size_t x) noexcept {
        while (parent_[x] != x) {
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }

    // False when a and b were already in one set.
    bool unite(std::size_t a, std::size_t b) noexcept {
        std::size_t ra = find(a);
        std::size_t rb = find(b);
        if (ra == rb) return false;
        if (rank_[ra] < rank_[rb]) {
            parent_[ra] = rb;
        } else if (rank_[ra] > rank_[rb]) {
            parent_[rb] = ra;
        } else {
            parent_[rb] = ra;
            ++rank_[ra];
        }
        return true;
    }

private:
    std::vector<std::size_t> parent_;
    std::vector<std::uint32_t> rank_;
};

struct Pair {
    double d;
    std::size_t i, j;
};

// The circular distance of two phases, as phase_distance_matrix computes it.
inline double circular_distance(double theta_i, double theta_j) noexcept {
    const double d = theta_j - theta_i;
    return std::fabs(std::atan2(std::sin(d), std::cos(d)));
}

}  // namespace

double compute_npe(std::span<const double> phases, double max_radius) {
    const std::size_t n = phases.size();
    if (n <= 1) return 0.0;
    double largest = 0.0;
    for (const double p : phases) {
        if (!std::isfinite(p)) return std::nan("");
        largest = std::max(largest, std::fabs(p));
    }
    // Single linkage merges at the edge weights of a minimum spanning tree
    // (Kruskal's algorithm over all pairs). On the circle such a tree lies
    // among the pairs of neighbours in angular order: every pair's distance
    // is at least the largest neighbour gap along the shorter arc between
    // them, so no other pair joins two components more cheaply, and scanning
    // the n neighbour pairs instead of all n(n-1)/2 records the same
    // lifetimes.
    //
    // That holds for the exact distances. The computed distance of two
    // phases that coincide on the circle is the rounding noise of their raw
    // difference (sin(2*pi) is not 0), and whether a lifetime is exactly 0
    // or a tiny positive number changes the entropy's normaliser. So phases
    // closer on the circle than that noise (`tight`) form groups whose pairs
    // all take part, as they would among all pairs; only the gaps between
    // groups, which are real distances, are taken from neighbours.
    const double tight = 64.0 * 2.220446049250313e-16 * (largest + TWO_PI);
    std::vector<double> wrapped(n);
    for (std::size_t k = 0; k < n; ++k) wrapped[k] = wrap_phase(phases[k]);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return wrapped[a] < wrapped[b]; });
    // wide[k]: the circular gap from order[k] to its successor separates two groups.
    std::vector<char> wide(n);
    std::size_t first_wide = n;
    for (std::size_t k = 0; k < n; ++k) {
        const double next = k + 1 < n ? wrapped[order[k + 1]] : wrapped[order[0]] + TWO_PI;
        wide[k] = next - wrapped[order[k]] > tight;
        if (wide[k] && first_wide == n) first_wide = k;
    }
    auto add_pair = [&](std::vector<Pair>& pairs, std::size_t a, std::size_t b) {
        const std::size_t i = std::min(a, b), j = std::max(a, b);
        pairs.push_back({circular_distance(phases[i], phases[j]), i, j});
    };
    std::vector<Pair> pairs;
    pairs.reserve(n);
    std::vector<std::size_t> group;
    // Walk the circle once, starting after a wide gap (anywhere when there is
    // none: then all phases form one group).
    const std::size_t start = first_wide == n ? 0 : (first_wide + 1) % n;
    // A group of g coinciding phases brings g(g-1)/2 pairs.
    interrupt::Poll poll;
    for (std::size_t step = 0; step < n; ++step) {
        const std::size_t k = (start + step) % n;
        group.push_back(order[k]);
        if (wide[k] || step + 1 == n) {
            for (std::size_t x = 0; x < group.size(); ++x) {
                if (poll.stop()) throw interrupt::Interrupted{};
                for (std::size_t y = x + 1; y < group.size(); ++y) add_pair(pairs, group[x], group[y]);
            }
            group.clear();
            if (wide[k]) add_pair(pairs, order[k], order[(k + 1) % n]);
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.d < y.d; });

    UnionFind sets(n);
    std::vector<double> lifetimes;
    lifetimes.reserve(n - 1);
    for (const Pair& p : pairs) {
        if (p.d > max_radius) break;  // a pair at exactly max_radius still merges
        if (sets.unite(p.i, p.j)) lifetimes.push_back(p.d);
    }
    double sum = 0.0;
    for (const double l : lifetimes) sum += l;
    if (lifetimes.empty() || sum < 1e-15) return 0.0;
    double h = 0.0;
    std::size_t positive = 0;
    for (const double l : lifetimes) {
        if (!(l > 0.0)) continue;
        const double p = l / sum;
        h -= p * std::log(p);
        ++positive;
    }
    if (positive <= 1) return 0.0;
    const double normaliser = std::log(static_cast<double>(positive));
    if (normaliser < 1e-15) return 0.0;
    return h / normaliser;
}

}  // namespace qor
