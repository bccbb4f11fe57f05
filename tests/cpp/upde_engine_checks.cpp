// Engine-level checks of the UPDE operations that the Python module does not
// reach directly: the CSR plasticity update (used by the sparse stepper), the
// preconditions of the dense update, the right-hand side against the plain
// sum and the Doppler term. Built and run by tests/test_upde_engine.py;
// prints one line per failure and "OK <count>" when everything holds.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "check.hpp"
#include "qor/engine/common.hpp"
#include "qor/engine/plasticity.hpp"
#include "qor/engine/upde.hpp"
#include "qor/engine/upde_schedules.hpp"
#include "qor/types/config.hpp"

namespace {

using checks::check;
using checks::kInf;
using checks::kNaN;

// A fixed seed gives the same phases and couplings on every run, so a tolerance failure is
// reproducible.
struct Rng {
    qor::Lcg lcg{12345};
    double uniform(double lo, double hi) { return lo + (hi - lo) * lcg.next_unit(); }
};

void config_checks() {
    qor::IntegrationConfig c;
    check(c.validate().ok(), "default config is valid");
    // Both fields are invalid at once, so the expected message shows that dt is checked before
    // n_substeps.
    c.dt = -0.5;
    c.n_substeps = 0;
    auto r = c.validate();
    check(!r.ok() && r.error().message == "dt must be positive finite, got -0.5" &&
              r.error().kind == qor::ErrorKind::InvalidConfig,
          "dt checked first");
    // Correcting dt alone lets the n_substeps failure surface; unlike the dt message, this one
    // carries no value.
    c.dt = 0.1;
    r = c.validate();
    check(!r.ok() && r.error().message == "n_substeps must be >= 1", "n_substeps second");
    c.n_substeps = 1;
    // atol above rtol is rejected only for RK45; the check after it shows RK4 accepting the same
    // tolerances.
    c.method = qor::IntegrationMethod::RK45;
    c.atol = 1e-3;
    c.rtol = 1e-6;
    r = c.validate();
    check(!r.ok() && r.error().message == "for RK45, rtol must be >= atol", "rk45 tolerance order");
    c.method = qor::IntegrationMethod::RK4;
    check(c.validate().ok(), "rk4 ignores the tolerance order");
    check(qor::parse_integration_method("rk45") == qor::IntegrationMethod::RK45, "parse rk45");
    check(!qor::parse_integration_method("Euler").has_value(), "parse is case-sensitive");
    // n = 0 fails with the InvalidDimension kind, whose display form puts "invalid dimension: "
    // before the message.
    auto s = qor::UPDEStepper::create(0, qor::IntegrationConfig{});
    check(!s.ok() && s.error().display() == "invalid dimension: n must be > 0", "n = 0");
}

// A 4-oscillator CSR network with two self-links, a negative link and an empty row.
struct Csr {
    // Row 0 holds entries 0..2 (columns 0, 1, 3: the self-link 0.7 and the negative -0.5 at index
    // 2). Row 1 is empty because row_ptr repeats 3. Row 2 holds entries 3..4, with the self-link
    // 0.3 at index 4, and row 3 holds entry 5.
    std::size_t n = 4;
    std::vector<std::size_t> row_ptr{0, 3, 3, 5, 6};
    std::vector<std::size_t> cols{0, 1, 3, 1, 2, 0};
    std::vector<double> values{0.7, 0.2, -0.5, 0.4, 0.3, 0.01};
};

void sparse_update_checks() {
    const std::vector<double> theta{0.3, 1.9, 2.5, 4.0};
    std::vector<double> s(4), c(4);
    for (int i = 0; i < 4; ++i) {
        s[i] = std::sin(theta[i]);
        c[i] = std::cos(theta[i]);
    }
    const double lr = 0.8, decay = 0.5, mod = 1.5, dt = 0.1;

    // Agreement with the dense update on the stored links.
    Csr g;
    // Scatters the stored links into a dense 4x4 matrix, with every unstored entry 0, so the
    // comparison afterwards visits only stored positions.
    std::vector<double> dense(16, 0.0);
    for (std::size_t row = 0; row < g.n; ++row)
        for (std::size_t e = g.row_ptr[row]; e < g.row_ptr[row + 1]; ++e) dense[row * g.n + g.cols[e]] = g.values[e];
    qor::PlasticityModel::update(s, c, dense, lr, decay, mod, dt);
    qor::PlasticityModel::update_sparse(s, c, g.row_ptr, lr, decay, mod, dt, g.cols, g.values);
    bool same = true;
    for (std::size_t row = 0; row < g.n; ++row)
        for (std::size_t e = g.row_ptr[row]; e < g.row_ptr[row + 1]; ++e)
            same = same && std::fabs(g.values[e] - dense[row * g.n + g.cols[e]]) <= 1e-15;
    check(same, "sparse update equals the dense update on stored links");
    check(g.values[0] == 0.0, "stored self-link becomes 0");
    check(g.values.size() == 6 && g.values[2] >= 0.0, "pattern kept, values clamped at 0");
    // Link (0, 1) at index 1 is the decayed old value plus mod·lr·cos(theta1 − theta0)·dt (the
    // sine-cosine sum is that cosine), clamped below at 0.
    const double expected01 = std::max(0.0, 0.2 * std::exp(-decay * dt) + ((mod * lr) * (s[1] * s[0] + c[1] * c[0])) * dt);
    check(std::fabs(g.values[1] - expected01) <= 1e-16, "formula of one link");

    // A link driven to 0 stays stored with value 0.
    Csr z;
    // The phases are 0, 0, pi, pi. With no decay and unit rates, links between aligned oscillators
    // gain 1 in the step and the others lose 1.
    std::vector<double> anti_s{0.0, 0.0, 0.0, 0.0}, anti_c{1.0, 1.0, -1.0, -1.0};
    qor::PlasticityModel::update_sparse(anti_s, anti_c, z.row_ptr, 1.0, 0.0, 1.0, 1.0, z.cols, z.values);
    // Index 1 grows to 0.2 + 1 = 1.2, index 2 falls to -0.5 - 1 and clamps to 0, and index 4 is
    // row 2's self-link; all six entries stay stored.
    check(z.values[1] == 1.2 && z.values[2] == 0.0 && z.values[4] == 0.0 && z.values.size() == 6,
          "anti-aligned links clamp to a stored 0");

    // Every violated precondition leaves the values untouched.
    struct Case {
        const char* name;
        void (*mutate)(Csr&, std::vector<double>&, std::vector<double>&, double&, double&);
    };
    // Each case breaks one input of an otherwise valid call. The captureless generic lambdas
    // convert to Case's function-pointer type, which fixes their auto parameters.
    const Case cases[] = {
        {"decreasing row_ptr", [](Csr& x, auto&, auto&, double&, double&) { x.row_ptr = {0, 3, 2, 5, 6}; }},
        {"row_ptr not starting at 0", [](Csr& x, auto&, auto&, double&, double&) { x.row_ptr[0] = 1; }},
        {"row_ptr not ending at nnz", [](Csr& x, auto&, auto&, double&, double&) { x.row_ptr[4] = 5; }},
        {"row_ptr too short", [](Csr& x, auto&, auto&, double&, double&) { x.row_ptr.pop_back(); }},
        {"column out of range", [](Csr& x, auto&, auto&, double&, double&) { x.cols[3] = 4; }},
        {"columns and values differ", [](Csr& x, auto&, auto&, double&, double&) { x.cols.push_back(0); }},
        {"sin and cos differ", [](Csr&, auto& ss, auto&, double&, double&) { ss.push_back(0.0); }},
        {"NaN dt", [](Csr&, auto&, auto&, double& d, double&) { d = kNaN; }},
        {"negative dt", [](Csr&, auto&, auto&, double& d, double&) { d = -1e-9; }},
        {"NaN modulator", [](Csr&, auto&, auto&, double&, double& m) { m = kNaN; }},
        {"infinite cosine", [](Csr&, auto&, auto& cc, double&, double&) { cc[2] = kInf; }},
        {"NaN value", [](Csr& x, auto&, auto&, double&, double&) { x.values[5] = kNaN; }},
    };
    // A fresh network and fresh copies for each case, so one mutation cannot leak into the next.
    for (const Case& k : cases) {
        Csr x;
        std::vector<double> ss = s, cc = c;
        double d = dt, m = mod;
        k.mutate(x, ss, cc, d, m);
        const std::vector<double> before = x.values;
        qor::PlasticityModel::update_sparse(ss, cc, x.row_ptr, lr, decay, m, d, x.cols, x.values);
        bool untouched = x.values.size() == before.size();
        // NaN never equals itself, so a NaN entry counts as untouched when it is still NaN;
        // otherwise the "NaN value" case could never pass.
        for (std::size_t e = 0; untouched && e < before.size(); ++e)
            untouched = std::isnan(before[e]) ? std::isnan(x.values[e]) : x.values[e] == before[e];
        check(untouched, std::string("sparse update skipped: ") + k.name);
    }

    // dt = 0 is allowed: no decay and no learning, only the clamps.
    Csr zero_dt;
    // With dt = 0, exp(0) = 1 and the learning term is multiplied by 0. Only the self-links 0.7
    // and 0.3 and the negative -0.5 change, each to 0.
    qor::PlasticityModel::update_sparse(s, c, zero_dt.row_ptr, lr, decay, mod, 0.0, zero_dt.cols, zero_dt.values);
    check(zero_dt.values == std::vector<double>{0.0, 0.2, 0.0, 0.4, 0.0, 0.01}, "dt = 0 only clamps");

    // An empty network and a row-less one are fine.
    std::vector<std::size_t> rp0{0};
    // row_ptr {0} describes zero rows and no stored links, matching the empty sine and cosine
    // inputs.
    std::vector<std::size_t> none;
    std::vector<double> nv;
    qor::PlasticityModel::update_sparse({}, {}, rp0, lr, decay, mod, dt, none, nv);
    check(nv.empty(), "empty network");
}

void dense_update_checks() {
    // Phases 0 and pi/2 with a 2x2 coupling matrix.
    std::vector<double> s{0.0, 1.0}, c{1.0, 0.0};
    std::vector<double> k{0.5, 0.2, 0.3, 0.5};
    // With lr 0 and decay 0 nothing learns or decays, so only the diagonal is cleared, and the
    // call returns true for a finite result.
    check(qor::PlasticityModel::update(s, c, k, 0.0, 0.0, 1.0, 0.1), "finite result reported");
    check(k == std::vector<double>{0.0, 0.2, 0.3, 0.0}, "diagonal cleared");
    // A NaN coupling makes the call return false before any write: the diagonal 0.5 stays, unlike
    // in the finite case above.
    std::vector<double> bad{0.5, kNaN, 0.3, 0.5};
    check(!qor::PlasticityModel::update(s, c, bad, 1.0, 0.0, 1.0, 0.1) && bad[0] == 0.5,
          "non-finite coupling skips the update");
    std::vector<double> short_k{0.5, 0.2, 0.3};
    qor::PlasticityModel::update(s, c, short_k, 1.0, 0.0, 1.0, 0.1);
    check(short_k == std::vector<double>{0.5, 0.2, 0.3}, "wrong size skips the update");
    std::vector<double> k2{0.5, 0.2, 0.3, 0.5};
    std::vector<double> nan_s{kNaN, 0.0};
    qor::PlasticityModel::update(nan_s, c, k2, 1.0, 0.0, 1.0, 0.1);
    check(k2 == std::vector<double>{0.5, 0.2, 0.3, 0.5}, "NaN sine skips the update");
    // mod·lr = 1e200·1e200 overflows to infinity. Unlike the skipped cases, the update is written
    // and leaves k3[1] infinite, and the false return reports it.
    std::vector<double> aligned_s{0.0, 0.0}, aligned_c{1.0, 1.0};
    std::vector<double> k3{0.0, 1.0, 1.0, 0.0};
    check(!qor::PlasticityModel::update(aligned_s, aligned_c, k3, 1e200, 0.0, 1e200, 1.0) && std::isinf(k3[1]),
          "overflowing learning term reported as non-finite");
}

double wrap(double x) { return qor::wrap_phase(x); }

// One Euler step of the stepper is theta + dt f(theta) wrapped, with f its
// own evaluation of the right-hand side; checked against the equation summed
// naively, for both layouts of the coupling tables (n < 256 and n >= 256)
// with and without lags.
void derivative_checks() {
    Rng rng;
    // 255 and 300 fall on either side of the 256 boundary between the two table layouts.
    for (std::size_t n : {10u, 255u, 300u}) {
        for (bool lags : {false, true}) {
            // Lags stay 0 unless enabled, so the reference term sin(θj − θi − a) reduces to sin(θj
            // − θi).
            std::vector<double> th(n), w(n), k(n * n), a(n * n, 0.0);
            for (auto& x : th) x = rng.uniform(0.0, qor::TWO_PI);
            for (auto& x : w) x = rng.uniform(-1.0, 1.0);
            // Couplings of at most 3/n bound each row's coupling sum by 3 as n grows.
            for (auto& x : k) x = rng.uniform(0.0, 3.0 / static_cast<double>(n));
            if (lags)
                for (auto& x : a) x = rng.uniform(-0.7, 0.7);
            const std::string label = ", n = " + std::to_string(n) + (lags ? " lags" : "");
            qor::IntegrationConfig cfg;
            cfg.dt = 0.05;
            auto st = qor::UPDEStepper::create(n, cfg);
            std::vector<double> phases = th;
            // The two scalars enter the reference as 0.4·sin(1.1 − θi). phases is stepped in
            // place, while th keeps the starting state.
            auto r = st->step(phases, w, k, 0.4, 1.1, a);
            check(r.ok(), "step" + label);
            // The buffers describe the state the derivative was evaluated at.
            bool buffers = true;
            // Compared with th, the phases before the step, not with the stepped values.
            for (std::size_t i = 0; i < n; ++i)
                buffers = buffers && std::fabs(st->sin_buffer()[i] - std::sin(th[i])) < 1e-15 &&
                          std::fabs(st->cos_buffer()[i] - std::cos(th[i])) < 1e-15;
            check(buffers, "sine and cosine buffers" + label);
            double worst = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                double sum = 0.0;
                for (std::size_t j = 0; j < n; ++j) sum += k[i * n + j] * std::sin(th[j] - th[i] - a[i * n + j]);
                const double ref = w[i] + sum + 0.4 * std::sin(1.1 - th[i]);
                // Phases are compared on the circle: a result just below 2pi and a reference just
                // above 0 differ by nearly 2pi, and min(e, 2pi - e) turns that into their small
                // true distance.
                const double e = std::fabs(phases[i] - wrap(th[i] + 0.05 * ref));
                worst = std::max(worst, std::min(e, qor::TWO_PI - e));
            }
            check(worst < 1e-13, "Euler step equals theta + dt f with f the naive sum" + label);
        }
    }
}

