#include "qor/engine/chimera.hpp"

#include <algorithm>
#include <cmath>

#include "qor/engine/common.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

struct MaskedSums {
    double sum_cos, sum_sin, count;
};

// Sums of cos and sin over the linked entries of one row (knm > 0). A select,
// not a multiplication by the mask: the phase of a non-neighbour is never
// part of the result, even when it is NaN. Branch-free, so that a random
// mask costs no mispredictions and the loop runs on SIMD lanes.
MaskedSums masked_sums(const double* __restrict row, const double* __restrict cos_theta,
                       const double* __restrict sin_theta, std::size_t n) noexcept {
    double sc = 0.0, ss = 0.0, cnt = 0.0;
#pragma omp simd reduction(+ : sc, ss, cnt)
    for (std::size_t j = 0; j < n; ++j) {
        const bool linked = row[j] > 0.0;
        sc += linked ? cos_theta[j] : 0.0;
        ss += linked ? sin_theta[j] : 0.0;
        cnt += linked ? 1.0 : 0.0;
    }
    return {sc, ss, cnt};
}

}  // namespace

std::vector<double> local_order_parameter(std::span<const double> phases, std::span<const double> knm,
                                          std::size_t n) {
    std::vector<double> out(n, 0.0);
    if (n == 0) return out;
    std::vector<double> cos_buf(n), sin_buf(n);
    vmath::cos_n(phases.data(), cos_buf.data(), n);
    vmath::sin_n(phases.data(), sin_buf.data(), n);
    const double* cos_theta = cos_buf.data();
    const double* sin_theta = sin_buf.data();
    const double* theta = phases.data();
    const double* k = knm.data();
    // |sum_j exp(i(theta_j - theta_i))| = |sum_j exp(i theta_j)|: the rotation
    // by -theta_i does not change the length, so each row needs only the
    // masked sums of cos theta_j and sin theta_j, one pass over the row of
    // knm (memory bound) instead of a sine and cosine per pair.
    const std::size_t rows_per_chunk = std::max<std::size_t>(1, 16384 / n);
    parallel::for_chunks(n, rows_per_chunk, 0, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const auto [sc, ss, cnt] = masked_sums(k + i * n, cos_theta, sin_theta, n);
            if (cnt == 0.0) {
                out[i] = 0.0;
                continue;
            }
            // Every term exp(i(theta_j - theta_i)) is NaN when theta_i is not
            // finite, which the rotation-free sums would not show.
            if (!std::isfinite(theta[i])) {
                out[i] = std::nan("");
                continue;
            }
            const double inv_k = 1.0 / cnt;
            const double c = sc * inv_k;
            const double s = ss * inv_k;
            out[i] = std::sqrt(c * c + s * s);
        }
    });
    return out;
}

ChimeraResult detect_chimera(std::span<const double> phases, std::span<const double> knm, std::size_t n) {
    ChimeraResult result;
    result.local_order = local_order_parameter(phases, knm, n);
    if (n == 0) return result;
    for (std::size_t i = 0; i < n; ++i) {
        const double r = result.local_order[i];
        if (r > 0.7)
            result.coherent.push_back(static_cast<std::int64_t>(i));
        else if (r < 0.3)
            result.incoherent.push_back(static_cast<std::int64_t>(i));
    }
    const std::size_t between = n - result.coherent.size() - result.incoherent.size();
    result.chimera_index = static_cast<double>(between) / static_cast<double>(n);
    return result;
}

double layer_coherence(std::span<const double> phases, std::span<const std::uint64_t> indices) {
    std::vector<double> selected;
    selected.reserve(indices.size());
    for (const std::uint64_t idx : indices)
        if (idx < phases.size()) selected.push_back(phases[idx]);
    return order_parameter(selected).r;
}

std::vector<std::int32_t> regime_labels(std::span<const double> r, double sync_threshold, double desync_threshold) {
    std::vector<std::int32_t> labels(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
        const double v = r[i];
        if (v >= sync_threshold)
            labels[i] = 2;
        else if (v > desync_threshold || std::isnan(v))
            labels[i] = 1;
        else
            labels[i] = 0;
    }
    return labels;
}

}  // namespace qor
