// Time-delay embedding of a scalar signal and the choice of its delay and
// dimension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// Points t = 0 .. N-1 with N = T - delay*(dimension-1), point t being
// (x_t, x_{t+delay}, ..., x_{t+(dimension-1)*delay}), stored point-major
// (N*dimension values). InvalidDimension, whose text is shown to users as it
// stands, when dimension = 0 ("dimension must be >= 1"), delay = 0 ("delay
// must be >= 1") or T <= delay*(dimension-1) ("Signal too short ...").
Result<std::vector<double>> delay_embed(std::span<const double> signal, std::size_t delay, std::size_t dimension);

// Auto mutual information (nats) of the signal with itself `lag` samples
// later, from a joint histogram of n_bins equal bins spanning [min, max] of
// the whole signal. 0 when lag >= T, n_bins = 0 or max - min = 0.
double auto_mutual_information(std::span<const double> signal, std::size_t lag, std::uint64_t n_bins);

// The first strict local minimum of the auto mutual information over lags
// 1 .. L-2, L = min(T/2, max_lag) (values for lags 0 .. L-1 computed in
// parallel); 1 when there is none or L <= 1.
// Throws interrupt::Interrupted when the call is interrupted.
std::size_t optimal_delay(std::span<const double> signal, std::size_t max_lag, std::uint64_t n_bins);

struct Neighbor {
    double distance;
    std::size_t index;
};

// For every point of an n-point trajectory of dimension m (point-major), the
// Euclidean distance to and index of its nearest other point: the first of
// equally near points in index order; (+inf, 0) when there is no other
// point (or every distance is NaN). Brute force, parallel over points.
// Throws interrupt::Interrupted when the call is interrupted.
std::vector<Neighbor> nearest_neighbor_distances(std::span<const double> points, std::size_t m, std::size_t n);

// Embedding dimension by the false-nearest-neighbour test (relative
// tolerance rtol on the distance growth, absolute tolerance atol against the
// signal's standard deviation): the first dimension with fewer than 1 %
// false neighbours, with the fallbacks 1 (constant signal), 0 (max_dim = 0),
// m (too short or not embeddable at m) and max_dim.
// Throws interrupt::Interrupted when the call is interrupted.
std::size_t optimal_dimension(std::span<const double> signal, std::size_t delay, std::size_t max_dim, double rtol,
                              double atol);

}  // namespace qor
