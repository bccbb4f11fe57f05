#include "qor/engine/market.hpp"

#include <algorithm>
#include <cmath>

#include "qor/engine/buffer.hpp"
#include "qor/engine/common.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/simd.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {

std::vector<double> market_order_parameter(std::span<const double> phases, std::size_t t, std::size_t n) {
    if (t == 0 || n == 0) return {};
    std::vector<double> out(t);
    const double inv_n = 1.0 / static_cast<double>(n);
    const std::size_t steps_per_chunk = std::max<std::size_t>(1, 8192 / n);
    parallel::for_chunks(t, steps_per_chunk, 0, [&](std::size_t begin, std::size_t end) {
        for (std::size_t s = begin; s < end; ++s) {
            double sum_cos = 0.0, sum_sin = 0.0;
            accumulate_cos_sin(phases.subspan(s * n, n), sum_cos, sum_sin);
            const double c = sum_cos * inv_n;
            const double sn = sum_sin * inv_n;
            out[s] = std::sqrt(c * c + sn * sn);
        }
    });
    return out;
}

namespace {

// Windows per parallel task. Each task sums its first window in full and
// slides the sums for the others (drop the oldest step, add the newest), so
// rounding drift is bounded by this many updates; the task boundaries are
// fixed, so the results do not depend on the number of threads.
constexpr std::size_t windows_per_task = 64;

// Adds (sign = +1) or removes (sign = -1) one step's cos/sin products to the
// upper triangle (j >= i) of the pair sums:
//   re_ij += cos_i cos_j + sin_i sin_j,   im_ij += cos_i sin_j - sin_i cos_j.
inline void add_step(const double* __restrict c, const double* __restrict s, std::size_t n, double sign,
                     double* __restrict re, double* __restrict im) {
    for (std::size_t i = 0; i < n; ++i) {
        const double ci = sign * c[i];
        const double si = sign * s[i];
        double* __restrict re_row = re + i * n;
        double* __restrict im_row = im + i * n;
#pragma omp simd
        for (std::size_t j = i; j < n; ++j) {
            re_row[j] += ci * c[j] + si * s[j];
            im_row[j] += ci * s[j] - si * c[j];
        }
    }
}

// One output block from the pair sums of the upper triangle. Rows are
// written in order and contiguously; the lower part of row i copies column i
// of the rows above, which are still in cache (strided reads are cheap,
// strided stores into a fresh result buffer are not).
void write_block(const double* re, const double* im, std::size_t n, double inv_w, double* __restrict out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double* re_row = re + i * n;
        const double* im_row = im + i * n;
        double* __restrict out_row = out + i * n;
        for (std::size_t j = 0; j < i; ++j) out_row[j] = out[j * n + i];
#pragma omp simd
        for (std::size_t j = i; j < n; ++j) {
            const double a = re_row[j] * inv_w;
            const double b = im_row[j] * inv_w;
            out_row[j] = std::sqrt(a * a + b * b);
        }
    }
}

}  // namespace

std::vector<double> market_plv(std::span<const double> phases, std::size_t t, std::size_t n, std::size_t window) {
    if (n == 0 || window == 0 || window > t) return {};
    const std::size_t n_windows = t - window + 1;
    const std::size_t nn = n * n;
    std::vector<double> out = large_zeroed<double>(n_windows * nn);
    const double inv_w = 1.0 / static_cast<double>(window);
    const bool completed = parallel::for_chunks_polled(n_windows, windows_per_task, 0, [&](std::size_t begin, std::size_t end) {
        // Sines and cosines of every step the task's windows cover, once.
        const std::size_t rows = end - begin + window - 1;
        std::vector<double> cos_buf(rows * n), sin_buf(rows * n);
        const double* first = phases.data() + begin * n;
        vmath::cos_n(first, cos_buf.data(), rows * n);
        vmath::sin_n(first, sin_buf.data(), rows * n);
        // Sliding sums would carry a NaN (or an infinity's NaN sine) into
        // every later window of the task; such tasks, and short windows
        // where sliding saves nothing, sum every window in full.
        const bool slide = window > 4 && simd::all_finite(cos_buf.data(), rows * n) &&
                           simd::all_finite(sin_buf.data(), rows * n);
        std::vector<double> re(nn), im(nn);
        // A window summed in full costs window*n*n/2: its steps poll.
        interrupt::Poll poll;
        for (std::size_t m = begin; m < end; ++m) {
            if (poll.stop()) return;
            const std::size_t r0 = m - begin;  // first row of window m in the buffers
            if (m == begin || !slide) {
                std::fill(re.begin(), re.end(), 0.0);
                std::fill(im.begin(), im.end(), 0.0);
                for (std::size_t l = 0; l < window; ++l) {
                    if (poll.stop()) return;
                    add_step(cos_buf.data() + (r0 + l) * n, sin_buf.data() + (r0 + l) * n, n, 1.0, re.data(),
                             im.data());
                }
            } else {
                add_step(cos_buf.data() + (r0 - 1) * n, sin_buf.data() + (r0 - 1) * n, n, -1.0, re.data(), im.data());
                add_step(cos_buf.data() + (r0 + window - 1) * n, sin_buf.data() + (r0 + window - 1) * n, n, 1.0,
                         re.data(), im.data());
            }
            write_block(re.data(), im.data(), n, inv_w, out.data() + m * nn);
        }
    });
    if (!completed) throw interrupt::Interrupted{};
    return out;
}

}  // namespace qor
