// The delayed Kuramoto run.
#include <cstdint>
#include <vector>

#include "frame/frame.hpp"
#include "qor/engine/delay.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// No check is made here; delayed_kuramoto_run validates the inputs and integrates, and its error
// Result is returned unchanged.
Result<std::vector<double>> delayed_kuramoto_run_fast(ArrayIn<double> phases_init, ArrayIn<double> omegas,
                                                      ArrayIn<double> knm_flat, ArrayIn<double> alpha_flat,
                                                      std::size_t n, double zeta, double psi, double dt,
                                                      std::uint64_t delay_steps, std::uint64_t n_steps) {
    return delayed_kuramoto_run(phases_init, omegas, knm_flat, alpha_flat, n, zeta, psi, dt, delay_steps, n_steps);
}

}  // namespace

// Registers the single delayed-run function; the name list follows the parameter order of
// delayed_kuramoto_run_fast.
void register_delay(py::Module& m) {
    // delay_steps and n_steps are unsigned, so they arrive as non-negative counts; n_steps = 0
    // gives back the initial phases, as the docstring states.
    m.def<&delayed_kuramoto_run_fast>(
        "delayed_kuramoto_run_fast",
        {"phases_init", "omegas", "knm_flat", "alpha_flat", "n", "zeta", "psi", "dt", "delay_steps", "n_steps"},
        "Explicit-Euler run of n_steps steps of the UPDE with a uniform delay of delay_steps steps: oscillator i "
        "feels sum_j knm_flat[i*n+j]*sin(theta_j(t - delay_steps*dt) - theta_i(t) - alpha_flat[i*n+j]), its own "
        "phase, omegas and the drive zeta*sin(psi - theta_i) acting without delay; for the first delay_steps steps "
        "the coupling reads the current phases. phases_init and omegas are float64 arrays of n values, knm_flat "
        "and alpha_flat flat row-major n*n. Returns the final phases as a new float64 array, wrapped into "
        "[0, 2*pi) (phases_init unchanged and unchecked when n_steps = 0). Raises ValueError \"invalid dimension: "
        "n must be > 0\", \"invalid config: ...\" for an invalid dt, \"invalid dimension: expected phases and "
        "omegas length ..., got .../...\", \"invalid dimension: expected knm/alpha length ... got .../...\" and "
        "\"integration diverged: delay step inputs contain NaN/Inf\".");
}

}  // namespace qor::bindings
