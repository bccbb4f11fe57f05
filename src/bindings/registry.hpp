// One registration function per subsystem, each defined in its bind_*.cpp
// and called in this order by module.cpp.
#pragma once

#include "frame/module.hpp"

namespace qor::bindings {

void register_sync(py::Module& m);  // order parameter, PLV, phase distances
void register_spectral(py::Module& m);  // Fiedler value and vector, spectral gap
void register_supervisor(py::Module& m);  // regime manager, supervisor policy, rule engine
void register_petri_net(py::Module& m);  // Petri net
void register_boundary_observer(py::Module& m);  // boundary observer
void register_coherence_monitor(py::Module& m);  // coherence monitor
void register_action_projector(py::Module& m);  // action projector
void register_active_inference(py::Module& m);  // active inference agent
void register_upde(py::Module& m);  // dense UPDE stepper
void register_oscillators(py::Module& m);  // analytic, event and symbolic phases, phase quality
void register_costs(py::Module& m);  // cost functionals, thermodynamic helpers, sleep and twin adapters
void register_identification(py::Module& m);  // phase-SINDy, Koopman EDMD, partial information decomposition
void register_metrics(py::Module& m);  // chimeras, ITPC, PAC, phase panels, winding numbers, entropies
void register_signal(py::Module& m);  // Poincare sections, frequencies, analytic phases, envelopes, ordinal patterns
void register_collective(py::Module& m);  // synchronisation scans, basin stability, Lyapunov spectra, estimates
void register_timeseries(py::Module& m);  // recurrence, transfer entropy, embedding, correlation integral
void register_swarmalator(py::Module& m);  // swarmalator stepper and run
void register_delay(py::Module& m);  // delayed Kuramoto run
void register_torus_oa(py::Module& m);  // torus run, Ott-Antonsen run
void register_lif(py::Module& m);  // LIF ensemble
void register_sparse_upde(py::Module& m);  // sparse UPDE stepper
void register_stuart_landau(py::Module& m);  // Stuart-Landau stepper
void register_sheaf_upde(py::Module& m);  // sheaf UPDE stepper
void register_inertial(py::Module& m);  // inertial (second-order) stepper
void register_splitting(py::Module& m);  // splitting stepper
void register_hypergraph(py::Module& m);  // hypergraph stepper
void register_simplicial(py::Module& m);  // simplicial stepper

}  // namespace qor::bindings
