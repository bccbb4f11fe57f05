// The simplicial stepper class and its one-shot run.
#include <cstdint>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "integration_config.hpp"
#include "qor/engine/simplicial.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// Builds a stepper from n and dt; every other IntegrationConfig field keeps its default. The
// Result goes back unopened, so create's rejection of n or dt reaches Python through the
// constructor binding, and simplicial_run_fast unwraps the same Result itself.
Result<SimplicialStepper> make_stepper(std::uint64_t n, double dt) {
    IntegrationConfig config;  // only dt is used
    config.dt = dt;
    return SimplicialStepper::create(static_cast<std::size_t>(n), config);
}

std::vector<double> step(SimplicialStepper& s, ArrayIn<double> phases, ArrayIn<double> omegas, ArrayIn<double> knm,
                         ArrayIn<double> alpha, double zeta, double psi, double sigma2) {
    // The caller's phases are copied and the copy is advanced in place, so the input array is
    // never written.
    std::vector<double> out(phases.begin(), phases.end());
    // unwrap raises the step's error as a Python exception, and out is returned only when the step
    // succeeded; the engine's own length and finiteness checks apply here.
    py::unwrap(s.step(out, omegas, knm, alpha, zeta, psi, sigma2));
    return out;
}

std::vector<double> run(SimplicialStepper& s, ArrayIn<double> phases, ArrayIn<double> omegas, ArrayIn<double> knm,
                        ArrayIn<double> alpha, double zeta, double psi, double sigma2, std::uint64_t n_steps) {
    // The run checks no lengths of its own; arrays it would read past are
    // rejected here.
    py::unwrap(check_run_lengths(s.n(), phases, omegas, knm, alpha, true));
    // The copy is made only after the length check has passed; the run then advances it in place.
    std::vector<double> out(phases.begin(), phases.end());
    // Nothing the run reports is checked here, so non-finite inputs propagate into the returned
    // phases instead of raising.
    s.run(out, omegas, zeta, psi, sigma2, knm, alpha, n_steps);
    return out;
}

// Unpacks the stepper's OrderParameter into an (R, psi) tuple for Python.
std::tuple<double, double> order_parameter(const SimplicialStepper& s) {
    const OrderParameter op = s.order_parameter();
    return {op.r, op.psi};
}

// n*n entries; for n = 0 the empty arrays pass, and construction reports n.
bool square_length(std::size_t size, std::uint64_t n) { return n == 0 ? size == 0 : is_square_of(size, n); }

// A stepper is built for this one call and dropped afterwards, so no state survives between calls.
// Lengths must match exactly, which is stricter than run's reject-if-shorter check: n = 3 needs 3
// phases and 3 omegas, and 9 entries each in knm and alpha.
std::vector<double> simplicial_run_fast(ArrayIn<double> phases, ArrayIn<double> omegas, ArrayIn<double> knm,
                                        ArrayIn<double> alpha, std::uint64_t n, double zeta, double psi,
                                        double sigma2, double dt, std::uint64_t n_steps) {
    py::require(phases.size() == n && omegas.size() == n, "phases/omegas length must equal n");
    py::require(square_length(knm.size(), n) && square_length(alpha.size(), n), "knm/alpha length must equal n*n");
    // For n = 0 the length checks above pass with empty arrays, and this unwrap raises create's
    // error for n or for an invalid dt.
    SimplicialStepper s = py::unwrap(make_stepper(n, dt));
    std::vector<double> out(phases.begin(), phases.end());
    // The engine's argument order differs from the binding's: omegas, then zeta, psi and sigma2,
    // then knm and alpha.
    s.run(out, omegas, zeta, psi, sigma2, knm, alpha, n_steps);
    return out;
}

}  // namespace

// Adds PySimplicialStepper and the module function simplicial_run_fast; the class is completed by
// c.finish() once its members are added.
void register_simplicial(py::Module& m) {
    using py::arg;
    auto c = m.cls<SimplicialStepper>(
        "PySimplicialStepper",
        "Euler stepper of Kuramoto dynamics on a simplicial complex of n oscillators: the UPDE's pairwise "
        "coupling knm with lags alpha and drive zeta toward psi, plus the all-to-all triadic term "
        "(sigma2 / n^2) sum_j sum_k sin(theta_j + theta_k - 2 theta_i) for n >= 3, computed from mean-field sums.");
    // n is required and dt defaults to 0.01; make_stepper's Result decides the constructor's
    // outcome.
    c.constructor<&make_stepper>({"n", arg("dt", 0.01)});
    // Only phases is given a message for non-contiguous input; it is the array that is copied into
    // the returned phases.
    c.method<&step>("step",
                    {arg("phases").noncontig("phases not contiguous"), "omegas", "knm", "alpha", "zeta", "psi",
                     "sigma2"},
                    "Advance by one Euler step. phases, omegas: float64 arrays of length n; knm, alpha: float64 "
                    "arrays of n*n (row-major, row = receiving oscillator). Returns the new phases as a float64 "
                    "array. Raises ValueError on wrong lengths or non-finite inputs.");
    c.method<&run>("run",
                   {arg("phases").noncontig("phases not contiguous"), "omegas", "knm", "alpha", "zeta", "psi",
                    "sigma2", "n_steps"},
                   "Run n_steps Euler steps. Returns the final phases as a float64 array (its first n entries "
                   "advanced). Raises ValueError for phases or omegas shorter than n, knm shorter than n*n, or "
                   "alpha shorter than n*n while not all zero; non-finite inputs are not checked and propagate.");
    c.method<&order_parameter>(
        "order_parameter", {},
        "Order parameter (R, psi) of the phases at the start of the last step; (0.0, 0.0) before the first step.");
    // Pickling goes through the shared table-stepper state helpers, instantiated for this stepper
    // type.
    c.pickle<&table_stepper_save_state<SimplicialStepper>, &table_stepper_load_state<SimplicialStepper>>();
    c.finish();

    m.def<&simplicial_run_fast>(
        "simplicial_run_fast", {"phases", "omegas", "knm", "alpha", "n", "zeta", "psi", "sigma2", "dt", "n_steps"},
        "n_steps Euler steps of dt of the simplicial Kuramoto model for n oscillators. Returns the final phases as a "
        "new float64 array. Raises ValueError \"phases/omegas length must equal n\", \"knm/alpha length must equal "
        "n*n\", or for n = 0 or an invalid dt; non-finite inputs are not checked.");
}

}  // namespace qor::bindings
