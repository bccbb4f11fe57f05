// Time-series analysis: recurrence matrices and their quantification,
// transfer entropy, delay embedding and its parameters, correlation integral.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>

#include "frame/frame.hpp"
#include "qor/engine/dimension.hpp"
#include "qor/engine/embedding.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/recurrence.hpp"
#include "qor/engine/te_adaptive.hpp"
#include "qor/engine/transfer_entropy.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// --- Recurrence analysis ------------------------------------------------------

// The engine refuses t = 0 as an internal inconsistency; here it is a
// plain argument error, checked after the length so that the documented
// length message keeps its precedence.
std::size_t require_points(std::size_t t) {
    // Called only after the caller has matched the trajectory length against t*d. With t = 0 and d
    // = 3, an empty trajectory passes that test (0 == 0) and is refused here, while a non-empty
    // one has already received the length message.
    if (t == 0) py::value_error("t must be > 0");
    // t*t is formed by a checked multiplication whose label names the product; the result is the
    // byte count of the whole matrix.
    const std::size_t tt = py::checked_mul(t, t, "t*t");
    // dims is a signed npy_intp, so t*t must fit its maximum before the cast in new_byte_matrix.
    // On a 32-bit build t = 50000 gives 2.5e9, above 2^31 - 1, and is refused.
    if (tt > static_cast<std::size_t>(NPY_MAX_INTP)) py::value_error("t*t is too large");
    return tt;
}

// A new uint8 array of `size` elements whose memory the engine fills
// completely. It is left uninitialised (NumPy asks the kernel for huge pages
// for an allocation this large): zeroing 10^8 bytes first would cost as much
// as computing them, and the workers that compute the rows then also take
// the page faults, in parallel.
py::Ref new_byte_matrix(std::size_t size, std::uint8_t*& data) {
    // Refused before NumPy is asked: the kernel would promise the pages and
    // the process be killed while the workers fill them.
    qor::check_allocation_bytes(size);
    // The cast to npy_intp stays in range because both callers pass a size already bounded by
    // require_points.
    npy_intp dims[1] = {static_cast<npy_intp>(size)};
    // steal takes over the new reference. A null result means NumPy failed and set a Python error,
    // which the next line raises as it stands.
    py::Ref array = py::Ref::steal(PyArray_SimpleNew(1, dims, NPY_UINT8));
    if (!array) py::throw_current();
    // data points into the array's own buffer and is valid only while the returned Ref keeps the
    // array alive, which is why callers hold out until the engine has written it.
    data = static_cast<std::uint8_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    return array;
}

// The steps run in this order: the length test, then require_points, then the allocation, then the
// engine filling all t*t bytes in place. The array is returned only when the engine's Result holds
// no error.
py::Ref recurrence_matrix_fast(ArrayIn<double> trajectory, std::size_t t, std::size_t d, double epsilon,
                               bool angular) {
    const std::size_t td = py::checked_mul(t, d, "t*d");
    if (trajectory.size() != td)
        py::value_error("trajectory length " + std::to_string(trajectory.size()) + " != T*d=" + std::to_string(td));
    const std::size_t tt = require_points(t);
    // Set by new_byte_matrix through its reference parameter.
    std::uint8_t* data = nullptr;
    py::Ref out = new_byte_matrix(tt, data);
    // The span {data, tt} covers the whole array, so the engine writes every byte, which is why
    // new_byte_matrix may leave it uninitialised. On an engine error py::unwrap raises and the
    // half-written array is dropped together with out.
    py::unwrap(qor::recurrence_matrix(trajectory, t, d, epsilon, angular, {data, tt}));
    return out;
}

// Follows the same steps as recurrence_matrix_fast, but one message serves both lengths, so it
// does not say which trajectory is wrong. With t = 0, two empty trajectories reach require_points
// and are refused there.
py::Ref cross_recurrence_matrix_fast(ArrayIn<double> traj_a, ArrayIn<double> traj_b, std::size_t t,
                                     std::size_t d, double epsilon, bool angular) {
    const std::size_t td = py::checked_mul(t, d, "t*d");
    if (traj_a.size() != td || traj_b.size() != td)
        py::value_error("trajectory lengths mismatch T*d=" + std::to_string(td));
    const std::size_t tt = require_points(t);
    std::uint8_t* data = nullptr;
    py::Ref out = new_byte_matrix(tt, data);
    py::unwrap(qor::cross_recurrence_matrix(traj_a, traj_b, t, d, epsilon, angular, {data, tt}));
    return out;
}

