// The active inference agent class.
#include <cstdint>
#include <optional>
#include <tuple>

#include "frame/frame.hpp"
#include "qor/supervisor/active_inference.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

// Construction goes through ActiveInferenceAgent::create, which returns a Result rather than an
// agent. The Result is handed to the binding frame unchanged, so a rejected combination of
// n_hidden, target_r and lr never yields a partly built object.
Result<ActiveInferenceAgent> make_agent(std::uint64_t n_hidden, double target_r, double lr) {
    return ActiveInferenceAgent::create(n_hidden, target_r, lr);
}

// Only one input path is used per call. When phases is given, r_obs and psi_obs are ignored
// completely. dt is accepted for the interface and never read.
std::tuple<double, double> agent_control(ActiveInferenceAgent& self, std::optional<py::ArrayCopy<double>> phases,
                                         std::optional<double> r_obs, std::optional<double> psi_obs, double /*dt*/) {
    // An empty phases array still selects the phase path, because the test is whether the optional
    // holds a value, not its length.
    const auto [strength, phase] = phases ? self.control(phases->values) : self.control_from_summary(r_obs, psi_obs);
    return {strength, phase};
}

double agent_get_target_r(const ActiveInferenceAgent& self) { return self.target_r(); }
void agent_set_target_r(ActiveInferenceAgent& self, double target_r) { self.set_target_r(target_r); }

// ---- pickling ------------------------------------------------------------

void save_state(const ActiveInferenceAgent& self, py::StateWriter& w) {
    // The write order n_hidden, target_r, lr is the order load_state reads them back in. Changing
    // one side alone breaks every existing pickle.
    w.u64(self.n_hidden());
    w.f64(self.target_r());
    w.f64(self.lr());
}

// target_r takes any float once the agent exists (as by assignment).
ActiveInferenceAgent load_state(py::StateReader& r) {
    const std::uint64_t n_hidden = r.u64("n_hidden");
    const double target_r = r.f64("target_r");
    const double lr = r.f64("lr");
    // n_hidden and lr go back through create, so unwrap raises on a state that create refuses.
    // target_r is set afterwards through the setter, so a value stored by assignment, which create
    // might not accept, survives the round trip.
    ActiveInferenceAgent agent = py::unwrap(ActiveInferenceAgent::create(n_hidden, 0.5, lr));
    agent.set_target_r(target_r);
    return agent;
}

}  // namespace

void register_active_inference(py::Module& m) {
    using py::arg;
    auto c = m.cls<ActiveInferenceAgent>(
        "PyActiveInferenceAgent",
        "Controller for a target order parameter: answers each observation with a drive strength in [0, 5] "
        "and a drive phase.");
    // The defaults 4, 0.5 and 1.0 apply only to the constructor. load_state always passes every
    // value explicitly.
    c.constructor<&make_agent>({arg("n_hidden", 4), arg("target_r", 0.5), arg("lr", 1.0)});
    c.method<&agent_control>(
        "control", {arg("phases", py::none), arg("r_obs", py::none), arg("psi_obs", py::none), arg("dt", 0.0)},
        "Returns (strength, phase). With phases: e = target_r - R, strength clamp(10*e, 0, 5), phase psi "
        "at or above target and psi + pi (wrapped) below; (0.0, 0.0) for empty or non-finite phases. "
        "Without phases, from r_obs (default target_r) and psi_obs (default 0.0): d = r_obs - target_r, "
        "strength clamp(10*lr*|d|, 0, 5), phase psi_obs + pi (wrapped) above target, psi_obs as given "
        "otherwise. dt is accepted and not used.");
    // The setter forwards straight to set_target_r with no check of its own.
    c.property<&agent_get_target_r, &agent_set_target_r>("target_r",
                                                         "Desired order parameter; assignment stores any float.");
    c.pickle<&save_state, &load_state>();
    c.finish();
}

}  // namespace qor::bindings
