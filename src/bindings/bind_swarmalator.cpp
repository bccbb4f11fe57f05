// The swarmalator stepper and its one-shot run.
#include <cstdint>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "qor/engine/swarmalator.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// n and dt are checked here, and dim only when stepping, as the class docstring states.
Result<SwarmalatorStepper> make_stepper(std::size_t n, std::size_t dim, double dt) {
    return SwarmalatorStepper::create(n, dim, dt);
}

// Positions and phases are integrated in copies, which become the results.
std::tuple<std::vector<double>, std::vector<double>> step(SwarmalatorStepper& s, ArrayIn<double> pos,
                                                          ArrayIn<double> phases, ArrayIn<double> omegas, double a,
                                                          double b, double j, double k) {
    // The inputs are copied into new vectors, so the caller's arrays are never written and the
    // integrated copies become the returned arrays.
    std::vector<double> new_pos(pos.begin(), pos.end());
    std::vector<double> new_phases(phases.begin(), phases.end());
    // A step error (wrong lengths, non-finite input, dim = 0) raises here. Only pos and phases are
    // copied, because omegas is read without being changed.
    py::unwrap(s.step(new_pos, new_phases, omegas, a, b, j, k));
    return {std::move(new_pos), std::move(new_phases)};
}

std::tuple<double, double> order_parameter(const SwarmalatorStepper& s) {
    // Reports the value the stepper recorded, which describes the phases at the start of the last
    // step.
    const OrderParameter op = s.order_parameter();
    return {op.r, op.psi};
}

std::tuple<std::vector<double>, std::vector<double>, std::vector<double>, std::vector<double>> swarmalator_run_fast(
    ArrayIn<double> pos_init, ArrayIn<double> phases_init, ArrayIn<double> omegas, std::size_t n, std::size_t dim,
    double dt, double a, double b, double j, double k, std::uint64_t n_steps) {
    // Any error from the run raises here. Otherwise the four result vectors are moved out of r
    // into the returned tuple.
    SwarmalatorRun r = py::unwrap(swarmalator_run(pos_init, phases_init, omegas, n, dim, dt, a, b, j, k, n_steps));
    return {std::move(r.pos), std::move(r.phases), std::move(r.pos_trajectory), std::move(r.phase_trajectory)};
}

}  // namespace

void register_swarmalator(py::Module& m) {
    using py::arg;
    auto c = m.cls<SwarmalatorStepper>(
        "PySwarmalatorStepper",
        "Explicit-Euler stepper of n swarmalators in dim dimensions: agents attract with strength a + j*cos of their "
        "phase difference and repel with strength b, and their phases couple with strength k through 1/distance "
        "(squared distances softened by 1e-6). Positions are flat agent-major n*dim float64 arrays, phases n "
        "float64 arrays; both are passed in and returned as new arrays. Raises ValueError \"invalid dimension: n "
        "must be > 0\" for n = 0 and \"invalid config: ...\" for an invalid dt; dim = 0 is accepted here and "
        "refused by step.");
    // dt is optional and defaults to 0.01. n and dim are required.
    c.constructor<&make_stepper>({"n", "dim", arg("dt", 0.01)});
    c.method<&step>(
        "step",
        {arg("pos").noncontig("pos not contiguous"), arg("phases").noncontig("phases not contiguous"), "omegas", "a",
         "b", "j", "k"},
        "Advance positions (n*dim) and phases (n) by one Euler step with natural frequencies omegas (n), attraction "
        "a, repulsion b, phase-dependent attraction j and phase coupling k. Returns (new positions, new phases) as "
        "new float64 arrays, phases wrapped into [0, 2*pi). Raises ValueError \"invalid dimension: expected "
        "pos=..., phases=..., omegas=...; got ...\" for wrong lengths, \"integration diverged: swarmalator inputs "
        "contain NaN/Inf\" for non-finite inputs and \"invalid dimension: dim must be > 0 to step\" when dim = 0.");
    c.method<&order_parameter>(
        "order_parameter", {},
        "Order parameter (R, psi) of the phases at the start of the last step, R <= 1 and psi in [0, 2*pi); "
        "(0.0, 0.0) before the first step.");
    c.finish();

    // A module-level function. It needs no stepper object, and its n, dim and dt play the same
    // roles as the constructor's arguments.
    m.def<&swarmalator_run_fast>(
        "swarmalator_run_fast",
        {"pos_init", "phases_init", "omegas", "n", "dim", "dt", "a", "b", "j", "k", "n_steps"},
        "Run n_steps swarmalator steps (as PySwarmalatorStepper(n, dim, dt).step) from copies of pos_init (n*dim) "
        "and phases_init (n). Returns (final positions, final phases, position trajectory, phase trajectory), "
        "float64 arrays; the trajectories hold the state after each step, step-major (n_steps*n*dim and "
        "n_steps*n values, the initial state not included), and are empty when n_steps = 0, when the inputs "
        "come back unchanged and their lengths are not checked. Raises the ValueErrors of the constructor and of "
        "step.");
}

}  // namespace qor::bindings
