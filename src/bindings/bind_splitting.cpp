// The splitting stepper class and its one-shot run.
#include <cstdint>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "integration_config.hpp"
#include "qor/engine/splitting.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// Only n and dt reach create; the returned Result lets create reject an empty stepper or an
// invalid dt.
Result<SplittingStepper> make_stepper(std::uint64_t n, double dt) {
    IntegrationConfig config;  // only dt is used
    config.dt = dt;
    return SplittingStepper::create(static_cast<std::size_t>(n), config);
}

std::vector<double> step(SplittingStepper& s, ArrayIn<double> phases, ArrayIn<double> omegas, ArrayIn<double> knm,
                         ArrayIn<double> alpha, double zeta, double psi) {
    // The step advances a copy of phases and raises through unwrap on wrong lengths or non-finite
    // values.
    std::vector<double> out(phases.begin(), phases.end());
    py::unwrap(s.step(out, omegas, knm, alpha, zeta, psi));
    return out;
}

// A run reads every array with the stepper's sizes: wrong lengths are
// rejected with the step's messages instead of being read past.
std::vector<double> run_steps(SplittingStepper& s, const ArrayIn<double>& phases, const ArrayIn<double>& omegas,
                              const ArrayIn<double>& knm, const ArrayIn<double>& alpha, double zeta, double psi,
                              std::uint64_t n_steps) {
    // Lengths are checked before phases is copied, so a mismatch raises before any output is
    // built; the run itself reports nothing.
    py::unwrap(s.check_dimensions(phases, omegas, knm, alpha));
    std::vector<double> out(phases.begin(), phases.end());
    // The engine's argument order is omegas, zeta, psi, then knm and alpha.
    s.run(out, omegas, zeta, psi, knm, alpha, n_steps);
    return out;
}

// The method and splitting_run_fast share run_steps, so both apply the same length check.
std::vector<double> run(SplittingStepper& s, ArrayIn<double> phases, ArrayIn<double> omegas, ArrayIn<double> knm,
                        ArrayIn<double> alpha, double zeta, double psi, std::uint64_t n_steps) {
    return run_steps(s, phases, omegas, knm, alpha, zeta, psi, n_steps);
}

// Unpacks OrderParameter into (R, psi).
std::tuple<double, double> order_parameter(const SplittingStepper& s) {
    const OrderParameter op = s.order_parameter();
    return {op.r, op.psi};
}

// N is the length of phases; _n is accepted for compatibility and ignored.
std::vector<double> splitting_run_fast(ArrayIn<double> phases, ArrayIn<double> omegas, ArrayIn<double> knm,
                                       ArrayIn<double> alpha, std::uint64_t _n, double zeta, double psi, double dt,
                                       std::uint64_t n_steps) {
    (void)_n;
    // N comes from phases, so an empty phases array makes create fail here. The stepper lives for
    // this one call and is discarded on return.
    SplittingStepper s = py::unwrap(make_stepper(phases.size(), dt));
    // run_steps then checks the other arrays against N: with 4 phases, omegas must hold 4 entries,
    // and knm and alpha 16 each.
    return run_steps(s, phases, omegas, knm, alpha, zeta, psi, n_steps);
}

}  // namespace

// Adds PySplittingStepper and the module function splitting_run_fast.
void register_splitting(py::Module& m) {
    using py::arg;
    auto c = m.cls<SplittingStepper>(
        "PySplittingStepper",
        "UPDE stepper by symmetric operator splitting for n oscillators: half a step of free rotation "
        "theta += (dt/2) omega, one RK4 step of the coupling and drive over dt, and another half rotation; "
        "every intermediate phase is wrapped into [0, 2pi).");
    // n has no default; dt defaults to 0.01.
    c.constructor<&make_stepper>({"n", arg("dt", 0.01)});
    c.method<&step>("step",
                    {arg("phases").noncontig("phases not contiguous"), "omegas", "knm", "alpha", "zeta", "psi"},
                    "Advance by one splitting step. phases, omegas: float64 arrays of length n; knm, alpha: float64 "
                    "arrays of n*n (row-major, row = receiving oscillator). Returns the new phases as a float64 "
                    "array. Raises ValueError on wrong lengths or non-finite inputs.");
    // Unlike the simplicial stepper, run takes no sigma2; its lengths are checked by run_steps
    // before stepping.
    c.method<&run>("run",
                   {arg("phases").noncontig("phases not contiguous"), "omegas", "knm", "alpha", "zeta", "psi",
                    "n_steps"},
                   "Run n_steps splitting steps. Returns the final phases as a float64 array. Raises ValueError on "
                   "wrong lengths; non-finite inputs are not checked and propagate.");
    c.method<&order_parameter>(
        "order_parameter", {},
        "Order parameter (R, psi) of the phases of the last coupling evaluation (the fourth RK4 stage of the "
        "last step); (0.0, 0.0) before the first step.");
    // Uses the same table-stepper pickle helpers as the simplicial stepper.
    c.pickle<&table_stepper_save_state<SplittingStepper>, &table_stepper_load_state<SplittingStepper>>();
    c.finish();

    // _n is still a named parameter, so callers may pass it; its value is discarded.
    m.def<&splitting_run_fast>(
        "splitting_run_fast", {"phases", "omegas", "knm", "alpha", "_n", "zeta", "psi", "dt", "n_steps"},
        "n_steps splitting steps of size dt from phases (N = len(phases); _n is ignored). omegas: length N; knm, "
        "alpha: N*N. Returns the final phases as a float64 array. Raises ValueError for empty phases, an invalid "
        "dt or wrong lengths; non-finite inputs propagate.");
}

}  // namespace qor::bindings
