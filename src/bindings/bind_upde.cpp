// The dense UPDE stepper class.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/frame.hpp"
#include "integration_config.hpp"
#include "qor/engine/upde.hpp"
#include "qor/engine/upde_schedules.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;
using py::ArrayMut;

// The method is matched after every argument is converted.
Result<UPDEStepper> make_stepper(std::uint64_t n, double dt, py::EnumText<IntegrationMethod> method,
                                 std::uint32_t n_substeps, double atol, double rtol) {
    // n arrives as a std::uint64_t and is narrowed to std::size_t. integration_config bundles dt,
    // the matched method, n_substeps and both tolerances, and create's Result is returned
    // unchanged to the constructor binding.
    return UPDEStepper::create(static_cast<std::size_t>(n),
                               integration_config(dt, method.value, n_substeps, atol, rtol));
}

// The phases are integrated in a copy, which becomes the result array.
std::vector<double> working_copy(const ArrayIn<double>& phases) { return {phases.begin(), phases.end()}; }

std::vector<double> step(UPDEStepper& s, ArrayIn<double> phases, ArrayIn<double> omegas, ArrayMut<double> knm,
                         double zeta, double psi, ArrayIn<double> alpha) {
    // phases is borrowed read-only, and every write of the integration lands in out, so the
    // caller's array keeps its values.
    std::vector<double> out = working_copy(phases);
    // knm is passed as a writable span of the caller's own array, which the set_plasticity
    // docstring says is updated in place. On an engine error unwrap raises and out is dropped.
    py::unwrap(s.step(out, omegas, knm.span(), zeta, psi, alpha));
    return out;
}

std::vector<double> run(UPDEStepper& s, ArrayIn<double> phases, ArrayIn<double> omegas, ArrayMut<double> knm,
                        double zeta, double psi, ArrayIn<double> alpha, std::uint64_t n_steps) {
    // Uses the same copy-then-integrate pattern as step, over n_steps steps in one engine call.
    std::vector<double> out = working_copy(phases);
    py::unwrap(s.run(out, omegas, knm.span(), zeta, psi, alpha, n_steps));
    return out;
}

std::vector<double> run_omega_schedule(UPDEStepper& s, ArrayIn<double> phases, ArrayIn<double> omega_schedule,
                                       ArrayMut<double> knm, double zeta, double psi, ArrayIn<double> alpha,
                                       std::uint64_t n_steps) {
    std::vector<double> out = working_copy(phases);
    // omega_schedule takes the place of the single omegas vector; the docstring gives one vector
    // per outer step.
    py::unwrap(s.run_omega_schedule(out, omega_schedule, knm.span(), zeta, psi, alpha, n_steps));
    return out;
}

std::vector<double> run_doppler_schedule(UPDEStepper& s, ArrayIn<double> phases, ArrayIn<double> omega_schedule,
                                         ArrayMut<double> knm, double zeta, double psi, ArrayIn<double> alpha,
                                         ArrayIn<double> velocity_schedule, double doppler_strength,
                                         double doppler_epsilon, std::uint64_t n_steps) {
    std::vector<double> out = working_copy(phases);
    // The Doppler run is a free function in qor that takes the stepper by reference, not a member
    // of UPDEStepper.
    py::unwrap(qor::run_doppler_schedule(s, out, omega_schedule, knm.span(), zeta, psi, alpha, velocity_schedule,
                                         doppler_strength, doppler_epsilon, n_steps));
    return out;
}

// Here knm is a read-only ArrayIn, unlike the ArrayMut of the other runs, so the caller's coupling
// array is borrowed without write access.
std::vector<double> run_moving_frame_schedule(UPDEStepper& s, ArrayIn<double> phases, ArrayIn<double> positions,
                                              ArrayIn<double> omega_schedule, ArrayIn<double> knm, double zeta,
                                              double psi, ArrayIn<double> alpha, ArrayIn<double> velocity_schedule,
                                              double spatial_k_base, std::uint8_t spatial_decay_form,
                                              double spatial_decay_exponent, double spatial_decay_length_scale,
                                              double spatial_epsilon, double doppler_strength,
                                              double doppler_epsilon, std::uint64_t n_steps) {
    std::vector<double> out = working_copy(phases);
    // positions are copied into x, so the caller's positions array is never written by the run.
    std::vector<double> x(positions.begin(), positions.end());
    // controls is filled field by field from the arguments; any member not set here keeps the
    // default of MovingFrameControls.
    MovingFrameControls controls;
    controls.spatial_k_base = spatial_k_base;
    // moving_frame_decay turns the uint8 code into the decay setting; what each code means is
    // decided there.
    controls.spatial_decay = moving_frame_decay(spatial_decay_form);
    controls.spatial_decay_exponent = spatial_decay_exponent;
    controls.spatial_decay_length_scale = spatial_decay_length_scale;
    controls.spatial_epsilon = spatial_epsilon;
    controls.doppler_strength = doppler_strength;
    controls.doppler_epsilon = doppler_epsilon;
    py::unwrap(qor::run_moving_frame_schedule(s, out, x, omega_schedule, knm, zeta, psi, alpha, velocity_schedule,
                                              controls, n_steps));
    return out;
}

}  // namespace