using RqaTuple = std::tuple<double, double, double, std::uint64_t, double, double, double, std::uint64_t>;

// Unlike the two matrix builders, t = 0 is not refused: t*t = 0, an empty array passes the length
// test and goes to the engine, and nothing is allocated here.
RqaTuple rqa_fast(ArrayIn<std::uint8_t> recurrence_flat, std::size_t t, std::size_t l_min, std::size_t v_min,
                  bool exclude_main_diagonal) {
    const std::size_t tt = py::checked_mul(t, t, "t*t");
    if (recurrence_flat.size() != tt)
        py::value_error("recurrence length " + std::to_string(recurrence_flat.size()) +
                        " != T\xC2\xB2=" + std::to_string(tt));
    const RqaResult r = py::unwrap(qor::rqa(recurrence_flat, t, l_min, v_min, exclude_main_diagonal));
    // Fields are placed in RqaTuple order; max_diag and max_vert fill the two std::uint64_t slots,
    // the fourth and the eighth, and so reach Python as ints.
    return {r.rr, r.det, r.avg_diag, r.max_diag, r.ent_diag, r.lam, r.trap_time, r.max_vert};
}

// --- Transfer entropy -----------------------------------------------------------

double phase_transfer_entropy_fast(ArrayIn<double> source, ArrayIn<double> target, std::uint64_t n_bins) {
    // Nothing is checked here: the lengths and n_bins go to the engine as they are, and its plain
    // double is returned without unwrapping.
    return qor::phase_transfer_entropy(source, target, n_bins);
}

std::vector<double> transfer_entropy_matrix_fast(ArrayIn<double> phase_series, std::size_t n_osc,
                                                 std::size_t n_time, std::uint64_t n_bins) {
    const std::size_t nt = py::checked_mul(n_osc, n_time, "N*T");
    if (phase_series.size() != nt)
        py::value_error("phase_series length " + std::to_string(phase_series.size()) + " != N*T=" +
                        std::to_string(nt));
    // Checked after the length, so n_osc = 0 with an empty phase_series (0 == 0*T) is what reaches
    // this message; a non-empty series was already refused above.
    if (n_osc == 0) py::value_error("n_osc must be > 0");
    (void)py::checked_mul(n_osc, n_osc, "N*N");
    // The N*N product was checked just before this, ahead of the engine building the n_osc*n_osc
    // result; the engine's Result is unwrapped into the returned vector.
    return py::unwrap(qor::transfer_entropy_matrix(phase_series, n_osc, n_time, n_bins));
}

// Only the first n*n values are read; a shorter array is refused here so
// that nothing is read past its end.
void require_square(const ArrayIn<double>& a, const char* name, std::size_t nn) {
    // This is only a lower bound: for n = 3 a knm of 10 values is accepted with its last value
    // unread, while 8 values are refused.
    if (a.size() < nn)
        py::value_error(std::string(name) + " must hold at least n*n = " + std::to_string(nn) + " values, got " +
                        std::to_string(a.size()));
}

std::vector<double> te_adapt_coupling_fast(ArrayIn<double> knm, ArrayIn<double> te, std::size_t n, double lr,
                                           double decay) {
    // For n = 0 the bound is 0, so arrays of any length, empty ones among them, pass both checks.
    const std::size_t nn = py::checked_mul(n, n, "n*n");
    require_square(knm, "knm", nn);
    // knm is checked before te, so when both are short the message names knm.
    require_square(te, "te", nn);
    return py::unwrap(qor::te_adapt_coupling(knm, te, n, lr, decay));
}

// --- Delay embedding ------------------------------------------------------------

std::vector<double> delay_embed_fast(ArrayIn<double> signal, std::size_t delay, std::size_t dimension) {
    // The engine's Result is inspected here instead of going through py::unwrap, so its error is
    // raised through raise_plain.
    auto embedded = qor::delay_embed(signal, delay, dimension);
    // The engine's texts are the documented messages, shown without a kind
    // prefix.
    if (!embedded.ok()) py::raise_plain(std::move(embedded).error());
    // The vector is moved out of the Result, so the result array can take it over without a copy.
    return std::move(embedded).value();
}

// No argument check is made: signal, max_lag and n_bins pass straight through, and the engine's
// count is returned unchanged.
std::size_t optimal_delay_fast(ArrayIn<double> signal, std::size_t max_lag, std::uint64_t n_bins) {
    return qor::optimal_delay(signal, max_lag, n_bins);
}

