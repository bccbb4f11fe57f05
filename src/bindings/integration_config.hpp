// The integration settings as the stepper constructors take them: the method
// name through its Caster and the IntegrationConfig built from the
// constructor's arguments. Shared by every stepper bound on IntegrationConfig.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "qor/engine/common.hpp"
#include "qor/engine/plasticity.hpp"
#include "qor/types/config.hpp"

namespace qor::py {

// "euler", "rk4", "rk45", exact and case-sensitive.
template <>
struct EnumNames<IntegrationMethod> {
    static constexpr std::string_view kind = "method";
    static std::optional<IntegrationMethod> parse(std::string_view text) { return parse_integration_method(text); }
};

}  // namespace qor::py

namespace qor::bindings {

inline IntegrationConfig integration_config(double dt, IntegrationMethod method, std::uint32_t n_substeps,
                                            double atol, double rtol) {
    IntegrationConfig config;
    config.dt = dt;
    config.method = method;
    config.n_substeps = n_substeps;
    config.atol = atol;
    config.rtol = rtol;
    return config;
}

// ---- pickled state of the steppers built on IntegrationConfig ----------

inline const char* integration_method_name(IntegrationMethod method) {
    switch (method) {
        case IntegrationMethod::RK4: return "rk4";
        case IntegrationMethod::RK45: return "rk45";
        case IntegrationMethod::Euler: break;
    }
    return "euler";
}

inline void save_integration(py::StateWriter& w, const IntegrationConfig& config) {
    w.f64(config.dt);
    w.text(integration_method_name(config.method));
    w.u64(config.n_substeps);
    w.f64(config.atol);
    w.f64(config.rtol);
}

// The configuration is validated again by the stepper's create().
inline IntegrationConfig load_integration(py::StateReader& r) {
    IntegrationConfig config;
    config.dt = r.f64("dt");
    const std::string method = r.text("method");
    const std::optional<IntegrationMethod> parsed = parse_integration_method(method);
    if (!parsed) r.invalid("unknown method '" + method + "'");
    config.method = *parsed;
    const unsigned long long n_substeps = r.u64("n_substeps");
    if (n_substeps > 0xffffffffULL) r.invalid("n_substeps is out of range");
    config.n_substeps = static_cast<std::uint32_t>(n_substeps);
    config.atol = r.f64("atol");
    config.rtol = r.f64("rtol");
    return config;
}

// The adaptive step proposal: positive, finite and at most the ten steps
// of dt an accepted step can grow it to.
inline double load_last_dt(py::StateReader& r, const IntegrationConfig& config) {
    const double last_dt = r.f64("last_dt");
    if (!(last_dt > 0.0 && last_dt <= 10.0 * config.dt)) r.invalid("last_dt must be in (0, 10 * dt]");
    return last_dt;
}

inline void save_plasticity(py::StateWriter& w, const PlasticitySettings& p) {
    w.flag(p.enabled);
    w.f64(p.lr);
    w.f64(p.decay);
    w.f64(p.modulator);
}

inline PlasticitySettings load_plasticity(py::StateReader& r) {
    const bool enabled = r.flag("plasticity_enabled");
    const double lr = r.f64("lr");
    const double decay = r.f64("decay");
    const double modulator = r.f64("modulator");
    PlasticitySettings p;
    if (!p.set(lr, decay, modulator).ok()) r.invalid("lr and decay must be finite and non-negative");
    p.enabled = enabled;
    return p;
}

// A count; the sizes of the arrays read after it are checked against it.
inline std::size_t load_size(py::StateReader& r, const char* item) {
    const unsigned long long v = r.u64(item);
    if (v > (1ULL << 32)) r.invalid(std::string(item) + " is out of range");
    return static_cast<std::size_t>(v);
}

// Sines or cosines of n phases: finite and within [-1, 1].
inline std::vector<double> load_unit_values(py::StateReader& r, const char* item, std::size_t n) {
    std::vector<double> v = r.f64s(item, n);
    for (double x : v)
        if (!(x >= -1.0 && x <= 1.0)) r.invalid(std::string(item) + " must hold values in [-1, 1]");
    return v;
}

// The same for the tables of the steppers whose unchecked runs let
// non-finite phases through: their sines and cosines are then NaN, which a
// round trip keeps.
inline std::vector<double> load_table_values(py::StateReader& r, const char* item, std::size_t n) {
    std::vector<double> v = r.f64s(item, n);
    for (double x : v)
        if (!(x >= -1.0 && x <= 1.0) && !std::isnan(x)) r.invalid(std::string(item) + " must hold values in [-1, 1] or NaN");
    return v;
}

// ---- steppers configured by n and dt alone ----------------------------------
// The splitting, hypergraph and simplicial steppers carry only the sines and
// cosines their order_parameter reads from one call to the next; the rest of
// their buffers is scratch rewritten by every call.

template <class Stepper>
void table_stepper_save_state(const Stepper& s, py::StateWriter& w) {
    w.u64(s.n());
    w.f64(s.dt());
    w.f64s(s.sin_buffer());
    w.f64s(s.cos_buffer());
}

template <class Stepper>
Stepper table_stepper_load_state(py::StateReader& r) {
    const std::size_t n = load_size(r, "n");
    IntegrationConfig config;  // only dt is used
    config.dt = r.f64("dt");
    // The tables' lengths are checked before the stepper allocates n of anything.
    const std::vector<double> sin = load_table_values(r, "sin", n);
    const std::vector<double> cos = load_table_values(r, "cos", n);
    Stepper s = py::unwrap(Stepper::create(n, config));
    s.restore_tables(sin, cos);
    return s;
}

// ---- members shared by the steppers with plasticity ------------------------
// The dense and sparse UPDE steppers expose the same plasticity switch,
// read-outs and state; these serve both classes' registrations.

template <class Stepper>
Status stepper_set_plasticity(Stepper& s, double lr, double decay, double modulator) {
    return s.set_plasticity(lr, decay, modulator);
}

template <class Stepper>
void stepper_disable_plasticity(Stepper& s) { s.disable_plasticity(); }

template <class Stepper>
std::tuple<double, double> stepper_order_parameter(const Stepper& s) {
    const OrderParameter op = s.order_parameter();
    return {op.r, op.psi};
}

template <class Stepper>
std::uint64_t stepper_get_n(const Stepper& s) { return s.n(); }
template <class Stepper>
double stepper_get_last_dt(const Stepper& s) { return s.last_dt(); }

// ---- pickling ------------------------------------------------------------

template <class Stepper>
void stepper_save_state(const Stepper& s, py::StateWriter& w) {
    w.u64(s.n());
    save_integration(w, s.config());
    w.f64(s.last_dt());
    save_plasticity(w, s.plasticity());
    w.f64s(s.sin_buffer());
    w.f64s(s.cos_buffer());
}

template <class Stepper>
Stepper stepper_load_state(py::StateReader& r) {
    const std::size_t n = load_size(r, "n");
    const IntegrationConfig config = load_integration(r);
    const double last_dt = load_last_dt(r, config);
    const PlasticitySettings p = load_plasticity(r);
    // The buffers' lengths are checked before the stepper allocates n of anything.
    const std::vector<double> sin = load_unit_values(r, "sin", n);
    const std::vector<double> cos = load_unit_values(r, "cos", n);
    Stepper s = py::unwrap(Stepper::create(n, config));
    py::unwrap(s.set_plasticity(p.lr, p.decay, p.modulator));
    if (!p.enabled) s.disable_plasticity();
    s.restore_run_state(last_dt, sin, cos);
    return s;
}

}  // namespace qor::bindings
