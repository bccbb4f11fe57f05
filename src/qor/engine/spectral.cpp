#include "qor/engine/spectral.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

// LAPACK of the scipy-openblas32 library (32-bit integers, symbols with a
// prefix of their own). The trailing arguments are the hidden lengths of the
// character arguments of the Fortran interface.
extern "C" {
void scipy_dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                   double* work, const int* lwork, int* iwork, const int* liwork, int* info, std::size_t jobz_len,
                   std::size_t uplo_len);
void scipy_dsyevr_(const char* jobz, const char* range, const char* uplo, const int* n, double* a, const int* lda,
                   const double* vl, const double* vu, const int* il, const int* iu, const double* abstol, int* m,
                   double* w, double* z, const int* ldz, int* isuppz, double* work, const int* lwork, int* iwork,
                   const int* liwork, int* info, std::size_t jobz_len, std::size_t range_len, std::size_t uplo_len);
int scipy_openblas_get_num_threads(void);
void scipy_openblas_set_num_threads(int num_threads);
}

namespace qor {
namespace {

QorError size_error(const char* what, std::size_t n, std::size_t got, bool exact) {
    return QorError::invalid_dimension(std::string(what) + " must hold " + (exact ? "exactly" : "at least") +
                                       " n*n = " + std::to_string(n * n) + " values, got " + std::to_string(got));
}

bool square_overflows(std::size_t n) {
    std::size_t nn = 0;
    return __builtin_mul_overflow(n, n, &nn);
}

// The LAPACK workspace sizes (about 2n^2) must fit its 32-bit integers.
constexpr std::size_t kMaxSolverOrder = 32000;

// Indices 0..n-1 ordered by ascending eigenvalue. Insertion sort with a plain
// `<`: stable, well defined when NaN makes the comparison inconsistent (NaN
// compares equal to everything, so it stays where the solver put it), and
// linear on the solver's output, which is already ascending.
std::vector<std::size_t> ascending_order(const std::vector<double>& values) {
    const std::size_t n = values.size();
    std::vector<std::size_t> idx(n);
    for (std::size_t k = 0; k < n; ++k) idx[k] = k;
    for (std::size_t k = 1; k < n; ++k) {
        const std::size_t cur = idx[k];
        const double v = values[cur];
        std::size_t j = k;
        while (j > 0 && v < values[idx[j - 1]]) {
            idx[j] = idx[j - 1];
            --j;
        }
        idx[j] = cur;
    }
    return idx;
}

// The solver's raw output: eigenvalues in its own order and, when asked for,
// the eigenvectors column-major (column k at k*n).
struct Decomposition {
    std::vector<double> values;
    std::vector<double> vectors;
};

// LAPACK runs on the calling thread only. Its own threaded paths would split
// work by the library's thread count (results could then change with it), and
// its worker threads would compete with the engine's pool for the same cores;
// a single thread also keeps every call independent of the state its pool is
// in after fork(). The setting is checked per call because other code in the
// process (a thread-pool limiter, for one) may change it.
void use_one_lapack_thread() {
    if (scipy_openblas_get_num_threads() != 1) scipy_openblas_set_num_threads(1);
}

// Decomposes the symmetric matrix whose lower triangle (row >= column) the
// row-major `matrix` holds. Read column-major, that triangle is the upper one,
// so LAPACK gets the buffer as it is with uplo = 'U'. A non-finite value in
// the triangle, or a solver that does not converge, gives NaN eigenvalues and
// eigenvectors: the input's NaN propagates without handing LAPACK data on
// which its iterations are not defined.
Decomposition decompose(std::span<const double> matrix, std::size_t n, bool vectors) {
    Decomposition out;
    out.values.assign(n, 0.0);
    std::vector<double> a(matrix.begin(), matrix.end());
    bool finite = true;
    for (std::size_t r = 0; r < n && finite; ++r)
        for (std::size_t c = 0; c <= r; ++c)
            if (!std::isfinite(a[r * n + c])) {
                finite = false;
                break;
            }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int info = 0;
    if (finite) {
        use_one_lapack_thread();
        const int in = static_cast<int>(n);
        if (vectors) {
            // Divide and conquer: the fastest LAPACK driver for the full set of
            // eigenvectors at these sizes; its workspace sizes are closed forms.
            const int lwork = 1 + 6 * in + 2 * in * in;
            const int liwork = 3 + 5 * in;
            std::vector<double> work(static_cast<std::size_t>(lwork));
            std::vector<int> iwork(static_cast<std::size_t>(liwork));
            scipy_dsyevd_("V", "U", &in, a.data(), &in, out.values.data(), work.data(), &lwork, iwork.data(),
                          &liwork, &info, 1, 1);
            out.vectors = std::move(a);
        } else {
            // Eigenvalues alone: the relatively robust representation driver
            // (it runs the root-free QR on the tridiagonal form for the full
            // spectrum) needs no vectors of the reduction back.
            const int lwork = 26 * in;
            const int liwork = 10 * in;
            std::vector<double> work(static_cast<std::size_t>(lwork));
            std::vector<int> iwork(static_cast<std::size_t>(liwork));
            const double vl = 0.0, vu = 0.0, abstol = 0.0;
            const int il = 0, iu = 0, ldz = 1;
            int m = 0;
            double z = 0.0;
            int isuppz[2] = {0, 0};
            scipy_dsyevr_("N", "A", "U", &in, a.data(), &in, &vl, &vu, &il, &iu, &abstol, &m, out.values.data(),
                          &z, &ldz, isuppz, work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1, 1);
        }
    }
    if (!finite || info != 0) {
        std::fill(out.values.begin(), out.values.end(), nan);
        if (vectors) out.vectors.assign(n * n, nan);
    }
    return out;
}

Status check_square(std::span<const double> matrix, std::size_t n) {
    if (square_overflows(n)) return QorError::invalid_dimension("n*n is too large");
    if (matrix.size() != n * n) return size_error("matrix", n, matrix.size(), true);
    if (n > kMaxSolverOrder)
        return QorError::invalid_dimension("n = " + std::to_string(n) + " exceeds the eigensolver's limit of " +
                                           std::to_string(kMaxSolverOrder));
    return ok_status();
}

}  // namespace

Result<std::vector<double>> graph_laplacian(std::span<const double> knm, std::size_t n) {
    if (square_overflows(n)) return QorError::invalid_dimension("n*n is too large");
    if (knm.size() < n * n) return size_error("knm", n, knm.size(), false);
    std::vector<double> lap(n * n, 0.0);
    std::vector<double> degree(n, 0.0);
    const double* k = knm.data();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const double w = (std::fabs(k[j * n + i]) + std::fabs(k[i * n + j])) * 0.5;
            lap[i * n + j] = -w;
            lap[j * n + i] = -w;
            degree[i] += w;
            degree[j] += w;
        }
    }
    for (std::size_t i = 0; i < n; ++i) lap[i * n + i] = degree[i];
    return lap;
}

