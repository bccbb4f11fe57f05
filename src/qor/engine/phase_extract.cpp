#include "qor/engine/phase_extract.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>

#include "qor/engine/common.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/parallel.hpp"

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
    // Only N values, and every twiddle of both transforms comes from them:
    // libm's scalar functions (within an ulp), not the looser vector variants.
    Twiddles tw{std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const double angle = static_cast<double>(i) * TWO_PI / static_cast<double>(n);
        tw.cos_t[i] = std::cos(angle);
        tw.sin_t[i] = std::sin(angle);
    }
    return tw;
}

// Block length of the split j = j1 + B*j2 (j1 < B): a multiple of the vector
// width near sqrt(N), so that both the B table lookups and the N/B block
// factors of a row are few next to its N multiply-adds.
std::size_t block_length(std::size_t n) {
    std::size_t b = 8;
    while (b * b < n) b += 8;
    return b;
}

// One output bin of a direct transform with the twiddle of index k*j mod N:
//   out = sum_j v_j * w^(k*j),  w = e^(sign*2*pi*i/N),  j < len (padded).
// With j = j1 + B*j2 the twiddle factors into w^(k*j1) * w^(k*B*j2): the
// inner sums q[j1] = sum_j2 w^(k*B*j2) v_(j1+B*j2) run over contiguous
// memory with a broadcast factor and vectorise without gathers, and the
// result is sum_j1 w^(k*j1) q[j1]. Every twiddle is the product of two table
// values, so the sum equals the direct one up to rounding.
struct RowScratch {
    std::vector<double> a_re, a_im, q_re, q_im;
    explicit RowScratch(std::size_t b) : a_re(b), a_im(b), q_re(b), q_im(b) {}
};

void transform_row(const Twiddles& tw, std::size_t n, std::size_t k, double sign, const double* v_re,
                   const double* v_im, std::size_t blocks, std::size_t b, RowScratch& sc, double& out_re,
                   double& out_im) {
    const double* ct = tw.cos_t.data();
    const double* st = tw.sin_t.data();
    double* __restrict q_re = sc.q_re.data();
    double* __restrict q_im = sc.q_im.data();
    for (std::size_t j1 = 0; j1 < b; ++j1) {
        q_re[j1] = 0.0;
        q_im[j1] = 0.0;
    }
    // Index arithmetic instead of a modulo per twiddle: both strides are
    // below N, so one conditional subtraction keeps the index in range.
    const std::size_t block_stride = static_cast<std::size_t>((static_cast<unsigned __int128>(k) * b) % n);
    std::size_t idx = 0;
    for (std::size_t j2 = 0; j2 < blocks; ++j2) {
        const double c_re = ct[idx];
        const double c_im = sign * st[idx];
        const double* __restrict vr = v_re + j2 * b;
        if (v_im == nullptr) {
#pragma omp simd
            for (std::size_t j1 = 0; j1 < b; ++j1) {
                q_re[j1] += c_re * vr[j1];
                q_im[j1] += c_im * vr[j1];
            }
        } else {
            const double* __restrict vi = v_im + j2 * b;
#pragma omp simd
            for (std::size_t j1 = 0; j1 < b; ++j1) {
                q_re[j1] += c_re * vr[j1] - c_im * vi[j1];
                q_im[j1] += c_re * vi[j1] + c_im * vr[j1];
            }
        }
        idx += block_stride;
        if (idx >= n) idx -= n;
    }
    double* __restrict a_re = sc.a_re.data();
    double* __restrict a_im = sc.a_im.data();
    const std::size_t stride = k % n;
    idx = 0;
    for (std::size_t j1 = 0; j1 < b; ++j1) {
        a_re[j1] = ct[idx];
        a_im[j1] = sign * st[idx];
        idx += stride;
        if (idx >= n) idx -= n;
    }
    double sr = 0.0, si = 0.0;
#pragma omp simd reduction(+ : sr, si)
    for (std::size_t j1 = 0; j1 < b; ++j1) {
        sr += a_re[j1] * q_re[j1] - a_im[j1] * q_im[j1];
        si += a_re[j1] * q_im[j1] + a_im[j1] * q_re[j1];
    }
    out_re = sr;
    out_im = si;
}

}  // namespace

AnalyticPhases extract_phases(std::span<const double> signal, double fs) {
    AnalyticPhases out;
    const std::size_t n = signal.size();
    if (n <= 3) return out;
    const std::size_t half = n / 2;
    const Twiddles tw = make_twiddles(n);
    const double* x = signal.data();
    const std::size_t min_parallel = n >= MIN_PARALLEL_N ? 0 : SIZE_MAX;

    const std::size_t b = block_length(n);
    const std::size_t blocks = (n + b - 1) / b;
    std::vector<double> x_pad(blocks * b, 0.0);
    std::copy(x, x + n, x_pad.begin());

    // Forward transform, bins 0..N/2 only: the analytic spectrum zeroes the
    // bins above N/2 and the dominant bin is sought in 1..N/2.
    const std::size_t n_bins = half + 1;
    std::vector<double> re(n_bins), im(n_bins);
    // Scratch is allocated inside the pool, where no exception may escape;
    // running out of memory there is reported after the loop.
    std::atomic<bool> out_of_memory{false};
    // Each output value is a pass over all n inputs: the transforms poll.
    bool completed = parallel::for_chunks_polled(n_bins, ROWS_PER_TASK, min_parallel, [&](std::size_t begin, std::size_t end) {
        try {
            RowScratch sc(b);
            interrupt::Poll poll;
            for (std::size_t k = begin; k < end && !poll.stop(); ++k)
                transform_row(tw, n, k, -1.0, x_pad.data(), nullptr, blocks, b, sc, re[k], im[k]);
        } catch (const std::bad_alloc&) {
            out_of_memory.store(true, std::memory_order_relaxed);
        }
    });
    if (out_of_memory.load()) throw std::bad_alloc();
    if (!completed) throw interrupt::Interrupted{};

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

    // Analytic spectrum: positive frequencies doubled; DC and bin N/2 single;
    // the bins above N/2 are zero (padding included).
    const std::size_t h_blocks = (n_bins + b - 1) / b;
    std::vector<double> h_re(h_blocks * b, 0.0), h_im(h_blocks * b, 0.0);
    for (std::size_t k = 0; k < n_bins; ++k) {
        const double f = (k >= 1 && k < half) ? 2.0 : 1.0;
        h_re[k] = f * re[k];
        h_im[k] = f * im[k];
    }

    // Inverse transform over the nonzero bins.
    std::vector<double> zr(n), zi(n);
    const double inv_n = 1.0 / static_cast<double>(n);
    completed = parallel::for_chunks_polled(n, ROWS_PER_TASK, min_parallel, [&](std::size_t begin, std::size_t end) {
        try {
            RowScratch sc(b);
            interrupt::Poll poll;
            for (std::size_t j = begin; j < end && !poll.stop(); ++j) {
                double sr = 0.0, si = 0.0;
                transform_row(tw, n, j, 1.0, h_re.data(), h_im.data(), h_blocks, b, sc, sr, si);
                zr[j] = sr * inv_n;
                zi[j] = si * inv_n;
            }
        } catch (const std::bad_alloc&) {
            out_of_memory.store(true, std::memory_order_relaxed);
        }
    });
    if (out_of_memory.load()) throw std::bad_alloc();
    if (!completed) throw interrupt::Interrupted{};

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
