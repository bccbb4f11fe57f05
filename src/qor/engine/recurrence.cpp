#include "qor/engine/recurrence.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#if defined(__AVX512BW__) || defined(__AVX2__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "qor/engine/interrupt.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

// Columns tested per pass: the running sums of one pass stay in L1.
constexpr std::size_t column_block = 1024;
// Rows per task of the matrix loops: enough to amortise a task, small enough
// to balance the triangular workload on a few workers.
constexpr std::size_t rows_per_task = 16;
// Matrices below this many rows are built on the calling thread.
constexpr std::size_t min_parallel_rows = 128;
// Destination rows per task of the mirroring pass: each source row is then
// read in runs of this many bytes, long enough for the prefetchers.
constexpr std::size_t mirror_rows = 256;

bool mul_overflows(std::size_t a, std::size_t b) {
    std::size_t r = 0;
    return __builtin_mul_overflow(a, b, &r);
}

Status check_trajectory(std::span<const double> traj, std::size_t t, std::size_t d, const char* message) {
    if (t == 0) return QorError::invalid_dimension("t must be >= 1");
    if (mul_overflows(t, d) || traj.size() != t * d)
        return QorError::invalid_dimension(std::string(message));
    if (mul_overflows(t, t)) return QorError::invalid_dimension("t*t is too large");
    return ok_status();
}

// Component-major copy (component k of point i at k*t + i), so that the
// distance of one point to a run of points is a loop over contiguous
// values for every component.
std::vector<double> by_component(std::span<const double> traj, std::size_t t, std::size_t d) {
    std::vector<double> cols(t * d);
    for (std::size_t i = 0; i < t; ++i)
        for (std::size_t k = 0; k < d; ++k) cols[k * t + i] = traj[i * d + k];
    return cols;
}

// Squared distance terms of one component: Euclidean, or the squared chord
// 4 sin^2(delta/2), which needs no wrapping of the angles and is at most 4.
template <bool Angular>
inline double term(double p, double c) noexcept {
    if constexpr (Angular) {
        const double s = std::sin((p - c) * 0.5);
        return 4.0 * (s * s);
    } else {
        const double diff = p - c;
        return diff * diff;
    }
}

// out[j - j0] = 1 when the squared distance of the point with components
// point[0..d) to points j0 .. j1-1 of `cols` is <= eps2, else 0. The terms
// are added in component order starting from zero, as the direct sum over k
// would; NaN in a point or in eps2 fails the comparison (not recurrent).
// Small dimensions keep the sum in registers; larger ones accumulate a
// block of columns at a time in `acc` (column_block doubles).
template <bool Angular, std::size_t D>
void test_points_fixed(const double* cols, std::size_t t, const double* point, std::size_t j0, std::size_t j1,
                       double eps2, std::uint8_t* __restrict out) {
    double p[D > 0 ? D : 1];
    const double* c[D > 0 ? D : 1];
    for (std::size_t k = 0; k < D; ++k) {
        p[k] = point[k];
        c[k] = cols + k * t;
    }
    const std::size_t m = j1 - j0;
#pragma omp simd
    for (std::size_t j = 0; j < m; ++j) {
        double acc = 0.0;
        for (std::size_t k = 0; k < D; ++k) acc += term<Angular>(p[k], c[k][j0 + j]);
        out[j] = acc <= eps2 ? 1 : 0;
    }
}

template <bool Angular>
void test_points_any(const double* cols, std::size_t t, std::size_t d, const double* point, std::size_t j0,
                     std::size_t j1, double eps2, std::uint8_t* __restrict out, double* __restrict acc) {
    for (std::size_t b0 = j0; b0 < j1; b0 += column_block) {
        const std::size_t m = std::min(column_block, j1 - b0);
#pragma omp simd
        for (std::size_t j = 0; j < m; ++j) acc[j] = 0.0;
        for (std::size_t k = 0; k < d; ++k) {
            const double p = point[k];
            const double* __restrict c = cols + k * t + b0;
#pragma omp simd
            for (std::size_t j = 0; j < m; ++j) acc[j] += term<Angular>(p, c[j]);
        }
        std::uint8_t* __restrict o = out + (b0 - j0);
#pragma omp simd
        for (std::size_t j = 0; j < m; ++j) o[j] = acc[j] <= eps2 ? 1 : 0;
    }
}

