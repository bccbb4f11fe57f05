// Forcing schedules of the UPDE stepper: runs whose frequencies change every
// step by a Doppler correction from oscillator velocities, optionally with
// oscillators moving along an axis and a coupling that decays with their
// distance. Both run on a UPDEStepper through its runs of steps.
#pragma once

#include <cstdint>
#include <span>

#include "qor/engine/upde.hpp"
#include "qor/types/error.hpp"

namespace qor {

// Doppler correction of each oscillator's frequency from velocities v and
// coupling K: D_k = s * [sum_l ((v_k - v_l) |K_kl|) / (|v_k| + eps)] / [sum_l |K_kl|]
// over l != k with K_kl != 0, and 0 when that row has no such link. Fails
// with InvalidDimension "malformed Doppler inputs" on wrong lengths (out must
// hold n = velocities.size() values) and IntegrationDiverged "Doppler
// velocities/knm contain NaN/Inf" on non-finite inputs.
Status compute_doppler_term(std::span<const double> velocities, std::span<const double> knm, double strength,
                            double epsilon, std::span<double> out);

// Laws of coupling decay with distance d, with base coupling k, length scale
// L, exponent p and softening eps.
enum class DistanceDecay : std::uint8_t {
    Exponential,      // k exp(-d/L)
    PowerLaw,         // k / (d/L + 1)^p
    SoftenedInverse,  // k / sqrt(d^2 + eps)
    Inverse,          // k / (d + 1)
};

// The moving-frame run's 8-bit code of a law: 1 Exponential, 2 PowerLaw,
// 3 SoftenedInverse, every other code Inverse.
constexpr DistanceDecay moving_frame_decay(std::uint8_t code) noexcept {
    switch (code) {
        case 1: return DistanceDecay::Exponential;
        case 2: return DistanceDecay::PowerLaw;
        case 3: return DistanceDecay::SoftenedInverse;
        default: return DistanceDecay::Inverse;
    }
}

// Controls of the moving-frame run: the distance-decay law of the coupling
// and the Doppler correction.
struct MovingFrameControls {
    double spatial_k_base = 1.0;
    DistanceDecay spatial_decay = DistanceDecay::Inverse;
    double spatial_decay_exponent = 1.0;
    double spatial_decay_length_scale = 1.0;
    double spatial_epsilon = 1.0;
    double doppler_strength = 0.0;
    double doppler_epsilon = 1.0;
};

// n_steps steps of the stepper, step t taking row t of omega_schedule
// (n_steps*n values) as its frequencies, corrected by the Doppler term of
// row t of velocity_schedule and the current knm (which plasticity may
// change).
Status run_doppler_schedule(UPDEStepper& stepper, std::span<double> phases, std::span<const double> omega_schedule,
                            std::span<double> knm, double zeta, double psi, std::span<const double> alpha,
                            std::span<const double> velocity_schedule, double doppler_strength, double doppler_epsilon,
                            std::uint64_t n_steps);

// Oscillators moving along an axis: every step the coupling is knm weighted
// by the distance-decay law of the current positions (zero diagonal), the
// frequencies get the Doppler term of that coupling, and after the step the
// positions advance by dt * velocity. knm is never changed; positions (n) is
// the caller's working copy.
Status run_moving_frame_schedule(UPDEStepper& stepper, std::span<double> phases, std::span<double> positions,
                                 std::span<const double> omega_schedule, std::span<const double> knm, double zeta,
                                 double psi, std::span<const double> alpha, std::span<const double> velocity_schedule,
                                 const MovingFrameControls& controls, std::uint64_t n_steps);

}  // namespace qor
