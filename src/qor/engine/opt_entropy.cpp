#include "qor/engine/opt_entropy.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/parallel.hpp"

namespace qor {
namespace {

using Factorials = std::array<std::int64_t, MAX_ORDINAL_DIMENSION + 1>;

constexpr Factorials make_factorials() {
    Factorials f{};
    f[0] = 1;
    for (std::size_t k = 1; k <= MAX_ORDINAL_DIMENSION; ++k) f[k] = f[k - 1] * static_cast<std::int64_t>(k);
    return f;
}
constexpr Factorials FACTORIAL = make_factorials();

constexpr std::size_t WINDOWS_PER_TASK = 32768;
constexpr std::size_t MIN_PARALLEL_WINDOWS = 131072;
constexpr std::size_t WINDOWS_PER_POLL = 4096;

// The selection rule itself, for windows that hold a NaN: with NaN the
// "strictly smaller" relation is not an order, and only the scan order of
// the rule decides.
std::int64_t pattern_by_selection(const double* w, std::size_t m, std::size_t delay) {
    std::array<std::size_t, MAX_ORDINAL_DIMENSION> order{};
    std::array<bool, MAX_ORDINAL_DIMENSION> used{};
    for (std::size_t step = 0; step < m; ++step) {
        std::size_t cand = m;
        for (std::size_t p = 0; p < m; ++p) {
            if (used[p]) continue;
            if (cand == m || w[p * delay] < w[cand * delay]) cand = p;
        }
        order[step] = cand;
        used[cand] = true;
    }
    std::int64_t index = 0;
    for (std::size_t k = 0; k < m; ++k) {
        std::int64_t later_smaller = 0;
        for (std::size_t l = k + 1; l < m; ++l) later_smaller += order[l] < order[k] ? 1 : 0;
        index += later_smaller * FACTORIAL[m - 1 - k];
    }
    return index;
}

// Without NaN the selection is a stable sort: position q (> p) comes before
// p exactly when x_q < x_p. The element at position a then has rank
// rank[a] = #{b sorted before a}, and its Lehmer digit counts the earlier
// positions sorted after it, #{b < a : x_a < x_b}; the index is
// sum_a digit[a]*(m-1-rank[a])!. The general path for any length.
void patterns_by_rank(const double* x, std::size_t delay, std::size_t m, std::size_t begin, std::size_t end,
                      std::int64_t* out) {
    for (std::size_t i = begin; i < end; ++i) {
        std::array<std::int64_t, MAX_ORDINAL_DIMENSION> rank{};
        std::array<std::int64_t, MAX_ORDINAL_DIMENSION> digit{};
        for (std::size_t p = 0; p < m; ++p) {
            const double xp = x[i + p * delay];
            for (std::size_t q = p + 1; q < m; ++q) {
                const std::int64_t q_first = x[i + q * delay] < xp ? 1 : 0;
                rank[p] += q_first;
                rank[q] += 1 - q_first;
                digit[q] += q_first;
            }
        }
        std::int64_t index = 0;
        for (std::size_t a = 0; a < m; ++a) index += digit[a] * FACTORIAL[m - 1 - static_cast<std::size_t>(rank[a])];
        out[i] = index;
    }
}

// Short patterns: the Lehmer code of the rank vector,
// sum_(p<q) [x_q < x_p]*(m-1-p)!, needs only comparisons and constant
// weights, so a loop over windows vectorises; a table of m! entries turns it
// into the index of the sorting permutation (its inverse).
constexpr std::size_t MAX_TABLE_DIMENSION = 7;

std::vector<std::int64_t> rank_code_to_index(std::size_t m) {
    const auto size = static_cast<std::size_t>(FACTORIAL[m]);
    std::vector<std::int64_t> table(size);
    std::array<std::size_t, MAX_TABLE_DIMENSION> rank{};
    std::array<std::size_t, MAX_TABLE_DIMENSION> order{};
    for (std::size_t code = 0; code < size; ++code) {
        // Decode: digit of position p = #{q > p : rank[q] < rank[p]}.
        std::array<bool, MAX_TABLE_DIMENSION> taken{};
        std::size_t rest = code;
        for (std::size_t p = 0; p < m; ++p) {
            const auto weight = static_cast<std::size_t>(FACTORIAL[m - 1 - p]);
            std::size_t digit = rest / weight;
            rest %= weight;
            std::size_t r = 0;
            for (;; ++r) {
                if (taken[r]) continue;
                if (digit == 0) break;
                --digit;
            }
            rank[p] = r;
            taken[r] = true;
        }
        for (std::size_t p = 0; p < m; ++p) order[rank[p]] = p;
        std::int64_t index = 0;
        for (std::size_t k = 0; k < m; ++k) {
            std::int64_t later_smaller = 0;
            for (std::size_t l = k + 1; l < m; ++l) later_smaller += order[l] < order[k] ? 1 : 0;
            index += later_smaller * FACTORIAL[m - 1 - k];
        }
        table[code] = index;
    }
    return table;
}

template <std::size_t M>
void patterns_by_code(const double* x, std::size_t delay, std::size_t begin, std::size_t end,
                      const std::int64_t* table, std::int64_t* out) {
#pragma omp simd
    for (std::size_t i = begin; i < end; ++i) {
        double v[M];
#pragma GCC unroll 8
        for (std::size_t p = 0; p < M; ++p) v[p] = x[i + p * delay];
        std::int64_t code = 0;
#pragma GCC unroll 8
        for (std::size_t p = 0; p < M; ++p) {
#pragma GCC unroll 8
            for (std::size_t q = p + 1; q < M; ++q) code += v[q] < v[p] ? FACTORIAL[M - 1 - p] : 0;
        }
        out[i] = table[code];
    }
}

void patterns_block(const double* x, std::size_t m, std::size_t delay, std::size_t begin, std::size_t end,
                    const std::int64_t* table, bool maybe_nan, std::int64_t* out) {
    switch (m) {
        case 1: std::fill(out + begin, out + end, 0); break;
        case 2: patterns_by_code<2>(x, delay, begin, end, table, out); break;
        case 3: patterns_by_code<3>(x, delay, begin, end, table, out); break;
        case 4: patterns_by_code<4>(x, delay, begin, end, table, out); break;
        case 5: patterns_by_code<5>(x, delay, begin, end, table, out); break;
        case 6: patterns_by_code<6>(x, delay, begin, end, table, out); break;
        case 7: patterns_by_code<7>(x, delay, begin, end, table, out); break;
        default: patterns_by_rank(x, delay, m, begin, end, out); break;
    }
    if (!maybe_nan) return;
    // Windows holding a NaN are redone by the rule itself.
    for (std::size_t i = begin; i < end; ++i) {
        bool has_nan = false;
        for (std::size_t p = 0; p < m; ++p) has_nan |= std::isnan(x[i + p * delay]);
        if (has_nan) out[i] = pattern_by_selection(x + i, m, delay);
    }
}

Status check_dimension(std::size_t dimension) {
    if (dimension == 0 || dimension > MAX_ORDINAL_DIMENSION)
        return QorError::invalid_config("dimension must be between 1 and " +
                                        std::to_string(MAX_ORDINAL_DIMENSION));
    return ok_status();
}

}  // namespace

Result<std::vector<std::int64_t>> ordinal_pattern_sequence(std::span<const double> series, std::size_t dimension,
                                                           std::size_t delay) {
    if (Status s = check_dimension(dimension); !s) return std::move(s).error();
    const std::size_t n = series.size();
    const std::size_t m = dimension;
    std::size_t span = 0;
    const bool too_long = __builtin_mul_overflow(delay, m - 1, &span) || span >= n;
    const std::size_t count = too_long ? 0 : n - span;
    std::vector<std::int64_t> out(count);
    if (count == 0) return out;
    const double* x = series.data();
    // A NaN anywhere sends its windows through the slow rule; one scan
    // (a*0 is NaN for NaN and infinities alike) tells whether the
    // per-window test is needed at all.
    double probe = 0.0;
#pragma omp simd reduction(+ : probe)
    for (std::size_t j = 0; j < n; ++j) probe += x[j] * 0.0;
    const bool maybe_nan = std::isnan(probe);
    const std::vector<std::int64_t> table =
        m >= 2 && m <= MAX_TABLE_DIMENSION ? rank_code_to_index(m) : std::vector<std::int64_t>{};
    // Long patterns with NaN cost microseconds per window: a task polls
    // between runs of windows.
    const bool completed = parallel::for_chunks_polled(count, WINDOWS_PER_TASK, MIN_PARALLEL_WINDOWS,
                                                       [&](std::size_t begin, std::size_t end) {
                                                           interrupt::Poll poll;
                                                           for (std::size_t b = begin; b < end && !poll.stop();
                                                                b += WINDOWS_PER_POLL)
                                                               patterns_block(x, m, delay, b,
                                                                              std::min(end, b + WINDOWS_PER_POLL),
                                                                              table.data(), maybe_nan, out.data());
                                                       });
    if (!completed) return QorError::interrupted();
    return out;
}

Result<double> transition_entropy(std::span<const double> series, std::size_t dimension, std::size_t delay) {
    auto seq = ordinal_pattern_sequence(series, dimension, delay);
    if (!seq) return std::move(seq).error();
    const std::vector<std::int64_t>& p = seq.value();
    const std::size_t count = p.size();
    if (count < 2) return 0.0;
    const std::size_t n_trans = count - 1;
    const auto n_patterns = static_cast<std::size_t>(FACTORIAL[dimension]);

    // Counts of each distinct transition (p_i, p_{i+1}), visited in
    // ascending order of the code m!*p_i + p_{i+1}. Pairs rather than codes:
    // the code overflows 64 bits from m = 13 on, the pair order does not.
    std::vector<std::size_t> counts;
    if (n_patterns <= 4096 && n_patterns * n_patterns <= 4 * n_trans + 65536) {
        std::vector<std::size_t> hist(n_patterns * n_patterns, 0);
        for (std::size_t i = 0; i < n_trans; ++i)
            ++hist[static_cast<std::size_t>(p[i]) * n_patterns + static_cast<std::size_t>(p[i + 1])];
        for (const std::size_t c : hist)
            if (c != 0) counts.push_back(c);
    } else {
        std::vector<std::pair<std::int64_t, std::int64_t>> pairs(n_trans);
        for (std::size_t i = 0; i < n_trans; ++i) pairs[i] = {p[i], p[i + 1]};
        std::sort(pairs.begin(), pairs.end());
        std::size_t run = 1;
        for (std::size_t i = 1; i <= n_trans; ++i) {
            if (i < n_trans && pairs[i] == pairs[i - 1]) {
                ++run;
            } else {
                counts.push_back(run);
                run = 1;
            }
        }
    }
    const double total = static_cast<double>(n_trans);
    double h = 0.0;
    for (const std::size_t c : counts) {
        const double prob = static_cast<double>(c) / total;
        h -= prob * std::log(prob);
    }
    const double log_j = std::log(static_cast<double>(counts.size()));
    if (log_j < 1e-15) return 0.0;
    return std::min(1.0, std::max(0.0, h / log_j));
}

}  // namespace qor
