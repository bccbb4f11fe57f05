/*
 * Measures how far a model has drifted from observations, in two ways. Phases are wrapped into [0,
 * 2pi) and counted into normalised histograms, and the Jensen-Shannon divergence is the mean of
 * each histogram's KL divergence to their mixture. Order samples are sorted by mapping each
 * double's bits onto integers that sort in IEEE total order. They are then paired rank by rank,
 * and the mean absolute difference is the 1-Wasserstein distance between two equal-size samples.
 */
#include "qor/engine/twin_confidence.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "qor/engine/common.hpp"
#include "qor/engine/memory.hpp"

namespace qor {

std::vector<double> phase_histogram(std::span<const double> phases, std::size_t n_bins) {
    std::vector<double> hist(n_bins, 0.0);
    if (n_bins == 0) return hist;
    const double width = TWO_PI / static_cast<double>(n_bins);
    const double last = static_cast<double>(n_bins - 1);
    std::size_t counted = 0;
    for (const double theta : phases) {
        // Floor-based wrap: theta = -0.1 gives phi of about 6.18, in the last bin, and theta = 2pi
        // gives phi = 0, bin 0.
        const double phi = theta - std::floor(theta / TWO_PI) * TWO_PI;
        const double k = std::floor(phi / width);
        // Clamped as a double, before any conversion: NaN and values below 0
        // go to bin 0, and rounding up to 2pi cannot pass the last bin.
        std::size_t bin = 0;
        if (k >= last) bin = n_bins - 1;
        else if (k > 0.0) bin = static_cast<std::size_t>(k);
        hist[bin] += 1.0;
        ++counted;
    }
    // Every phase, NaN included, is counted above, so only an empty span reaches this uniform
    // fallback.
    if (counted == 0) {
        std::fill(hist.begin(), hist.end(), 1.0 / static_cast<double>(n_bins));
        return hist;
    }
    const double total = static_cast<double>(counted);
    for (double& h : hist) h /= total;
    return hist;
}

namespace {

// sum over bins with x_i > 0 of x_i ln(x_i / m_i).
double kl_to_mixture(const std::vector<double>& x, const std::vector<double>& mix) {
    double kl = 0.0;
    // Where x[i] > 0 the mixture is at least x[i]/2, so each log ratio is finite and at most ln 2.
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] > 0.0) kl += x[i] * std::log(x[i] / mix[i]);
    return kl;
}

// An order-preserving map from IEEE total order onto signed 64-bit integers,
// and its own inverse: negative numbers have their magnitude bits flipped.
std::int64_t total_order_key(std::int64_t bits) { return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1); }

std::vector<double> sorted_total_order(std::span<const double> x) {
    std::vector<std::int64_t> keys(x.size());
    // Negative doubles have every bit but the sign flipped, so -1.0 gets a smaller key than -0.5
    // and -0.0 one smaller than +0.0; a plain integer sort then yields total order.
    for (std::size_t i = 0; i < x.size(); ++i) keys[i] = total_order_key(std::bit_cast<std::int64_t>(x[i]));
    std::sort(keys.begin(), keys.end());
    std::vector<double> out(x.size());
    // Applying the key map a second time restores the original bits, NaN payloads included.
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = std::bit_cast<double>(total_order_key(keys[i]));
    return out;
}

}  // namespace

Result<TwinDivergence> twin_divergence(std::span<const double> model_phases, std::span<const double> observed_phases,
                                       std::span<const double> model_order, std::span<const double> observed_order,
                                       std::size_t n_bins) {
    if (model_order.size() != observed_order.size())
        return QorError::invalid_dimension("order samples must be equally long");
    if (model_order.empty()) return QorError::invalid_dimension("order samples must not be empty");
    if (n_bins == 0) return QorError::invalid_dimension("n_bins must be positive");
    check_allocation<double>({n_bins, 3});  // two histograms and their mixture

    const std::vector<double> p = phase_histogram(model_phases, n_bins);
    const std::vector<double> q = phase_histogram(observed_phases, n_bins);
    std::vector<double> mix(n_bins);
    // The histograms sum to 1, so the mixture does too.
    for (std::size_t i = 0; i < n_bins; ++i) mix[i] = (p[i] + q[i]) * 0.5;

    TwinDivergence out;
    out.js = 0.5 * kl_to_mixture(q, mix) + 0.5 * kl_to_mixture(p, mix);

    const std::vector<double> a = sorted_total_order(model_order);
    const std::vector<double> b = sorted_total_order(observed_order);
    double sum = 0.0;
    // The lengths were checked equal above, so rank i of one sample pairs with rank i of the
    // other.
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
    out.wasserstein = sum / static_cast<double>(a.size());
    return out;
}

}  // namespace qor