void doppler_checks() {
    std::vector<double> v{1.0, 0.0}, k{9.0, 2.0, 3.0, 9.0}, out(2);
    check(qor::compute_doppler_term(v, k, 1.0, 1.0, out).ok(), "doppler ok");
    check(std::fabs(out[0] - 0.5) < 1e-15 && std::fabs(out[1] + 1.0) < 1e-15, "doppler values");
    // Size failures carry the InvalidDimension kind; the coupling-size check below compares only
    // the message, without the prefix.
    std::vector<double> out_short(1);
    auto r = qor::compute_doppler_term(v, k, 1.0, 1.0, out_short);
    check(!r.ok() && r.error().display() == "invalid dimension: malformed Doppler inputs", "doppler output size");
    std::vector<double> k_short{1.0, 2.0, 3.0};
    r = qor::compute_doppler_term(v, k_short, 1.0, 1.0, out);
    check(!r.ok() && r.error().message == "malformed Doppler inputs", "doppler coupling size");
    // Non-finite velocities are reported with a different kind, IntegrationDiverged, and its own
    // prefix.
    std::vector<double> v_nan{kNaN, 0.0};
    r = qor::compute_doppler_term(v_nan, k, 1.0, 1.0, out);
    check(!r.ok() && r.error().display() == "integration diverged: Doppler velocities/knm contain NaN/Inf",
          "doppler non-finite");
    // Off-diagonal entries are 0 and -0.0, so both rows come out as exactly 0 despite 5 on the
    // diagonal.
    std::vector<double> self_only{5.0, 0.0, -0.0, 5.0};
    check(qor::compute_doppler_term(v, self_only, 1.0, 1.0, out).ok() && out[0] == 0.0 && out[1] == 0.0,
          "rows without off-diagonal coupling get 0");
}

}  // namespace

// The groups share the harness counters; finish turns their failures into the exit status.
int main() {
    config_checks();
    sparse_update_checks();
    dense_update_checks();
    derivative_checks();
    doppler_checks();
    return checks::finish();
}