// Builds the Python class PyUPDEStepper over UPDEStepper: one constructor, eight methods, two
// properties and pickle support, then finish.
void register_upde(py::Module& m) {
    using py::arg;
    auto c = m.cls<UPDEStepper>(
        "PyUPDEStepper",
        "Integrator of the UPDE for n phase oscillators: natural frequencies, sine coupling through a row-major "
        "n*n coupling matrix knm with phase lags alpha, and a drive of strength zeta toward the phase psi. "
        "method is \"euler\", \"rk4\" (n_substeps equal sub-steps of dt) or \"rk45\" (adaptive, with atol and "
        "rtol). Phases are passed in and returned as new arrays.");
    // Defaults are dt = 0.01, method "euler", n_substeps = 1, atol = 1e-6 and rtol = 1e-3; only n
    // is required.
    c.constructor<&make_stepper>({"n", arg("dt", 0.01), arg("method", "euler"), arg("n_substeps", 1),
                                  arg("atol", 1e-6), arg("rtol", 1e-3)});
    // noncontig attaches its own message to phases for the contiguity check; array arguments
    // without it fall back to the generic message.
    c.method<&step>("step",
                    {arg("phases").noncontig("phases not contiguous"), "omegas", "knm", "zeta", "psi", "alpha"},
                    "Advance phases by one step. Returns new phases as numpy array.");
    c.method<&run>("run",
                   {arg("phases").noncontig("phases not contiguous"), "omegas", "knm", "zeta", "psi", "alpha",
                    "n_steps"},
                   "Run n_steps. Returns final phases as numpy array.");
    c.method<&run_omega_schedule>("run_omega_schedule",
                                  {arg("phases").noncontig("phases not contiguous"), "omega_schedule", "knm", "zeta",
                                   "psi", "alpha", "n_steps"},
                                  "Run n_steps with one omega vector per outer step.");
    c.method<&run_doppler_schedule>("run_doppler_schedule",
                                    {arg("phases").noncontig("phases not contiguous"), "omega_schedule", "knm",
                                     "zeta", "psi", "alpha", "velocity_schedule", "doppler_strength",
                                     "doppler_epsilon", "n_steps"},
                                    "Run n_steps with one omega vector and one velocity vector per step.");
    // Both phases and positions carry their own contiguity messages; every other array uses the
    // generic one.
    c.method<&run_moving_frame_schedule>(
        "run_moving_frame_schedule",
        {arg("phases").noncontig("phases not contiguous"), arg("positions").noncontig("positions not contiguous"),
         "omega_schedule", "knm", "zeta", "psi", "alpha", "velocity_schedule", "spatial_k_base",
         "spatial_decay_form", "spatial_decay_exponent", "spatial_decay_length_scale", "spatial_epsilon",
         "doppler_strength", "doppler_epsilon", "n_steps"},
        "Run n_steps with omega, velocity, and axial position schedules.");
    // The plasticity, order-parameter, n, last_dt and pickle members are shared helper templates
    // instantiated for UPDEStepper. Here decay defaults to 0.0 and modulator to 1.0.
    c.method<&stepper_set_plasticity<UPDEStepper>>(
        "set_plasticity", {"lr", arg("decay", 0.0), arg("modulator", 1.0)},
        "Enable Hebbian coupling plasticity: after every step knm (borrowed writable) is updated in place with "
        "learning rate lr, decay rate decay and modulator. Returns None.");
    c.method<&stepper_disable_plasticity<UPDEStepper>>("disable_plasticity", {},
                                  "Disable coupling plasticity; lr, decay and modulator are kept. Returns None.");
    c.method<&stepper_order_parameter<UPDEStepper>>(
        "order_parameter", {},
        "Order parameter (R, psi) of the phases at which the derivative was last evaluated; (0.0, 0.0) before "
        "the first step.");
    c.property<&stepper_get_n<UPDEStepper>>("n", "Number of oscillators.");
    c.property<&stepper_get_last_dt<UPDEStepper>>("last_dt", "The adaptive step proposal; equal to dt until an \"rk45\" step changes it.");
    // Pickling saves and restores the stepper through stepper_save_state and stepper_load_state.
    c.pickle<&stepper_save_state<UPDEStepper>, &stepper_load_state<UPDEStepper>>();
    // Called once every member has been added, completing the class.
    c.finish();
}

}  // namespace qor::bindings
