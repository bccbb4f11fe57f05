#include "qor/engine/freq_id.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/parallel.hpp"

namespace qor {
namespace {

// r(l) * E for the eight lags first .. first+7 at once. Sharing the load of
// x[m] between the lags and keeping eight independent sums hides the latency
// of the additions; the range common to all eight lags is summed vectorised,
// and the few extra terms of the shorter lags are added afterwards.
void autocorrelation_block8(const double* x, std::size_t n, std::size_t first, double* out) {
    const std::size_t common = n - (first + 7);
    const double* y = x + first;
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, a4 = 0.0, a5 = 0.0, a6 = 0.0, a7 = 0.0;
#pragma omp simd reduction(+ : a0, a1, a2, a3, a4, a5, a6, a7)
    for (std::size_t m = 0; m < common; ++m) {
        const double xm = x[m];
        a0 += xm * y[m];
        a1 += xm * y[m + 1];
        a2 += xm * y[m + 2];
        a3 += xm * y[m + 3];
        a4 += xm * y[m + 4];
        a5 += xm * y[m + 5];
        a6 += xm * y[m + 6];
        a7 += xm * y[m + 7];
    }
    double acc[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    for (std::size_t j = 0; j < 7; ++j) {
        for (std::size_t m = common; m < n - first - j; ++m) acc[j] += x[m] * y[m + j];
    }
    for (std::size_t j = 0; j < 8; ++j) out[j] = acc[j];
}

double autocorrelation_one(const double* x, std::size_t n, std::size_t lag) {
    double acc = 0.0;
#pragma omp simd reduction(+ : acc)
    for (std::size_t m = 0; m < n - lag; ++m) acc += x[m] * x[m + lag];
    return acc;
}

// Ascending, keeping the order of equal values. An insertion sort with `<`
// stays well defined when NaN (a NaN sampling rate) makes the comparison
// inconsistent; the standard sorts need a strict weak order.
void sort_ascending(std::vector<double>& v) {
    if (std::none_of(v.begin(), v.end(), [](double f) { return std::isnan(f); })) {
        std::stable_sort(v.begin(), v.end());
        return;
    }
    for (std::size_t k = 1; k < v.size(); ++k) {
        const double cur = v[k];
        std::size_t j = k;
        while (j > 0 && cur < v[j - 1]) {
            v[j] = v[j - 1];
            --j;
        }
        v[j] = cur;
    }
}

}  // namespace

namespace {

// dominant_frequency, or nothing when the call was interrupted: a channel
// without a peak costs N^2/4 multiply-adds, so the lags poll.
std::optional<double> channel_frequency(std::span<const double> channel, double fs) {
    const std::size_t n = channel.size();
    if (n <= 3) return 0.0;
    std::vector<double> x(n);
    double sum = -0.0;
    for (const double v : channel) sum += v;
    const double mean = sum / static_cast<double>(n);
    double energy = 0.0;
    for (std::size_t m = 0; m < n; ++m) {
        x[m] = channel[m] - mean;
        energy += x[m] * x[m];
    }
    if (energy < 1e-15) return 0.0;
    if (n < 6) return 0.0;

    // The search reads r only up to the lag after the first peak, so the
    // lags are computed on demand, eight at a time (the same groups of lags
    // whatever the search reaches, so every r(l) is computed the same way).
    // A channel without a peak still costs all N/2 lags.
    const std::size_t half = n / 2;
    std::vector<double> r(half);
    std::size_t ready = 0;  // r[0 .. ready-1] computed
    interrupt::Poll poll;
    bool stopped = false;
    const auto need = [&](std::size_t lag) {
        while (ready <= lag) {
            if (poll.stop()) {
                stopped = true;
                return 0.0;
            }
            if (ready + 8 <= half) {
                autocorrelation_block8(x.data(), n, ready, r.data() + ready);
                for (std::size_t j = ready; j < ready + 8; ++j) r[j] /= energy;
                ready += 8;
            } else {
                r[ready] = autocorrelation_one(x.data(), n, ready) / energy;
                ++ready;
            }
        }
        return r[lag];
    };

    std::size_t start = 2;
    for (std::size_t l = 1; l < half; ++l) {
        const double rl = need(l);
        if (stopped) return std::nullopt;
        if (rl <= 0.0) {
            start = l + 1;
            break;
        }
    }
    for (std::size_t m = start; m + 2 <= half; ++m) {
        need(m + 1);
        if (stopped) return std::nullopt;
        if (r[m] > r[m - 1] && r[m] > 0.0 && r[m] >= r[m + 1]) return fs / static_cast<double>(m);
    }
    return 0.0;
}

}  // namespace

double dominant_frequency(std::span<const double> channel, double fs) {
    const std::optional<double> f = channel_frequency(channel, fs);
    if (!f) throw interrupt::Interrupted{};
    return *f;
}

Result<std::vector<double>> identify_frequencies(std::span<const double> data, std::size_t n_ch,
                                                 std::size_t n_samples, double fs) {
    std::size_t total = 0;
    if (__builtin_mul_overflow(n_ch, n_samples, &total) || data.size() < total)
        return QorError::invalid_dimension("data must hold at least n_ch*n_samples values");
    if (n_samples <= 2 || n_ch == 0) return std::vector<double>{};

    std::vector<double> freqs(n_ch, 0.0);
    // Channels are independent; each is computed by one worker in full. Short
    // channels are not worth waking the pool for.
    const std::size_t min_parallel = n_samples >= 256 ? 2 : SIZE_MAX;
    // The per-channel buffers are allocated inside the pool, where no
    // exception may escape; running out of memory is reported afterwards.
    std::atomic<bool> out_of_memory{false};
    const bool completed = parallel::for_chunks_polled(n_ch, 1, min_parallel, [&](std::size_t c, std::size_t) {
        try {
            // An interrupted channel is left at 0 and its Poll stops the loop.
            freqs[c] = channel_frequency(data.subspan(c * n_samples, n_samples), fs).value_or(0.0);
        } catch (const std::bad_alloc&) {
            out_of_memory.store(true, std::memory_order_relaxed);
        }
    });
    if (out_of_memory.load()) throw std::bad_alloc();
    if (!completed) return QorError::interrupted();
    sort_ascending(freqs);

    const double resolution = fs / static_cast<double>(n_samples);
    std::vector<double> kept;
    kept.push_back(freqs[0]);
    for (std::size_t c = 1; c < n_ch; ++c) {
        if (freqs[c] - kept.back() > resolution) kept.push_back(freqs[c]);
    }
    return kept;
}

}  // namespace qor