template <bool Angular>
void test_points_dispatch(const double* cols, std::size_t t, std::size_t d, const double* point, std::size_t j0,
                          std::size_t j1, double eps2, std::uint8_t* out, double* acc) {
    switch (d) {
        case 1: return test_points_fixed<Angular, 1>(cols, t, point, j0, j1, eps2, out);
        case 2: return test_points_fixed<Angular, 2>(cols, t, point, j0, j1, eps2, out);
        case 3: return test_points_fixed<Angular, 3>(cols, t, point, j0, j1, eps2, out);
        case 4: return test_points_fixed<Angular, 4>(cols, t, point, j0, j1, eps2, out);
        default: return test_points_any<Angular>(cols, t, d, point, j0, j1, eps2, out, acc);
    }
}

void test_points(const double* cols, std::size_t t, std::size_t d, const double* point, std::size_t j0,
                 std::size_t j1, double eps2, bool angular, std::uint8_t* out, double* acc) {
    if (j1 <= j0) return;
    if (angular)
        test_points_dispatch<true>(cols, t, d, point, j0, j1, eps2, out, acc);
    else
        test_points_dispatch<false>(cols, t, d, point, j0, j1, eps2, out, acc);
}

#if defined(__AVX512BW__)
// Transposes a 64x64 bit matrix held as 64 rows, bit c of a[r] being cell
// (r, c): swaps the off-diagonal blocks of halves, quarters, ... in place.
inline void transpose64x64(std::uint64_t a[64]) noexcept {
    std::uint64_t m = 0x00000000FFFFFFFFULL;
    for (unsigned j = 32; j != 0; j >>= 1, m ^= m << j) {
        for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const std::uint64_t x = ((a[k] >> j) ^ a[k | j]) & m;
            a[k | j] ^= x;
            a[k] ^= x << j;
        }
    }
}

