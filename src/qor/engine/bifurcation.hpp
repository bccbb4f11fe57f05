// Synchronisation transition of the plain Kuramoto form: the time-averaged
// order parameter at one coupling scale, over a grid of scales, and the
// scale at which it first reaches 0.1 found by bisection.
//
// The form integrated is explicit Euler on
//
//   dtheta_i/dt = omega_i + sum_j c_ij sin(theta_j - theta_i - alpha[i*n+j]),
//   c_ij = K * knm[i*n+j],
//
// with the diagonal included, no 1/n factor, no drive, and phases left
// unwrapped. A term with |c_ij| < 1e-30 is skipped: it costs nothing and its
// lag is never read.
//
// Sizes are preconditions, checked by the callers: the phases and omegas hold
// at least n values, knm and alpha at least n*n. Every function here is a pure
// function of its arguments (no state survives a call), so calls may run
// anywhere, concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor {

// One Euler step of the first n phases, in place, computed from the phases
// as they were before the step.
void kuramoto_step(std::span<double> phases, std::span<const double> omegas, std::span<const double> knm,
                   double k_scale, double dt, std::span<const double> alpha, std::size_t n);

// The order parameter averaged over n_measure steps after n_transient steps,
// starting from a copy of phases_init. After each measured step R_t is the
// length of the mean unit vector of every entry of that copy (its full
// length, even beyond n; 0 for no entries), unclamped. NaN when n_measure = 0.
double steady_state_r(std::span<const double> phases_init, std::span<const double> omegas,
                      std::span<const double> knm, std::span<const double> alpha, std::size_t n, double k_scale,
                      double dt, std::uint64_t n_transient, std::uint64_t n_measure);

// The fixed level of R that counts as the onset of synchrony.
inline constexpr double kSyncThreshold = 0.1;

struct SyncTransition {
    std::vector<double> k_values;  // the coupling grid
    std::vector<double> r_values;  // steady_state_r at each grid point
    double k_critical;             // interpolated crossing of R = 0.1, or NaN
};

// steady_state_r at n_points scales K_j = j (k_max - k_min) / (n_points - 1)
// + k_min (K_0 = k_min alone when n_points = 1), every point from
// phases_init, computed on the pool. The critical coupling is taken at the
// first grid step whose R goes from below 0.1 to 0.1 or above (linear
// interpolation when R rises there, else the upper point); NaN when there
// is none.
SyncTransition trace_sync_transition(std::span<const double> omegas, std::span<const double> knm,
                                     std::span<const double> alpha, std::size_t n,
                                     std::span<const double> phases_init, double k_min, double k_max,
                                     std::uint64_t n_points, double dt, std::uint64_t n_transient,
                                     std::uint64_t n_measure);

// Bisection of [0, 20] for the scale at which steady_state_r reaches 0.1
// (a NaN R counts as reached): NaN when R at 20 is below 0.1, otherwise the
// midpoint of the bracket after at most 30 halvings, stopping early once it
// is narrower than tol.
double find_critical_coupling_bif(std::span<const double> omegas, std::span<const double> knm,
                                  std::span<const double> alpha, std::size_t n,
                                  std::span<const double> phases_init, double dt, std::uint64_t n_transient,
                                  std::uint64_t n_measure, double tol);

// The coupling of one scale prepared for repeated measurements: the scaled
// coefficients with skipped terms zeroed, and the lags of the kept terms.
// Shared read-only by measurements that run concurrently (basin stability).
class KuramotoCoupling {
public:
    KuramotoCoupling(std::span<const double> knm, std::span<const double> alpha, std::size_t n, double k_scale);

    std::size_t n() const noexcept { return n_; }

    // Doubles of scratch memory step() needs.
    std::size_t scratch_size() const noexcept { return 3 * n_; }

    // One Euler step of the first n phases in place (omegas: n values,
    // scratch: scratch_size() values).
    void step(std::span<double> phases, std::span<const double> omegas, double dt, std::span<double> scratch) const;

    // steady_state_r at this coupling.
    double steady_state_r(std::span<const double> phases_init, std::span<const double> omegas, double dt,
                          std::uint64_t n_transient, std::uint64_t n_measure) const;

private:
    std::size_t n_;
    std::vector<double> k_;      // K * knm, 0 where the term is skipped
    std::vector<double> alpha_;  // lags of kept terms, 0 where skipped; empty when all of those are zero
};

}  // namespace qor
