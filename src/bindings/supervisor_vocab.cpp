/*
 * Builds the boundary state and layer snapshot that supervisor bindings construct from Python call
 * arguments; the snapshot work is left to UPDEState::from_layer_rs.
 */
#include "supervisor_vocab.hpp"

namespace qor::bindings {

BoundaryState make_boundary_state(std::vector<std::string> hard) {
    BoundaryState b;
    // The copy must come before the move below, or violations would read an already moved-from
    // vector.
    b.violations = hard;
    b.hard_violations = std::move(hard);
    return b;
}

UPDEState make_upde_state(std::span<const double> layer_rs, std::span<const double> psi_values,
                          std::span<const double> cross_layer_alignment) {
    return UPDEState::from_layer_rs(layer_rs, psi_values, cross_layer_alignment);
}

}  // namespace qor::bindings