inline std::uint64_t low_bits(std::size_t n) noexcept {
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Copies the upper triangle into the lower one: (i, j) = (j, i) for j < i;
// false when the call was interrupted first.
// Each task owns 64 destination rows and fills them tile by tile: 64 source
// rows are read as 64-byte runs and turned into bit rows, the 64x64 bit
// tile is transposed in registers, and each destination row gets one
// 64-byte store. Only cells below the diagonal are read or written (the
// others of a diagonal tile are masked), so the bytes of the lower triangle,
// not yet written when this runs, are never looked at.
bool mirror_upper_to_lower(std::uint8_t* m, std::size_t t) {
    return parallel::for_chunks_polled(t, 64, min_parallel_rows, [&](std::size_t i0, std::size_t i1) {
        alignas(64) std::uint64_t bits[64];
        const std::size_t rows = i1 - i0;
        const std::uint64_t col_mask = low_bits(rows);  // source columns i0 .. i1-1
        for (std::size_t j0 = 0; j0 <= i0; j0 += 64) {
            const bool diagonal = j0 == i0;
            for (std::size_t r = 0; r < 64; ++r) {
                const std::size_t j = j0 + r;
                std::uint64_t b = 0;
                if (j < t && (!diagonal || r + 1 < rows)) {
                    b = _mm512_test_epi8_mask(_mm512_maskz_loadu_epi8(col_mask, m + j * t + i0),
                                              _mm512_set1_epi8(-1));
                    // On the diagonal tile only the strict upper part is source.
                    if (diagonal) b &= ~low_bits(r + 1);
                }
                bits[r] = b;
            }
            transpose64x64(bits);
            const std::uint64_t width = low_bits(std::min<std::size_t>(64, t - j0));
            for (std::size_t r = 0; r < rows; ++r) {
                std::uint64_t store = width;
                if (diagonal) store &= low_bits(r);  // columns j < i only
                if (!store) continue;
                _mm512_mask_storeu_epi8(m + (i0 + r) * t + j0, store, _mm512_maskz_set1_epi8(bits[r], 1));
            }
        }
    });
}
#else
// Transposes the 8x8 byte block held as eight little-endian rows: swaps the
// 4x4 quadrants, then the 2x2 blocks inside them, then single bytes.
inline void transpose8x8(std::uint64_t x[8]) noexcept {
    constexpr std::uint64_t lo32 = 0x00000000FFFFFFFFULL, m16 = 0x0000FFFF0000FFFFULL, m8 = 0x00FF00FF00FF00FFULL;
    for (int r = 0; r < 4; ++r) {
        const std::uint64_t a = x[r], b = x[r + 4];
        x[r] = (a & lo32) | (b << 32);
        x[r + 4] = (a >> 32) | (b & ~lo32);
    }
    for (int r : {0, 1, 4, 5}) {
        const std::uint64_t a = x[r], b = x[r + 2];
        x[r] = (a & m16) | ((b & m16) << 16);
        x[r + 2] = ((a >> 16) & m16) | (b & ~m16);
    }
    for (int r = 0; r < 8; r += 2) {
        const std::uint64_t a = x[r], b = x[r + 1];
        x[r] = (a & m8) | ((b & m8) << 8);
        x[r + 1] = ((a >> 8) & m8) | (b & ~m8);
    }
}

// Copies the upper triangle into the lower one: (i, j) = (j, i) for j < i;
// false when the call was interrupted first.
// Each task owns a block of destination rows. Below the diagonal it moves
// 8x8 blocks (eight 8-byte loads, a transpose in registers, eight stores);
// a byte-by-byte copy would read one byte per cache line touched. The
// column loop is outermost so that the source lines read for one block
// column serve all row groups of the task.
bool mirror_upper_to_lower(std::uint8_t* m, std::size_t t) {
    return parallel::for_chunks_polled(t, mirror_rows, min_parallel_rows, [&](std::size_t i0, std::size_t i1) {
        const std::size_t full_end = i0 + (std::min(i1, t) - i0) / 8 * 8;  // rows in complete groups of 8
        for (std::size_t j = 0; j + 8 <= full_end; j += 8) {
            // The next block column's source runs, requested ahead.
            if (j + 16 <= full_end)
                for (int r = 0; r < 8; ++r)
                    for (std::size_t c = i0; c < i1; c += 64) __builtin_prefetch(m + (j + 8 + r) * t + c);
            for (std::size_t g = std::max(i0, j + 8); g < full_end; g += 8) {
                std::uint64_t x[8];
                for (int r = 0; r < 8; ++r) std::memcpy(&x[r], m + (j + r) * t + g, 8);
                transpose8x8(x);
                for (int r = 0; r < 8; ++r) std::memcpy(m + (g + r) * t + j, &x[r], 8);
            }
        }
        for (std::size_t i = i0; i < i1; ++i) {
            // Left for bytes: the diagonal block of a complete group, or the
            // whole row of a trailing incomplete group.
            const std::size_t from = i < full_end ? i / 8 * 8 : 0;
            std::uint8_t* dst = m + i * t;
            for (std::size_t j = from; j < i; ++j) dst[j] = m[j * t + i];
        }
    });
}
#endif

// --- Quantification -----------------------------------------------------

// Bit c % 64 of words[c / 64] = (row[c] != 0), for c < n; bits past n are 0.
void row_bits(const std::uint8_t* row, std::size_t n, std::uint64_t* words) {
    std::size_t c = 0, w = 0;
    for (; c + 64 <= n; c += 64, ++w) {
#if defined(__AVX512BW__)
        const __m512i v = _mm512_loadu_si512(row + c);
        words[w] = _mm512_test_epi8_mask(v, v);
#elif defined(__AVX2__)
        const __m256i zero = _mm256_setzero_si256();
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c + 32));
        const auto zlo = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, zero)));
        const auto zhi = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, zero)));
        words[w] = ~(std::uint64_t{zlo} | (std::uint64_t{zhi} << 32));
#else
        std::uint64_t bits = 0;
        for (std::size_t b = 0; b < 64; ++b) bits |= std::uint64_t{row[c + b] != 0} << b;
        words[w] = bits;
#endif
    }
    if (c < n) {
        std::uint64_t bits = 0;
        for (std::size_t b = 0; c + b < n; ++b) bits |= std::uint64_t{row[c + b] != 0} << b;
        words[w] = bits;
    }
}

// Calls f(bit index) for every set bit of `bits`, lowest first.
template <class F>
inline void for_bits(std::uint64_t bits, std::size_t base, F&& f) {
    while (bits) {
        f(base + static_cast<std::size_t>(std::countr_zero(bits)));
        bits &= bits - 1;
    }
}

struct LineStats {
    double mean = 0.0;
    std::uint64_t max = 0;
    double entropy = 0.0;
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
};

