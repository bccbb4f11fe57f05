// The inertial (second-order) stepper class and its one-shot functions.
#include <cstdint>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "integration_config.hpp"
#include "qor/engine/inertial.hpp"
#include "qor/engine/memory.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;
using Pair = std::tuple<std::vector<double>, std::vector<double>>;

// Only dt is used; the other settings are the defaults every caller gets.
IntegrationConfig config_with_dt(double dt) {
    // The config starts from its default values and only dt is overwritten, so a stepper made here
    // and one rebuilt from a pickle differ in nothing but n and dt.
    IntegrationConfig config;
    config.dt = dt;
    return config;
}

// The constructor, both one-shot functions and unpickling all build steppers through this
// function, so they share the checks in InertialStepper::create; n comes from Python as uint64 and
// is cast to size_t.
Result<InertialStepper> make_stepper(std::uint64_t n, double dt) {
    return InertialStepper::create(static_cast<std::size_t>(n), config_with_dt(dt));
}

// theta and omega_dot are copied into owned vectors, passed to step, and those vectors are
// returned as the new state, so the result is a pair of new arrays rather than the caller's
// inputs. The other four arrays are passed as views.
Pair advance(InertialStepper& s, const ArrayIn<double>& theta, const ArrayIn<double>& omega_dot,
             const ArrayIn<double>& power, const ArrayIn<double>& knm, const ArrayIn<double>& inertia,
             const ArrayIn<double>& damping) {
    std::vector<double> th(theta.begin(), theta.end());
    std::vector<double> w(omega_dot.begin(), omega_dot.end());
    // py::unwrap raises on a failed step, so the pair is built only after a successful step.
    py::unwrap(s.step(th, w, power, knm, inertia, damping));
    return {std::move(th), std::move(w)};
}

// This is the method form bound on the class. It takes its arrays by value and shares advance with
// inertial_step_fast, so both do the same copying and stepping.
Pair step(InertialStepper& s, ArrayIn<double> theta, ArrayIn<double> omega_dot, ArrayIn<double> power,
          ArrayIn<double> knm, ArrayIn<double> inertia, ArrayIn<double> damping) {
    return advance(s, theta, omega_dot, power, knm, inertia, damping);
}

Pair inertial_step_fast(ArrayIn<double> theta, ArrayIn<double> omega_dot, ArrayIn<double> power,
                        ArrayIn<double> knm_flat, ArrayIn<double> inertia, ArrayIn<double> damping, std::uint64_t n,
                        double dt) {
    // A fresh stepper is built on every call, so no stage or state carries over from one call to
    // the next.
    InertialStepper s = py::unwrap(make_stepper(n, dt));
    return advance(s, theta, omega_dot, power, knm_flat, inertia, damping);
}

std::tuple<std::vector<double>, std::vector<double>, std::vector<double>, std::vector<double>> inertial_run_fast(
    ArrayIn<double> theta, ArrayIn<double> omega_dot, ArrayIn<double> power, ArrayIn<double> knm_flat,
    ArrayIn<double> inertia, ArrayIn<double> damping, std::uint64_t n, double dt, std::uint64_t n_steps) {
    InertialStepper s = py::unwrap(make_stepper(n, dt));
    std::vector<double> th(theta.begin(), theta.end());
    std::vector<double> w(omega_dot.begin(), omega_dot.end());
    std::vector<double> th_traj;
    std::vector<double> w_traj;
    // With n_steps = 0 the length check and the allocation are skipped, and run receives both
    // trajectories empty.
    if (n_steps > 0) {
        // The first step would report wrong lengths; report them before
        // reserving trajectories sized by n_steps.
        py::unwrap(s.check(th, w, power, knm_flat, inertia, damping));
        // For example, n_steps = 1000 and n = 4 give rows = 4000 values per trajectory.
        // checked_mul guards this product against overflow before it is used as a size.
        const std::size_t rows = py::checked_mul(static_cast<std::size_t>(n_steps), s.n(), "n_steps*n");
        // check_allocation is given rows and 2, matching the two trajectories of rows doubles
        // each, before either vector is resized.
        qor::check_allocation<double>({rows, 2});
        th_traj.resize(rows);
        w_traj.resize(rows);
    }
    // run advances th and w in place and fills the trajectories, with row t holding the state
    // after step t + 1. The final th and w are then returned alongside them.
    py::unwrap(s.run(th, w, power, knm_flat, inertia, damping, n_steps, th_traj, w_traj));
    return {std::move(th), std::move(w), std::move(th_traj), std::move(w_traj)};
}

