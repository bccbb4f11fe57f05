/*
 * Advances the order parameter z, held as a real pair Z, through fixed-step classical Runge-Kutta
 * steps. OaField evaluates the right-hand side with K/2 computed once. oa_run combines four field
 * evaluations per step and checks for interruption before each step. It then returns z with its
 * modulus and angle; with n_steps = 0 that is the starting point.
 */
#include "qor/engine/ott_antonsen.hpp"

#include <cmath>

#include "qor/engine/interrupt.hpp"

namespace qor {
namespace {

struct Z {
    double x;
    double y;
};

struct OaField {
    double omega_0;
    double delta;
    double half_k;

    Z operator()(Z z) const noexcept {
        // g is the radial rate shared by both components: positive inside the unit circle, zero on
        // it.
        const double g = half_k * (1.0 - z.x * z.x - z.y * z.y);
        // The omega_0 terms turn z without changing its modulus; delta shrinks it.
        return {g * z.x - delta * z.x + omega_0 * z.y, g * z.y - delta * z.y - omega_0 * z.x};
    }
};

}  // namespace

OaState oa_run(double z_re, double z_im, double omega_0, double delta, double k_coupling, double dt,
               std::uint64_t n_steps) {
    const OaField f{omega_0, delta, k_coupling / 2.0};
    const double h = dt;
    const double half = h / 2.0;
    const double sixth = h / 6.0;
    Z z{z_re, z_im};
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        if (poll.stop()) throw interrupt::Interrupted{};
        const Z k1 = f(z);
        const Z k2 = f({z.x + half * k1.x, z.y + half * k1.y});
        const Z k3 = f({z.x + half * k2.x, z.y + half * k2.y});
        const Z k4 = f({z.x + h * k3.x, z.y + h * k3.y});
        z.x += sixth * (k1.x + 2.0 * k2.x + 2.0 * k3.x + k4.x);
        z.y += sixth * (k1.y + 2.0 * k2.y + 2.0 * k3.y + k4.y);
    }
    return {z.x, z.y, std::sqrt(z.x * z.x + z.y * z.y), std::atan2(z.y, z.x)};
}

}  // namespace qor
