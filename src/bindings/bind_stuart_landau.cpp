// The Stuart-Landau stepper class.
#include <cstdint>
#include <vector>

#include "frame/frame.hpp"
#include "integration_config.hpp"
#include "qor/engine/stuart_landau.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// The method is matched after every argument is converted.
Result<StuartLandauStepper> make_stepper(std::uint64_t n, double dt, py::EnumText<IntegrationMethod> method,
                                         std::uint32_t n_substeps, double atol, double rtol) {
    // Built the same way as the sparse stepper: n is narrowed to size_t, the settings are gathered
    // by integration_config, and create's Result is returned for the binding to report.
    return StuartLandauStepper::create(static_cast<std::size_t>(n),
                                       integration_config(dt, method.value, n_substeps, atol, rtol));
}

// Gathers the per-call parameters into one StuartLandauInputs in its field order, so step and run
// pass them identically.
StuartLandauInputs inputs(const ArrayIn<double>& omegas, const ArrayIn<double>& mu, const ArrayIn<double>& knm,
                          const ArrayIn<double>& knm_r, double zeta, double psi, const ArrayIn<double>& alpha,
                          double epsilon) {
    return StuartLandauInputs{omegas, mu, knm, knm_r, zeta, psi, alpha, epsilon};
}

// The engine checks every length before it reads, so nothing is left to check here.
py::List<double> step(StuartLandauStepper& s, ArrayIn<double> state, ArrayIn<double> omegas, ArrayIn<double> mu,
                      ArrayIn<double> knm, ArrayIn<double> knm_r, double zeta, double psi, ArrayIn<double> alpha,
                      double epsilon) {
    // state holds 2n values, phases first and amplitudes after. It is copied so the caller's array
    // is never written.
    std::vector<double> out(state.begin(), state.end());
    py::unwrap(s.step(out, inputs(omegas, mu, knm, knm_r, zeta, psi, alpha, epsilon)));
    // The result goes back as a Python list built from the moved vector, not as an array like the
    // other steppers return.
    return {std::move(out)};
}

py::List<double> run(StuartLandauStepper& s, ArrayIn<double> state, ArrayIn<double> omegas, ArrayIn<double> mu,
                     ArrayIn<double> knm, ArrayIn<double> knm_r, double zeta, double psi, ArrayIn<double> alpha,
                     double epsilon, std::uint64_t n_steps) {
    std::vector<double> out(state.begin(), state.end());
    // n_steps goes straight to the engine, and unwrap raises its error; per the class docs,
    // n_steps = 0 hands back the state unchecked.
    py::unwrap(s.run(out, inputs(omegas, mu, knm, knm_r, zeta, psi, alpha, epsilon), n_steps));
    return {std::move(out)};
}

// Getters behind the read-only n and last_dt properties.
std::uint64_t get_n(const StuartLandauStepper& s) { return s.n(); }
double get_last_dt(const StuartLandauStepper& s) { return s.last_dt(); }

}  // namespace

// Adds PyStuartLandauStepper with a constructor, step, run and two read-only properties.
void register_stuart_landau(py::Module& m) {
    using py::arg;
    auto c = m.cls<StuartLandauStepper>(
        "PyStuartLandauStepper",
        "Integrator of n Stuart-Landau oscillators on the state [theta; r] of 2n values: UPDE phase dynamics "
        "with a drive of strength zeta toward psi, amplitudes relaxing toward sqrt(mu) and coupled through knm_r "
        "with gain epsilon; knm, knm_r and alpha are row-major n*n. method is \"euler\", \"rk4\" (n_substeps "
        "equal sub-steps of dt) or \"rk45\" (adaptive, with atol and rtol). step and run take state (2n), "
        "omegas and mu (n), knm, knm_r and alpha (n*n) as float64 arrays, which they do not modify, and return "
        "the new state as a list of 2n floats: phases wrapped into [0, 2pi), negative amplitudes set to 0. "
        "run with n_steps = 0 returns the state unchecked. Mismatched lengths and non-finite inputs raise "
        "ValueError.");
    // The defaults match the sparse stepper: dt 0.01, "euler", one substep, atol 1e-6 and rtol
    // 1e-3.
    c.constructor<&make_stepper>({"n", arg("dt", 0.01), arg("method", "euler"), arg("n_substeps", 1),
                                  arg("atol", 1e-6), arg("rtol", 1e-3)});
    // epsilon, the gain of the amplitude coupling, comes last, after alpha, matching the field
    // order of StuartLandauInputs.
    c.method<&step>("step",
                    {"state", "omegas", "mu", "knm", "knm_r", "zeta", "psi", "alpha", "epsilon"},
                    "Advance state [θ; r] by one step. Returns new state array (2N).");
    c.method<&run>("run",
                   {"state", "omegas", "mu", "knm", "knm_r", "zeta", "psi", "alpha", "epsilon", "n_steps"},
                   "Run n_steps. Returns final state list (2N).");
    // n counts oscillators, half the state length.
    c.property<&get_n>("n", "Number of oscillators (the state holds 2n values).");
    c.property<&get_last_dt>("last_dt", "The adaptive step proposal; equal to dt until an \"rk45\" step changes it.");
    c.finish();
}

}  // namespace qor::bindings