// ---- pickling ------------------------------------------------------------

// Nothing but the size and the step outlives a call: the state and the
// stages are rewritten by every step.
void save_state(const InertialStepper& s, py::StateWriter& w) {
    // The fields are written in the order n, then dt, and load_state reads them in that same
    // order.
    w.u64(s.n());
    w.f64(s.dt());
}

Result<InertialStepper> load_state(py::StateReader& r) {
    // The size is read through load_size under the name "n", and dt is read as a raw float64.
    const std::size_t n = load_size(r, "n");
    const double dt = r.f64("dt");
    // The stepper is rebuilt through make_stepper, so an unpickled object passes the same dt and n
    // validation as one built from Python.
    return make_stepper(n, dt);
}

}  // namespace

void register_inertial(py::Module& m) {
    using py::arg;
    auto c = m.cls<InertialStepper>(
        "PyInertialStepper",
        "Second-order (swing-equation) Kuramoto stepper for n oscillators with inertia, damping and driving "
        "power: dtheta_i/dt = omega_i, domega_i/dt = ((sum_j knm[i*n+j] sin(theta_j - theta_i) + power_i) - "
        "damping_i omega_i) / inertia_i, advanced by one classical RK4 step of dt per call.");
    // The dt argument defaults to 0.01, and n has no default.
    c.constructor<&make_stepper>({"n", arg("dt", 0.01)});
    // Only theta and omega_dot have their own non-contiguity messages, because these two are the
    // arrays copied into the state that step advances.
    c.method<&step>("step",
                    {arg("theta").noncontig("theta not contiguous"),
                     arg("omega_dot").noncontig("omega_dot not contiguous"), "power", "knm", "inertia", "damping"},
                    "Advance by one RK4 step. theta, omega_dot, power, inertia, damping: float64 arrays of length n; "
                    "knm: float64 array of n*n (row-major, row = receiving oscillator). Returns (theta, omega_dot) "
                    "as new float64 arrays, theta wrapped into [0, 2pi). Raises ValueError on wrong lengths or "
                    "non-finite inputs.");
    // save_state and load_state are registered as a pair, so whatever save_state writes must stay
    // readable by load_state.
    c.pickle<&save_state, &load_state>();
    c.finish();

    m.def<&inertial_step_fast>(
        "inertial_step_fast",
        {"theta", "omega_dot", "power", "knm_flat", "inertia", "damping", "n", "dt"},
        "One RK4 step of the inertial Kuramoto model for n oscillators with step dt. Returns (theta, omega_dot) "
        "as new float64 arrays of length n. Raises ValueError for n = 0, an invalid dt, wrong lengths or "
        "non-finite inputs.");
    m.def<&inertial_run_fast>(
        "inertial_run_fast",
        {"theta", "omega_dot", "power", "knm_flat", "inertia", "damping", "n", "dt", "n_steps"},
        "n_steps RK4 steps of the inertial Kuramoto model. Returns (theta, omega_dot, theta_trajectory, "
        "omega_trajectory): the final state and two float64 arrays of n_steps*n values whose row t is the state "
        "after step t + 1 (the initial state is not included). Raises ValueError for n = 0, an invalid dt, wrong "
        "lengths or non-finite inputs.");
}

}  // namespace qor::bindings