// Statistics of the recorded lines: every positive run length in `hist`
// that reaches `min_len`, plus `zeros` zero-length lines when min_len = 0.
LineStats line_stats(const std::vector<std::uint64_t>& hist, std::uint64_t zeros, std::size_t min_len) {
    LineStats s;
    const std::size_t first = std::max<std::size_t>(min_len, 1);
    if (min_len == 0 && zeros > 0) s.count = zeros;
    for (std::size_t len = first; len < hist.size(); ++len) {
        if (!hist[len]) continue;
        s.count += hist[len];
        s.sum += hist[len] * len;
        s.max = len;
    }
    if (s.count == 0) return s;
    const double total = static_cast<double>(s.count);
    s.mean = static_cast<double>(s.sum) / total;
    double acc = 0.0;
    if (min_len == 0 && zeros > 0) {
        const double p = static_cast<double>(zeros) / total;
        acc += p * std::log(p);
    }
    for (std::size_t len = first; len < hist.size(); ++len) {
        if (!hist[len]) continue;
        const double p = static_cast<double>(hist[len]) / total;
        acc += p * std::log(p);
    }
    s.entropy = -acc;
    return s;
}

}  // namespace

Status recurrence_matrix(std::span<const double> trajectory, std::size_t t, std::size_t d, double epsilon,
                         bool angular, std::span<std::uint8_t> out) {
    QOR_TRY(check_trajectory(trajectory, t, d, "trajectory length does not match t*d"));
    if (out.size() != t * t) return QorError::invalid_dimension("output does not hold t*t values");
    const std::vector<double> cols = by_component(trajectory, t, d);
    const double eps2 = epsilon * epsilon;
    std::uint8_t* m = out.data();
    const bool completed =
        parallel::for_chunks_polled(t, rows_per_task, min_parallel_rows, [&](std::size_t r0, std::size_t r1) {
            alignas(64) double acc[column_block];
            interrupt::Poll poll;  // a row of high-dimensional points is long
            for (std::size_t i = r0; i < r1 && !poll.stop(); ++i) {
                std::uint8_t* row = m + i * t;
                row[i] = 1;  // a point always recurs to itself, even a NaN one
                test_points(cols.data(), t, d, trajectory.data() + i * d, i + 1, t, eps2, angular, row + i + 1, acc);
            }
        });
    if (!completed || !mirror_upper_to_lower(m, t)) return QorError::interrupted();
    return ok_status();
}

Status cross_recurrence_matrix(std::span<const double> traj_a, std::span<const double> traj_b, std::size_t t,
                               std::size_t d, double epsilon, bool angular, std::span<std::uint8_t> out) {
    QOR_TRY(check_trajectory(traj_a, t, d, "trajectory lengths mismatch t*d"));
    QOR_TRY(check_trajectory(traj_b, t, d, "trajectory lengths mismatch t*d"));
    if (out.size() != t * t) return QorError::invalid_dimension("output does not hold t*t values");
    const std::vector<double> cols = by_component(traj_b, t, d);
    const double eps2 = epsilon * epsilon;
    std::uint8_t* m = out.data();
    const bool completed =
        parallel::for_chunks_polled(t, rows_per_task, min_parallel_rows, [&](std::size_t r0, std::size_t r1) {
            alignas(64) double acc[column_block];
            interrupt::Poll poll;  // a row of high-dimensional points is long
            for (std::size_t i = r0; i < r1 && !poll.stop(); ++i)
                test_points(cols.data(), t, d, traj_a.data() + i * d, 0, t, eps2, angular, m + i * t, acc);
        });
    if (!completed) return QorError::interrupted();
    return ok_status();
}

