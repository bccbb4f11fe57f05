// A reproducible synthetic two-hemisphere connectome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qor {

// n_regions^2 couplings (row-major, symmetric, non-negative, zero diagonal):
// distance-decaying links within each hemisphere with +-0.02 seeded noise,
// homotopic links across, and hub links; the same arguments always give the
// same matrix. n*n bounded by the caller.
// Throws interrupt::Interrupted when the call is interrupted.
std::vector<double> synthetic_connectome(std::size_t n_regions, std::uint64_t seed);

}  // namespace qor
