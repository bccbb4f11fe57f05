// Time-series analysis: recurrence matrices and their quantification,
// transfer entropy, delay embedding and its parameters, correlation integral.
#include <cstdint>
#include <string>
#include <tuple>

#include "frame/frame.hpp"
#include "qor/engine/recurrence.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// --- Recurrence analysis ------------------------------------------------------

// The engine refuses t = 0 as an internal inconsistency; here it is a
// plain argument error, checked after the length so that the documented
// length message keeps its precedence.
std::size_t require_points(std::size_t t) {
    if (t == 0) py::value_error("t must be > 0");
    return py::checked_mul(t, t, "t*t");
}

// A new uint8 array of `size` elements whose memory the engine fills
// completely. It is left uninitialised (NumPy asks the kernel for huge pages
// for an allocation this large): zeroing 10^8 bytes first would cost as much
// as computing them, and the workers that compute the rows then also take
// the page faults, in parallel.
py::Ref new_byte_matrix(std::size_t size, std::uint8_t*& data) {
    npy_intp dims[1] = {static_cast<npy_intp>(size)};
    py::Ref array = py::Ref::steal(PyArray_SimpleNew(1, dims, NPY_UINT8));
    if (!array) py::throw_current();
    data = static_cast<std::uint8_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    return array;
}

py::Ref recurrence_matrix_fast(ArrayIn<double> trajectory, std::size_t t, std::size_t d, double epsilon,
                               bool angular) {
    const std::size_t td = py::checked_mul(t, d, "t*d");
    if (trajectory.size() != td)
        py::value_error("trajectory length " + std::to_string(trajectory.size()) + " != T*d=" + std::to_string(td));
    const std::size_t tt = require_points(t);
    std::uint8_t* data = nullptr;
    py::Ref out = new_byte_matrix(tt, data);
    py::unwrap(qor::recurrence_matrix(trajectory, t, d, epsilon, angular, {data, tt}));
    return out;
}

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

RqaTuple rqa_fast(ArrayIn<std::uint8_t> recurrence_flat, std::size_t t, std::size_t l_min, std::size_t v_min,
                  bool exclude_main_diagonal) {
    const std::size_t tt = py::checked_mul(t, t, "t*t");
    if (recurrence_flat.size() != tt)
        py::value_error("recurrence length " + std::to_string(recurrence_flat.size()) +
                        " != T\xC2\xB2=" + std::to_string(tt));
    const RqaResult r = py::unwrap(qor::rqa(recurrence_flat, t, l_min, v_min, exclude_main_diagonal));
    return {r.rr, r.det, r.avg_diag, r.max_diag, r.ent_diag, r.lam, r.trap_time, r.max_vert};
}

}  // namespace

void register_timeseries(py::Module& m) {
    m.def<&recurrence_matrix_fast>(
        "recurrence_matrix_fast", {"trajectory", "t", "d", "epsilon", py::arg("angular", false)},
        "Recurrence matrix of a trajectory. trajectory is a float64 array of t points of dimension d, "
        "point-major (component k of point i at i*d + k). Returns a uint8 array of t*t entries, row-major: "
        "(i, j) is 1 when the squared distance of points i and j is <= epsilon*epsilon, else 0. The distance "
        "is Euclidean, or with angular=True the chord distance on the unit circle summed over components, "
        "sum_k 4*sin^2((x_ik - x_jk)/2). The diagonal is always 1 and the matrix is symmetric; a NaN makes a "
        "pair non-recurrent. Raises ValueError when the length is not t*d (\"trajectory length {} != "
        "T*d={}\") or t is 0.");
    m.def<&cross_recurrence_matrix_fast>(
        "cross_recurrence_matrix_fast",
        {"traj_a", "traj_b", "t", "d", "epsilon", py::arg("angular", false)},
        "Cross-recurrence matrix of two trajectories of t points of dimension d (float64, point-major). "
        "Returns a uint8 array of t*t entries, row-major: (i, j) is 1 when point i of traj_a and point j of "
        "traj_b are within epsilon (distances as in recurrence_matrix_fast), else 0; no diagonal is forced. "
        "Raises ValueError when either length is not t*d (\"trajectory lengths mismatch T*d={}\") or t is 0.");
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
}

}  // namespace qor::bindings
