// Poincare sections: where a sampled trajectory pierces a hyperplane, and the
// network's phase vector each time a reference oscillator passes a phase.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

enum class CrossingDirection { Positive, Negative, Both };

// Crossings in increasing time: `points` holds count*dim values
// crossing-major, `times` the fractional crossing times s + alpha.
struct PoincareCrossings {
    std::vector<double> points;
    std::vector<double> times;
    std::size_t count = 0;
};

// Section of the point-major trajectory `traj` (t samples of d components)
// by the hyperplane normal . x = offset. `normal` (d values) is normalised
// here; a norm below 1e-15 is InvalidConfig. Lengths other than t*d and d
// are InvalidDimension (the binding layer checks them first with its own
// messages).
Result<PoincareCrossings> poincare_section(std::span<const double> traj, std::size_t t, std::size_t d,
                                           std::span<const double> normal, double offset,
                                           CrossingDirection direction);

// Phase section of the time-major history `phases` (t samples of n
// oscillators): a crossing wherever the unwrapped phase of oscillator
// `oscillator_idx`, relative to `section_phase`, wraps from above pi to below
// pi. The crossing point is every oscillator's raw phase interpolated
// linearly. Needs t >= 1, oscillator_idx < n and t*n values
// (InvalidDimension otherwise).
Result<PoincareCrossings> phase_poincare(std::span<const double> phases, std::size_t t, std::size_t n,
                                         std::size_t oscillator_idx, double section_phase);

}  // namespace qor
