#include "qor/engine/pac.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "qor/engine/common.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/saturate.hpp"

namespace qor {
namespace {

// Bins of `count` phases. The wrap keeps a tiny negative phase at 2pi
// after rounding, which lands in the last bin; NaN and infinities fall in
// bin 0.
void phase_bins(const double* theta, std::size_t count, std::uint64_t n_bins, std::uint64_t* __restrict out) {
    const double width = TWO_PI / static_cast<double>(n_bins);
    const std::uint64_t last = n_bins - 1;
    for (std::size_t k = 0; k < count; ++k) {
        double phi = fmod_two_pi(theta[k]);
        if (phi < 0.0) phi += TWO_PI;
        const std::uint64_t b = saturating_u64(phi / width);  // phi/width >= 0 or NaN: truncation is the floor
        out[k] = b > last ? last : b;
    }
}

// Samples mapped to accumulation slots in ascending bin order. With fewer
// samples than bins only the occupied bins get a slot: empty bins add
// nothing to the total or the divergence, and n_bins may be far too large
// to allocate one accumulator per bin.
struct BinSlots {
    std::vector<std::size_t> slot;  // per sample
    std::size_t n_slots = 0;
};

BinSlots assign_slots(std::span<const std::uint64_t> bins, std::uint64_t n_bins) {
    BinSlots out;
    out.slot.resize(bins.size());
    if (n_bins <= bins.size()) {
        for (std::size_t k = 0; k < bins.size(); ++k) out.slot[k] = static_cast<std::size_t>(bins[k]);
        out.n_slots = static_cast<std::size_t>(n_bins);
        return out;
    }
    std::vector<std::uint64_t> occupied(bins.begin(), bins.end());
    std::sort(occupied.begin(), occupied.end());
    occupied.erase(std::unique(occupied.begin(), occupied.end()), occupied.end());
    for (std::size_t k = 0; k < bins.size(); ++k)
        out.slot[k] = static_cast<std::size_t>(std::lower_bound(occupied.begin(), occupied.end(), bins[k]) -
                                                 occupied.begin());
    out.n_slots = occupied.size();
    return out;
}

// The index from per-slot amplitude sums (`stride` apart) and counts, slots
// in ascending bin order.
double index_from_bins(const double* sums, std::size_t stride, const double* counts, std::size_t n_slots,
                       std::uint64_t n_bins) {
    const double nb = static_cast<double>(n_bins);
    double total = 0.0;
    for (std::size_t s = 0; s < n_slots; ++s)
        if (counts[s] != 0.0) total += sums[s * stride] / counts[s];
    if (total <= 0.0) return 0.0;
    double divergence = 0.0;
    for (std::size_t s = 0; s < n_slots; ++s) {
        if (counts[s] == 0.0) continue;
        const double p = (sums[s * stride] / counts[s]) / total;
        if (p > 0.0) divergence += p * std::log(p * nb);
    }
    double mi = divergence / std::log(nb);
    // Clamped without std::clamp so that the 0/0 of a single bin stays NaN.
    if (mi < 0.0) mi = 0.0;
    if (mi > 1.0) mi = 1.0;
    return mi;
}

}  // namespace

double modulation_index(std::span<const double> theta_low, std::span<const double> amp_high, std::size_t n_bins) {
    if (n_bins == 0 || theta_low.empty() || amp_high.empty()) return 0.0;
    const std::size_t count = std::min(theta_low.size(), amp_high.size());
    std::vector<std::uint64_t> bins(count);
    phase_bins(theta_low.data(), count, n_bins, bins.data());
    const BinSlots slots = assign_slots(bins, n_bins);
    std::vector<double> sums(slots.n_slots, 0.0), counts(slots.n_slots, 0.0);
    for (std::size_t k = 0; k < count; ++k) {
        sums[slots.slot[k]] += amp_high[k];
        counts[slots.slot[k]] += 1.0;
    }
    return index_from_bins(sums.data(), 1, counts.data(), slots.n_slots, n_bins);
}

std::vector<double> pac_matrix(std::span<const double> phases, std::span<const double> amplitudes, std::size_t t,
                               std::size_t n, std::size_t n_bins) {
    check_allocation<double>({n, n});  // with t = 1 the n*n matrix dwarfs the input
    std::vector<double> out(n * n, 0.0);
    std::size_t tn = 0;
    if (t == 0 || n == 0 || __builtin_mul_overflow(t, n, &tn) || phases.size() < tn || amplitudes.size() < tn)
        return out;
    if (n_bins == 0) return out;
    // The bins of all samples in one contiguous pass, then a column per
    // phase oscillator.
    std::vector<std::uint64_t> all_bins(tn);
    phase_bins(phases.data(), tn, n_bins, all_bins.data());
    std::vector<std::uint64_t> bins(t);
    std::vector<double> sums, counts;
    // Each phase oscillator reads every amplitude: n passes over the input.
    interrupt::Poll poll;
    for (std::size_t i = 0; i < n; ++i) {
        if (poll.stop()) throw interrupt::Interrupted{};
        for (std::size_t k = 0; k < t; ++k) bins[k] = all_bins[k * n + i];
        const BinSlots slots = assign_slots(bins, n_bins);
        // The bins of oscillator i serve every amplitude column at once: each
        // time step adds its whole (contiguous) amplitude row to the row of
        // its bin, so the sum of each (bin, column) still runs in time order.
        sums.assign(slots.n_slots * n, 0.0);
        counts.assign(slots.n_slots, 0.0);
        for (std::size_t k = 0; k < t; ++k) {
            const std::size_t s = slots.slot[k];
            double* __restrict row = sums.data() + static_cast<std::size_t>(s) * n;
            const double* __restrict a = amplitudes.data() + k * n;
#pragma omp simd
            for (std::size_t j = 0; j < n; ++j) row[j] += a[j];
            counts[s] += 1.0;
        }
        for (std::size_t j = 0; j < n; ++j)
            out[i * n + j] = index_from_bins(sums.data() + j, n, counts.data(), slots.n_slots, n_bins);
    }
    return out;
}

}  // namespace qor