Result<SpectralResult> symmetric_eigen(std::span<const double> matrix, std::size_t n) {
    QOR_TRY(check_square(matrix, n));
    SpectralResult out;
    if (n == 0) return out;
    if (n == 1) {
        out.eigenvalues = {matrix[0]};
        out.eigenvectors = {1.0};
        return out;
    }
    const Decomposition d = decompose(matrix, n, true);
    const std::vector<std::size_t> idx = ascending_order(d.values);
    out.eigenvalues.resize(n);
    out.eigenvectors.resize(n * n);
    for (std::size_t k = 0; k < n; ++k) {
        out.eigenvalues[k] = d.values[idx[k]];
        const double* col = d.vectors.data() + idx[k] * n;
        for (std::size_t r = 0; r < n; ++r) out.eigenvectors[r * n + k] = col[r];
    }
    return out;
}

Result<std::vector<double>> symmetric_eigenvalues(std::span<const double> matrix, std::size_t n) {
    QOR_TRY(check_square(matrix, n));
    if (n == 0) return std::vector<double>{};
    if (n == 1) return std::vector<double>{matrix[0]};
    const Decomposition d = decompose(matrix, n, false);
    const std::vector<std::size_t> idx = ascending_order(d.values);
    std::vector<double> out(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = d.values[idx[k]];
    return out;
}

namespace {

// Ascending eigenvalues of the coupling matrix's graph Laplacian.
Result<std::vector<double>> laplacian_eigenvalues(std::span<const double> knm, std::size_t n) {
    Result<std::vector<double>> lap = graph_laplacian(knm, n);
    QOR_TRY(lap);
    return symmetric_eigenvalues(*lap, n);
}

}  // namespace

Result<double> fiedler_value(std::span<const double> knm, std::size_t n) {
    if (n < 2) return 0.0;
    Result<std::vector<double>> values = laplacian_eigenvalues(knm, n);
    QOR_TRY(values);
    return (*values)[1];
}

Result<std::vector<double>> fiedler_vector(std::span<const double> knm, std::size_t n) {
    if (n < 2) return std::vector<double>(n, 0.0);
    Result<std::vector<double>> lap = graph_laplacian(knm, n);
    QOR_TRY(lap);
    QOR_TRY(check_square(*lap, n));
    // Only column 1 is wanted, so it is taken straight from the solver's
    // column-major output instead of transposing the whole matrix first.
    const Decomposition d = decompose(*lap, n, true);
    const std::vector<std::size_t> idx = ascending_order(d.values);
    const double* col = d.vectors.data() + idx[1] * n;
    return std::vector<double>(col, col + n);
}

Result<double> spectral_gap(std::span<const double> knm, std::size_t n) {
    if (n < 3) return 0.0;
    Result<std::vector<double>> values = laplacian_eigenvalues(knm, n);
    QOR_TRY(values);
    return (*values)[2] - (*values)[1];
}

}  // namespace qor