// One pass over the rows. Each row becomes a bit set; a diagonal line runs
// through (r-1, c-1) and (r, c), so the previous row's bits shifted by one
// column mark the cells whose diagonal run continues, and the previous row's
// bits themselves the columns whose vertical run continues. Runs are then
// handled only where they start or end (the start row is kept per diagonal
// and per column), which records exactly the lengths of a cell-by-cell scan
// of every diagonal and column, without a copy of the matrix.
Result<RqaResult> rqa(std::span<const std::uint8_t> matrix, std::size_t n, std::size_t l_min, std::size_t v_min,
                      bool exclude_main_diagonal) {
    if (mul_overflows(n, n) || matrix.size() != n * n)
        return QorError::invalid_dimension("recurrence matrix does not hold n*n values");
    RqaResult res;
    if (n == 0) return res;

    const std::size_t words = (n + 63) / 64;
    const std::uint64_t last_mask = (n % 64) ? (std::uint64_t{1} << (n % 64)) - 1 : ~std::uint64_t{0};
    std::vector<std::uint64_t> prev(words, 0), cur(words, 0), shifted(words, 0);
    // Start rows of the open runs: per column, and per diagonal c - r + n - 1.
    std::vector<std::uint32_t> v_start(n, 0), d_start(2 * n - 1, 0);
    // Counts of positive run lengths (a run is at most n cells long).
    std::vector<std::uint64_t> hist_d(n + 1, 0), hist_v(n + 1, 0);
    std::uint64_t recurrent = 0, ends_d = 0, ends_v = 0, zero_ends_d = 0;
    const std::size_t last = n - 1;
    const std::size_t first_diag = exclude_main_diagonal ? 1 : 0;

    interrupt::Poll poll;
    for (std::size_t r = 0; r < n; ++r) {
        if (poll.stop()) return QorError::interrupted();
        row_bits(matrix.data() + r * n, n, cur.data());
        if (exclude_main_diagonal) cur[r / 64] &= ~(std::uint64_t{1} << (r % 64));
        const auto r32 = static_cast<std::uint32_t>(r);
        std::uint64_t carry = 0;
        for (std::size_t w = 0; w < words; ++w) {
            shifted[w] = (prev[w] << 1) | carry;
            carry = prev[w] >> 63;
        }
        shifted[words - 1] &= last_mask;  // the diagonal through (r-1, n-1) ended there
        const std::size_t diag_base = n - 1 - r;
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t c = cur[w], p = prev[w], s = shifted[w];
            if ((c | p | s) == 0) continue;  // nothing recurrent here or just above: no run starts or ends
            recurrent += static_cast<std::uint64_t>(std::popcount(c));
            const std::size_t base = w * 64;
            for_bits(c & ~p, base, [&](std::size_t col) { v_start[col] = r32; });
            const std::uint64_t v_end = p & ~c;
            ends_v += static_cast<std::uint64_t>(std::popcount(v_end));
            for_bits(v_end, base, [&](std::size_t col) { ++hist_v[r - v_start[col]]; });
            for_bits(c & ~s, base, [&](std::size_t col) { d_start[diag_base + col] = r32; });
            const std::uint64_t d_end = s & ~c;
            ends_d += static_cast<std::uint64_t>(std::popcount(d_end));
            for_bits(d_end, base, [&](std::size_t col) { ++hist_d[r - d_start[diag_base + col]]; });
        }
        // The upper diagonal k = n-1-r ends in this row, at column n-1.
        if (n - 1 - r >= first_diag) {
            if ((cur[last / 64] >> (last % 64)) & 1)
                ++hist_d[r + 1 - d_start[diag_base + last]];
            else
                ++zero_ends_d;
        }
        std::swap(prev, cur);
    }
    // Every column and every lower diagonal ends in the last row.
    std::uint64_t last_row_set = 0, last_row_set_lower = 0;
    for (std::size_t w = 0; w < words; ++w) {
        for_bits(prev[w], w * 64, [&](std::size_t col) {
            ++last_row_set;
            ++hist_v[n - v_start[col]];
            if (col < last) {
                ++last_row_set_lower;
                ++hist_d[n - d_start[col]];
            }
        });
    }
    zero_ends_d += static_cast<std::uint64_t>(last) - last_row_set_lower;
    const std::uint64_t zero_ends_v = static_cast<std::uint64_t>(n) - last_row_set;

    // Zero-length lines (recorded only with a threshold of 0): one at every
    // non-recurrent cell of a scan line whose predecessor on the line was
    // non-recurrent too, and one at the end of a line ending non-recurrent.
    const std::uint64_t cells = static_cast<std::uint64_t>(n) * n;
    const std::uint64_t diag_cells = cells - (exclude_main_diagonal ? n : 0);
    const std::uint64_t zeros_d = (diag_cells - recurrent) - ends_d + zero_ends_d;
    const std::uint64_t zeros_v = (cells - recurrent) - ends_v + zero_ends_v;

    const std::uint64_t denom = exclude_main_diagonal ? cells - n : cells;
    res.rr = denom ? static_cast<double>(recurrent) / static_cast<double>(denom) : 0.0;
    const LineStats dl = line_stats(hist_d, zeros_d, l_min);
    const LineStats vl = line_stats(hist_v, zeros_v, v_min);
    const double rec = static_cast<double>(recurrent);
    if (dl.count) {
        res.det = recurrent ? static_cast<double>(dl.sum) / rec : 0.0;
        res.avg_diag = dl.mean;
        res.max_diag = dl.max;
        res.ent_diag = dl.entropy;
    }
    if (vl.count) {
        res.lam = recurrent ? static_cast<double>(vl.sum) / rec : 0.0;
        res.trap_time = vl.mean;
        res.max_vert = vl.max;
    }
    return res;
}

}  // namespace qor
