// The integration settings as the stepper constructors take them: the method
// name through its Caster and the IntegrationConfig built from the
// constructor's arguments. Shared by every stepper bound on IntegrationConfig.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "frame/frame.hpp"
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

}  // namespace qor::bindings
