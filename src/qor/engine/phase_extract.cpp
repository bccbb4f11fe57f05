#include "qor/engine/phase_extract.hpp"

#include <cmath>
#include <cstdint>

#include "qor/engine/common.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

// Rows of a transform per task, and the signal length from which the rows
// are spread over the pool.
constexpr std::size_t ROWS_PER_TASK = 16;
constexpr std::size_t MIN_PARALLEL_N = 512;

// The angle 2*pi*k*j/N only takes the N values 2*pi*i/N with i = k*j mod N,
// so a transform needs N sines and cosines, not N^2. Each twiddle is the
// table value of its residue, which is also closer to the exact twiddle than
// the sine of the unreduced angle k*j*2*pi/N would be.
struct Twiddles {
    std::vector<double> cos_t;
    std::vector<double> sin_t;
};

Twiddles make_twiddles(std::size_t n) {
    Twiddles tw{std::vector<double>(n), std::vector<double>(n)};
    std::vector<double> angle(n);
    const double step = TWO_PI / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) angle[i] = static_cast<double>(i) * step;
    vmath::cos_n(angle.data(), tw.cos_t.data(), n);
    vmath::sin_n(angle.data(), tw.sin_t.data(), n);
    return tw;
}

// idx[j] = (k*j) mod n for j < count. k*j < n^2 fits comfortably in 64 bits;
// the quotient comes from a double division and is corrected by one step
// either way, which keeps the loop free of integer division and vectorised.
void residues(std::uint64_t k, std::uint64_t n, std::size_t count, std::int64_t* idx) {
    const double inv_n = 1.0 / static_cast<double>(n);
    const auto sn = static_cast<std::int64_t>(n);
    const auto sk = static_cast<std::int64_t>(k);
#pragma omp simd
    for (std::size_t j = 0; j < count; ++j) {
        const std::int64_t p = sk * static_cast<std::int64_t>(j);
        const auto q = static_cast<std::int64_t>(static_cast<double>(p) * inv_n);
        std::int64_t r = p - q * sn;
        r = r < 0 ? r + sn : r;
        r = r >= sn ? r - sn : r;
        idx[j] = r;
    }
}

}  // namespace

AnalyticPhases extract_phases(std::span<const double> signal, double fs) {
    AnalyticPhases out;
    const std::size_t n = signal.size();
    if (n <= 3) return out;
    const std::size_t half = n / 2;
    const Twiddles tw = make_twiddles(n);
    const double* ct = tw.cos_t.data();
    const double* st = tw.sin_t.data();
    const double* x = signal.data();
    const std::size_t min_parallel = n >= MIN_PARALLEL_N ? 0 : SIZE_MAX;

    // Forward transform, bins 0..N/2 only: the analytic spectrum zeroes the
    // bins above N/2 and the dominant bin is sought in 1..N/2.
    const std::size_t n_bins = half + 1;
    std::vector<double> re(n_bins), im(n_bins);
    parallel::for_chunks(n_bins, ROWS_PER_TASK, min_parallel, [&](std::size_t begin, std::size_t end) {
        std::vector<std::int64_t> idx(n);
        for (std::size_t k = begin; k < end; ++k) {
            residues(k, n, n, idx.data());
            double sr = 0.0, si = 0.0;
#pragma omp simd reduction(+ : sr, si)
            for (std::size_t j = 0; j < n; ++j) {
                sr += x[j] * ct[idx[j]];
                si -= x[j] * st[idx[j]];
            }
            re[k] = sr;
            im[k] = si;
        }
    });

    // Dominant bin from the unscaled transform (a later bin must be strictly
    // larger, so ties and an all-zero spectrum go to the lowest bin).
    std::size_t dominant = 1;
    double best = 0.0;
    for (std::size_t k = 1; k <= half; ++k) {
        const double mag = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        if (mag > best) {
            best = mag;
            dominant = k;
        }
    }
    out.dominant_freq = fs * static_cast<double>(dominant) / static_cast<double>(n);

    // Analytic spectrum: positive frequencies doubled; DC and bin N/2 single.
    for (std::size_t k = 1; k < half; ++k) {
        re[k] *= 2.0;
        im[k] *= 2.0;
    }

    // Inverse transform over the nonzero bins 0..N/2.
    std::vector<double> zr(n), zi(n);
    const double inv_n = 1.0 / static_cast<double>(n);
    const double* hr = re.data();
    const double* hi = im.data();
    parallel::for_chunks(n, ROWS_PER_TASK, min_parallel, [&](std::size_t begin, std::size_t end) {
        std::vector<std::int64_t> idx(n_bins);
        for (std::size_t j = begin; j < end; ++j) {
            residues(j, n, n_bins, idx.data());
            double sr = 0.0, si = 0.0;
#pragma omp simd reduction(+ : sr, si)
            for (std::size_t k = 0; k < n_bins; ++k) {
                const double c = ct[idx[k]];
                const double s = st[idx[k]];
                sr += hr[k] * c - hi[k] * s;
                si += hr[k] * s + hi[k] * c;
            }
            zr[j] = sr * inv_n;
            zi[j] = si * inv_n;
        }
    });

    out.phases.resize(n);
    out.amplitudes.resize(n);
    out.inst_freq.resize(n);
    double prev = std::atan2(zi[0], zr[0]);
    out.phases[0] = wrap_phase(prev);
    out.amplitudes[0] = std::sqrt(zr[0] * zr[0] + zi[0] * zi[0]);
    out.inst_freq[0] = 0.0;
    const double scale = fs / TWO_PI;
    for (std::size_t j = 1; j < n; ++j) {
        const double angle = std::atan2(zi[j], zr[j]);
        out.phases[j] = wrap_phase(angle);
        out.amplitudes[j] = std::sqrt(zr[j] * zr[j] + zi[j] * zi[j]);
        // delta is reduced into [-pi, pi] by whole turns. The unwrapped phase
        // can be many turns away from the principal angle, so all but the
        // last turn or so are removed in one step instead of one turn per
        // iteration (same result up to rounding at the magnitude of prev);
        // a NaN fails every test and passes through.
        double delta = angle - prev;
        if (std::fabs(delta) > 3.0 * PI) delta -= TWO_PI * std::round(delta / TWO_PI);
        while (delta > PI) delta -= TWO_PI;
        while (delta < -PI) delta += TWO_PI;
        const double next = prev + delta;
        out.inst_freq[j] = (next - prev) * scale;
        prev = next;
    }
    return out;
}

}  // namespace qor
