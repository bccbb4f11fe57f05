// The sheaf UPDE stepper class.
#include <cstdint>
#include <vector>

#include "frame/frame.hpp"
#include "integration_config.hpp"
#include "qor/engine/sheaf_upde.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// The method is matched after every argument is converted.
Result<SheafUPDEStepper> make_stepper(std::uint64_t n, std::uint64_t d, double dt,
                                      py::EnumText<IntegrationMethod> method, std::uint32_t n_substeps, double atol,
                                      double rtol) {
    // n and d are cast to size_t, and all settings go into integration_config. The Result is
    // returned as is for the constructor binding to raise on failure.
    return SheafUPDEStepper::create(static_cast<std::size_t>(n), static_cast<std::size_t>(d),
                                    integration_config(dt, method.value, n_substeps, atol, rtol));
}

// The engine checks every length before it reads, so nothing is left to check here.
std::vector<double> step(SheafUPDEStepper& s, ArrayIn<double> phases, ArrayIn<double> omegas,
                         ArrayIn<double> restriction_maps, double zeta, ArrayIn<double> psi) {
    // The phases are copied into out, so the caller's array is left untouched while the engine
    // integrates out in place.
    std::vector<double> out(phases.begin(), phases.end());
    // If the step fails, unwrap raises and the partly updated copy is dropped.
    py::unwrap(s.step(out, omegas, restriction_maps, zeta, psi));
    return out;
}

std::vector<double> run(SheafUPDEStepper& s, ArrayIn<double> phases, ArrayIn<double> omegas,
                        ArrayIn<double> restriction_maps, double zeta, ArrayIn<double> psi, std::uint64_t n_steps) {
    // Like step, run works on a copy. With n_steps 0 the engine leaves out as copied, so the input
    // comes back unchecked and unwrapped.
    std::vector<double> out(phases.begin(), phases.end());
    py::unwrap(s.run(out, omegas, restriction_maps, zeta, psi, n_steps));
    return out;
}

std::uint64_t get_n(const SheafUPDEStepper& s) { return s.n(); }
std::uint64_t get_d(const SheafUPDEStepper& s) { return s.d(); }
// This is the stepper's current adaptive proposal, read without changing any state.
double get_last_dt(const SheafUPDEStepper& s) { return s.last_dt(); }

}  // namespace

void register_sheaf_upde(py::Module& m) {
    using py::arg;
    auto c = m.cls<SheafUPDEStepper>(
        "PySheafUPDEStepper",
        "Integrator of the sheaf UPDE: n oscillators of d phase components each (component a of oscillator i "
        "at i*d + a), coupled through d*d restriction maps (the block of receiving i and acting k starts at "
        "(i*n + k)*d*d, row-major), with a drive of strength zeta toward one phase psi[a] per component. method "
        "is \"euler\" or \"rk4\" (n_substeps sub-steps of dt) or \"rk45\" (n_substeps intervals of dt, each "
        "under error control with atol and rtol; dt must be at least 1e-9, the smallest step it takes; when "
        "three attempts in a row are rejected, the fourth is accepted whatever its error and the rest of the "
        "interval is taken in one step without error control).");
    // By default the stepper uses Euler with one sub-step of dt 0.01. atol and rtol matter only
    // for "rk45".
    c.constructor<&make_stepper>({"n", "d", arg("dt", 0.01), arg("method", "euler"), arg("n_substeps", 1),
                                  arg("atol", 1e-6), arg("rtol", 1e-3)});
    // phases must be contiguous and is refused with the given message otherwise; the other arrays
    // carry no such requirement.
    c.method<&step>("step",
                    {arg("phases").noncontig("phases not contiguous"), "omegas", "restriction_maps", "zeta", "psi"},
                    "Advance phases (n*d) by one step. Returns new phases as numpy array (float64, n*d), wrapped "
                    "into [0, 2pi). omegas has n*d values, restriction_maps n*n*d*d, psi d. Raises ValueError for "
                    "mismatched lengths or non-finite inputs.");
    c.method<&run>("run",
                   {arg("phases").noncontig("phases not contiguous"), "omegas", "restriction_maps", "zeta", "psi",
                    "n_steps"},
                   "Run n_steps. Returns final phases as numpy array (float64, n*d); n_steps = 0 returns a copy of "
                   "phases, neither checked nor wrapped. Stops at the first failing step with its ValueError.");
    // n and d are fixed at construction and only read here.
    c.property<&get_n>("n", "Number of oscillators.");
    c.property<&get_d>("d", "Phase components per oscillator.");
    c.property<&get_last_dt>("last_dt",
                             "The adaptive step proposal; equal to dt until an \"rk45\" step changes it, and at "
                             "most dt afterwards.");
    c.finish();
}

}  // namespace qor::bindings
