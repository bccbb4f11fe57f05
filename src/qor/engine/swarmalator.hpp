// Swarmalators: n agents, each with a position in `dim` dimensions and a
// phase. Positions attract more strongly between agents of similar phase,
// phases couple more strongly between nearby agents:
//
//   dx_i/dt = (1/n) sum_{j != i} [(A + J cos(theta_j - theta_i)) D/|D|_e - B D/|D|_e^2]
//   dtheta_i/dt = omega_i + (K/n) sum_{j != i} sin(theta_j - theta_i) / |D|_e
//
// with D = x_j - x_i and |D|_e^2 = |D|^2 + 1e-6, integrated by explicit
// Euler. Positions are agent-major (agent i's coordinates at i*dim ...
// i*dim + dim - 1) and never wrapped; phases are wrapped after every step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor/engine/common.hpp"
#include "qor/types/error.hpp"

namespace qor {

// Added to every squared distance, so that coincident agents exert no
// position force and a bounded phase pull.
inline constexpr double kSwarmalatorSoftening = 1e-6;

class SwarmalatorStepper {
public:
    // Fails with InvalidDimension "n must be > 0", then with the
    // InvalidConfig error of an Euler configuration with this dt, then with
    // InvalidDimension when n*dim does not fit in a size. dim = 0 is accepted
    // here (and refused by step).
    static Result<SwarmalatorStepper> create(std::size_t n, std::size_t dim, double dt);

    std::size_t n() const noexcept { return n_; }
    std::size_t dim() const noexcept { return dim_; }

    // One Euler step of pos (n*dim) and phases (n), in place. Checks, in
    // order: the three lengths (InvalidDimension "expected pos=..., ..."),
    // finiteness of pos, phases, omegas, a, b, j, k (IntegrationDiverged
    // "swarmalator inputs contain NaN/Inf"), and dim > 0 (InvalidDimension
    // "dim must be > 0 to step"). A failing check changes nothing.
    Status step(std::span<double> pos, std::span<double> phases, std::span<const double> omegas, double a, double b,
                double j, double k);

    // Order parameter of the phases at the start of the last step; (0, 0)
    // before the first.
    OrderParameter order_parameter() const noexcept;

private:
    SwarmalatorStepper() = default;

    std::size_t n_ = 0;
    std::size_t dim_ = 0;
    double dt_ = 0.0;
    bool stepped_ = false;
    std::vector<double> sin_;       // n
    std::vector<double> cos_;       // n
    std::vector<double> velocity_;  // n*dim, agent-major
    std::vector<double> rate_;      // n, phase derivative
    std::vector<double> coords_;    // n*dim, component-major copy of the positions
};

struct SwarmalatorRun {
    std::vector<double> pos;
    std::vector<double> phases;
    std::vector<double> pos_trajectory;    // n_steps rows of len(pos_init)
    std::vector<double> phase_trajectory;  // n_steps rows of len(phases_init)
};

// A stepper for (n, dim, dt), n_steps steps of copies of pos_init and
// phases_init, the state after every step appended to the trajectories
// (reserved at full size once the first step has passed its checks; a size
// that cannot exist is reported as an allocation failure).
Result<SwarmalatorRun> swarmalator_run(std::span<const double> pos_init, std::span<const double> phases_init,
                                       std::span<const double> omegas, std::size_t n, std::size_t dim, double dt,
                                       double a, double b, double j, double k, std::uint64_t n_steps);

}  // namespace qor
