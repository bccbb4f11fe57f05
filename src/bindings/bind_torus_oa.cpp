// The torus run of the UPDE and the Ott-Antonsen mean-field run.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "qor/engine/geometric.hpp"
#include "qor/engine/ott_antonsen.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// This is only a lower bound, so longer arrays pass. what names the required count in the message:
// with n = 2, need = 4 gives "knm must hold at least len(phases)**2 = 4 values, got 3".
void require_at_least(const ArrayIn<double>& a, std::size_t need, const char* name, const char* what) {
    if (a.size() < need)
        py::value_error(std::string(name) + " must hold at least " + what + " = " + std::to_string(need) +
                        " values, got " + std::to_string(a.size()));
}

// n is len(phases); _n is accepted for compatibility and not used. The run
// reads n frequencies, n*n couplings and, unless every lag is zero, n*n lags:
// shorter arrays are refused here so that nothing is read past their end.
std::vector<double> torus_run_fast(ArrayIn<double> phases, ArrayIn<double> omegas, ArrayIn<double> knm,
                                   ArrayIn<double> alpha, std::size_t _n, double zeta, double psi, double dt,
                                   std::uint64_t n_steps) {
    (void)_n;
    const std::size_t n = phases.size();
    // Empty phases skip every check, so the run then receives the other arrays at any length.
    if (n != 0) {
        require_at_least(omegas, n, "omegas", "len(phases)");
        const std::size_t nn = py::checked_mul(n, n, "len(phases)**2");
        require_at_least(knm, nn, "knm", "len(phases)**2");
        // The checks run in the order omegas, knm, alpha, so the first short array is the one
        // named in the error.
        if (!torus_lags_zero(alpha)) require_at_least(alpha, nn, "alpha", "len(phases)**2");
    }
    // dt, zeta, psi and n_steps are not checked; the engine's vector is returned as the new
    // phases.
    return torus_run(phases, omegas, knm, alpha, zeta, psi, dt, n_steps);
}

std::tuple<double, double, double, double> oa_run_fast(double z_re, double z_im, double omega_0, double delta,
                                                       double k_coupling, double dt, std::uint64_t n_steps) {
    // No validation is done: every value goes to oa_run as given.
    const OaState s = oa_run(z_re, z_im, omega_0, delta, k_coupling, dt, n_steps);
    // OaState's fields are returned in the docstring's order (z_re, z_im, R, psi).
    return {s.z_re, s.z_im, s.r, s.psi};
}

}  // namespace

// Registers two functions. torus_run_fast takes _n as a required argument even though the function
// ignores it.
void register_torus_oa(py::Module& m) {
    m.def<&torus_run_fast>(
        "torus_run_fast", {"phases", "omegas", "knm", "alpha", "_n", "zeta", "psi", "dt", "n_steps"},
        "Geometric run of the UPDE: each oscillator is the point (cos theta, sin theta) on the unit circle, and "
        "each of n_steps steps rotates it by the explicit-Euler increment dt*(omegas[i] + sum_j knm[i*n+j]*"
        "sin(theta_j - theta_i - alpha[i*n+j]) + zeta*sin(psi - theta_i)) and re-normalises it. n = len(phases); "
        "omegas holds n float64 values, knm and alpha are flat row-major n*n (alpha is not read when every entry "
        "is zero); _n is accepted and ignored. Returns the n final phases in [0, 2*pi) as a new float64 array "
        "(the input phases wrapped when n_steps = 0; empty for empty phases). Non-finite inputs propagate. Raises "
        "ValueError \"omegas must hold at least len(phases) = ... values, got ...\" and likewise for knm and "
        "alpha (len(phases)**2).");
    // All seven arguments are required; none has a default.
    m.def<&oa_run_fast>(
        "oa_run_fast", {"z_re", "z_im", "omega_0", "delta", "k_coupling", "dt", "n_steps"},
        "Ott-Antonsen mean-field run: n_steps classical RK4 steps of size dt of dz/dt = (k_coupling/2)*(1 - |z|^2)"
        "*z - (delta + i*omega_0)*z from z = z_re + i*z_im (a Lorentzian population of centre omega_0 and "
        "half-width delta; z turns clockwise for omega_0 > 0). Returns (z_re, z_im, R, psi) with R = |z| and "
        "psi = atan2(z_im, z_re) in (-pi, pi], not wrapped. No checks: non-finite inputs propagate.");
}

}  // namespace qor::bindings
