// The sparse UPDE stepper class.
#include <cstdint>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "integration_config.hpp"
#include "qor/engine/sparse_upde.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;
using py::ArrayMut;

// The method is matched after every argument is converted.
Result<SparseUPDEStepper> make_stepper(std::uint64_t n, double dt, py::EnumText<IntegrationMethod> method,
                                       std::uint32_t n_substeps, double atol, double rtol) {
    // n is narrowed to size_t, and the five settings are folded into one IntegrationConfig by
    // integration_config. create's Result goes back unopened, so invalid settings surface from the
    // constructor call.
    return SparseUPDEStepper::create(static_cast<std::size_t>(n),
                                     integration_config(dt, method.value, n_substeps, atol, rtol));
}

// The engine checks every length and every offset and column index against
// the others before it reads through them, so nothing is left to check here.
std::vector<double> step(SparseUPDEStepper& s, ArrayIn<double> phases, ArrayIn<double> omegas,
                         ArrayIn<std::uint64_t> row_ptr, ArrayIn<std::uint64_t> col_indices,
                         ArrayMut<double> knm_values, double zeta, double psi, ArrayIn<double> alpha_values) {
    // The caller's phases are copied; only knm_values is handed over writable, so the phases input
    // is left untouched.
    std::vector<double> out(phases.begin(), phases.end());
    // The engine takes its arguments in its own order, with row_ptr, then zeta and psi, before
    // col_indices. knm_values goes in as a mutable span so that plasticity can rewrite the
    // caller's array.
    py::unwrap(s.step(out, omegas, row_ptr, zeta, psi, col_indices, knm_values.span(), alpha_values));
    return out;
}

// Handles its arguments the same way as step; the engine repeats the step n_steps times.
std::vector<double> run(SparseUPDEStepper& s, ArrayIn<double> phases, ArrayIn<double> omegas,
                        ArrayIn<std::uint64_t> row_ptr, ArrayIn<std::uint64_t> col_indices,
                        ArrayMut<double> knm_values, double zeta, double psi, ArrayIn<double> alpha_values,
                        std::uint64_t n_steps) {
    std::vector<double> out(phases.begin(), phases.end());
    // unwrap raises the error of the first failing step; on success, out holds the phases after
    // the last step.
    py::unwrap(s.run(out, omegas, row_ptr, zeta, psi, col_indices, knm_values.span(), alpha_values, n_steps));
    return out;
}

}  // namespace

// Each bound function takes the stepper as its first parameter, so the Python object arrives as
// self.
void register_sparse_upde(py::Module& m) {
    using py::arg;
    auto c = m.cls<SparseUPDEStepper>(
        "PySparseUPDEStepper",
        "Integrator of the UPDE for n phase oscillators with the coupling in compressed sparse row form: row i "
        "(the receiving oscillator) owns the links row_ptr[i] <= e < row_ptr[i+1], acting from col_indices[e] "
        "with strength knm_values[e] and lag alpha_values[e]. row_ptr (n+1 offsets) and col_indices are "
        "numpy.uintp (uint64) arrays; knm_values and alpha_values float64. method is \"euler\", \"rk4\" "
        "(n_substeps equal sub-steps of dt) or \"rk45\" (adaptive, with atol and rtol). Phases are passed in "
        "and returned as new arrays.");
    // Defaults are dt 0.01, method "euler", one substep, atol 1e-6 and rtol 1e-3. Per the class
    // docs, n_substeps matters only for "rk4" and the tolerances only for "rk45".
    c.constructor<&make_stepper>({"n", arg("dt", 0.01), arg("method", "euler"), arg("n_substeps", 1),
                                  arg("atol", 1e-6), arg("rtol", 1e-3)});
    // Only phases carries a custom message for non-contiguous input; knm_values arrives as an
    // ArrayMut so the engine can write to it.
    c.method<&step>("step",
                    {arg("phases").noncontig("phases not contiguous"), "omegas", "row_ptr", "col_indices",
                     "knm_values", "zeta", "psi", "alpha_values"},
                    "Advance phases (n) by one step. Returns new phases as numpy array (float64, n), wrapped into "
                    "[0, 2pi). knm_values is borrowed writable and updated in place while plasticity is enabled. "
                    "Raises ValueError for mismatched lengths, an invalid CSR structure or non-finite inputs.");
    c.method<&run>("run",
                   {arg("phases").noncontig("phases not contiguous"), "omegas", "row_ptr", "col_indices",
                    "knm_values", "zeta", "psi", "alpha_values", "n_steps"},
                   "Run n_steps. Returns final phases as numpy array (float64, n); n_steps = 0 returns a copy of "
                   "phases, neither checked nor wrapped. Stops at the first failing step with its ValueError.");
    // lr is required; decay defaults to 0.0 and modulator to 1.0. The setter is a shared template
    // instantiated for this stepper.
    c.method<&stepper_set_plasticity<SparseUPDEStepper>>(
        "set_plasticity", {"lr", arg("decay", 0.0), arg("modulator", 1.0)},
        "Enable Hebbian coupling plasticity: after every step knm_values (borrowed writable) is updated in place "
        "with learning rate lr, decay rate decay and modulator; the sparsity pattern is kept. Returns None.");
    c.method<&stepper_disable_plasticity<SparseUPDEStepper>>("disable_plasticity", {},
                                  "Disable coupling plasticity; lr, decay and modulator are kept. Returns None.");
    // Comes from the shared stepper helper and returns the pair as the template builds it.
    c.method<&stepper_order_parameter<SparseUPDEStepper>>(
        "order_parameter", {},
        "Order parameter (R, psi) of the phases at which the derivative was last evaluated; (0.0, 0.0) before "
        "the first step.");
    // Both properties are read-only getters taken from shared templates.
    c.property<&stepper_get_n<SparseUPDEStepper>>("n", "Number of oscillators.");
    c.property<&stepper_get_last_dt<SparseUPDEStepper>>("last_dt", "The adaptive step proposal; equal to dt until an \"rk45\" step changes it.");
    // Pickling uses the general stepper state helpers, not the table-stepper ones used by the
    // simplicial and splitting steppers.
    c.pickle<&stepper_save_state<SparseUPDEStepper>, &stepper_load_state<SparseUPDEStepper>>();
    c.finish();
}

}  // namespace qor::bindings