std::size_t optimal_dimension_fast(ArrayIn<double> signal, std::size_t delay, std::size_t max_dim, double rtol,
                                   double atol) {
    // As in optimal_delay_fast, nothing is checked here; delay, max_dim and both tolerances reach
    // the engine as given.
    return qor::optimal_dimension(signal, delay, max_dim, rtol, atol);
}

// --- Correlation integral ----------------------------------------------------------

std::vector<double> correlation_integral_fast(ArrayIn<double> trajectory, std::size_t t, std::size_t d,
                                              ArrayIn<double> epsilons, std::uint64_t max_pairs,
                                              std::uint64_t seed) {
    // Unlike the recurrence builders, t = 0 is not refused here; only the length must equal t*d.
    const std::size_t td = py::checked_mul(t, d, "t*d");
    if (trajectory.size() != td)
        py::value_error("trajectory length " + std::to_string(trajectory.size()) + " != T*d=" + std::to_string(td));
    // The sampling mode runs one task per worker of the pool, as documented:
    // its sample depends on the pool size.
    const auto workers = static_cast<std::size_t>(std::max(1, qor::parallel::max_threads()));
    return py::unwrap(qor::correlation_integral(trajectory, t, d, epsilons, max_pairs, seed, workers));
}

}  // namespace

// Registers ten functions, each under the name of the C++ function it binds, with argument names,
// the defaults given through py::arg, and a docstring.
void register_timeseries(py::Module& m) {
    // This docstring quotes the error text raised in recurrence_matrix_fast, so a change to either
    // must be made in both places.
    m.def<&recurrence_matrix_fast>(
        "recurrence_matrix_fast", {"trajectory", "t", "d", "epsilon", py::arg("angular", false)},
        "Recurrence matrix of a trajectory. trajectory is a float64 array of t points of dimension d, "
        "point-major (component k of point i at i*d + k). Returns a uint8 array of t*t entries, row-major: "
        "(i, j) is 1 when the squared distance of points i and j is <= epsilon*epsilon, else 0. The distance "
        "is Euclidean, or with angular=True the chord distance on the unit circle summed over components, "
        "sum_k 4*sin^2((x_ik - x_jk)/2). The diagonal is always 1 and the matrix is symmetric; a NaN makes a "
        "pair non-recurrent. Raises ValueError when the length is not t*d (\"trajectory length {} != "
        "T*d={}\") or t is 0.");
    // angular defaults to false here as well, matching recurrence_matrix_fast.
    m.def<&cross_recurrence_matrix_fast>(
        "cross_recurrence_matrix_fast",
        {"traj_a", "traj_b", "t", "d", "epsilon", py::arg("angular", false)},
        "Cross-recurrence matrix of two trajectories of t points of dimension d (float64, point-major). "
        "Returns a uint8 array of t*t entries, row-major: (i, j) is 1 when point i of traj_a and point j of "
        "traj_b are within epsilon (distances as in recurrence_matrix_fast), else 0; no diagonal is forced. "
        "Raises ValueError when either length is not t*d (\"trajectory lengths mismatch T*d={}\") or t is 0.");
    // Defaults are l_min = 2, v_min = 2 and exclude_main_diagonal = true.
    m.def<&rqa_fast>(
        "rqa_fast",
        {"recurrence_flat", "t", py::arg("l_min", 2), py::arg("v_min", 2),
         py::arg("exclude_main_diagonal", true)},
        "Returns (rr, det, avg_diag, max_diag, ent_diag, lam, trap_time, max_vert). "
        "Recurrence quantification of a t*t uint8 recurrence matrix (any non-zero byte is recurrent): "
        "recurrence rate, determinism, mean and longest diagonal line (lines of at least l_min cells, both triangles), "
        "Shannon entropy of the diagonal line lengths in nats, laminarity, trapping time and longest "
        "vertical line (at least v_min cells); max_diag and max_vert are ints. With exclude_main_diagonal "
        "the main diagonal counts as non-recurrent. All zeros for t = 0. Raises ValueError when the length "
        "is not t*t (\"recurrence length {} != T\xC2\xB2={}\").");
    // n_bins has no default; the 0.0 results described in the docstring come from the engine, not
    // from checks in phase_transfer_entropy_fast.
    m.def<&phase_transfer_entropy_fast>(
        "phase_transfer_entropy_fast", {"source", "target", "n_bins"},
        "Transfer entropy from source to target phases in nats, with a history of one sample: "
        "H(Y'|Y) - H(Y'|Y,X) clamped at 0, where phases (float64, radians, any range) are wrapped and binned "
        "into n_bins bins of width 2*pi/n_bins. Uses the first min(len(source), len(target)) samples. Returns a "
        "float; 0.0 when n_bins is 0 or fewer than 3 common samples.");
    m.def<&transfer_entropy_matrix_fast>(
        "transfer_entropy_matrix_fast", {"phase_series", "n_osc", "n_time", "n_bins"},
        "Transfer entropy of every ordered pair of n_osc phase series of n_time samples, as "
        "phase_transfer_entropy_fast computes it. phase_series is a float64 array of n_osc*n_time values, "
        "oscillator-major (series i at i*n_time .. i*n_time + n_time - 1). Returns a float64 array of "
        "n_osc*n_osc values, row-major: element i*n_osc + k is the transfer entropy from i to k; the diagonal "
        "is 0. Raises ValueError when the length is not n_osc*n_time (\"phase_series length {} != N*T={}\") "
        "or n_osc is 0.");
    // The fewer-than-n*n error described here is the one raised by require_square, knm first.
    m.def<&te_adapt_coupling_fast>(
        "te_adapt_coupling_fast", {"knm", "te", "n", "lr", "decay"},
        "Coupling adapted to a transfer-entropy matrix: returns a new float64 array of n*n values, row-major, "
        "with K'_ij = max(0, K_ij*(1 - decay) + lr*TE_ij) for i != j (NaN becomes 0) and a zero diagonal. knm "
        "and te are flat row-major n*n float64 matrices; their diagonals and any values past n*n are not read. "
        "Raises ValueError when knm or te holds fewer than n*n values.");
    // The three messages listed are the engine's texts, which delay_embed_fast raises through
    // raise_plain.
    m.def<&delay_embed_fast>(
        "delay_embed_fast", {"signal", "delay", "dimension"},
        "Time-delay embedding of a float64 signal of T samples. Returns a float64 array of N*dimension values, "
        "N = T - delay*(dimension-1), point-major: point t is (x_t, x_{t+delay}, ..., "
        "x_{t+(dimension-1)*delay}). Raises ValueError \"dimension must be >= 1\", \"delay must be >= 1\" or "
        "\"Signal too short (T={}) for delay={}, dimension={}: need T > {}\".");
    // Defaults are max_lag = 100 and n_bins = 32.
    m.def<&optimal_delay_fast>(
        "optimal_delay_fast", {"signal", py::arg("max_lag", 100), py::arg("n_bins", 32)},
        "Embedding delay of a float64 signal: the first strict local minimum of its auto mutual information "
        "(n_bins equal bins over [min, max] of the signal) over the lags 1 .. L-2, L = min(T//2, max_lag). "
        "Returns an int; 1 when there is no such minimum or L <= 1.");
    // Defaults are max_dim = 10, rtol = 15.0 and atol = 2.0.
    m.def<&optimal_dimension_fast>(
        "optimal_dimension_fast",
        {"signal", "delay", py::arg("max_dim", 10), py::arg("rtol", 15.0), py::arg("atol", 2.0)},
        "Embedding dimension of a float64 signal by the false-nearest-neighbour test with the given delay: the "
        "first dimension m whose nearest neighbours (brute force) are false for fewer than 1 % of the tested "
        "points, a neighbour at distance r being false when the next delayed component differs by delta with "
        "|delta|/r > rtol or sqrt(delta^2 + r^2)/std(signal) > atol. Returns an int: 1 for a constant signal, "
        "0 when max_dim is 0, m when the signal is too short or cannot be embedded at m, at most max_dim.");
    // Defaults are max_pairs = 50000 and seed = 42; the pool size the docstring mentions is the
    // worker count computed in correlation_integral_fast.
    m.def<&correlation_integral_fast>(
        "correlation_integral_fast",
        {"trajectory", "t", "d", "epsilons", py::arg("max_pairs", 50000), py::arg("seed", 42)},
        "Correlation integral of a trajectory of t points of dimension d (float64, point-major). Returns a "
        "float64 array with one value per radius of epsilons (float64, any order): C(eps), the fraction of "
        "recorded Euclidean point distances strictly below eps. All t*(t-1)/2 pairs are used when max_pairs "
        "is at least that many; otherwise each of the W workers of the pool draws max_pairs // W random "
        "ordered pairs of distinct points from a generator seeded by its index and seed, so the sampled "
        "result is reproducible for the same pool size only. Zeros when t <= 1; NaN when max_pairs < W in "
        "sampling mode. Raises ValueError when the length is not t*d (\"trajectory length {} != T*d={}\").");
}

}  // namespace qor::bindings
