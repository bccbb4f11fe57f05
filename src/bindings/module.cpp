// The extension module: multi-phase initialisation, then one registration
// call per subsystem. Nothing else runs at import.
#define QOR_IMPORT_NUMPY_API
#include "frame/frame.hpp"
#include "registry.hpp"

namespace {

// ---- version ------------------------------------------------------------------
// The one place the release number is written: pyproject.toml reads it from
// here (scikit-build-core's regex metadata provider), and the module exposes
// it as the dunder attribute __version__, which is not part of __all__.
constexpr const char* QOR_VERSION = "0.1.0";

int add_version(PyObject* module) { return PyModule_AddStringConstant(module, "__version__", QOR_VERSION); }
// -------------------------------------------------------------------------------

int exec_module(PyObject* module) {
    if (PyArray_ImportNumPyAPI() < 0) return -1;
    if (qor::py::init_internal_fault_type() < 0) return -1;
    qor::py::install_interrupt_check();
    try {
        qor::py::Module m(module);
        qor::bindings::register_sync(m);
        qor::bindings::register_spectral(m);
        qor::bindings::register_supervisor(m);
        qor::bindings::register_petri_net(m);
        qor::bindings::register_boundary_observer(m);
        qor::bindings::register_coherence_monitor(m);
        qor::bindings::register_action_projector(m);
        qor::bindings::register_active_inference(m);
        qor::bindings::register_upde(m);
        qor::bindings::register_oscillators(m);
        qor::bindings::register_costs(m);
        qor::bindings::register_identification(m);
        qor::bindings::register_metrics(m);
        qor::bindings::register_signal(m);
        qor::bindings::register_collective(m);
        qor::bindings::register_timeseries(m);
        qor::bindings::register_swarmalator(m);
        qor::bindings::register_delay(m);
        qor::bindings::register_torus_oa(m);
        qor::bindings::register_lif(m);
        qor::bindings::register_sparse_upde(m);
        qor::bindings::register_stuart_landau(m);
        qor::bindings::register_sheaf_upde(m);
        qor::bindings::register_inertial(m);
        qor::bindings::register_splitting(m);
        qor::bindings::register_hypergraph(m);
        qor::bindings::register_simplicial(m);
        qor::bindings::register_coupling(m);
        m.finish();
        if (add_version(module) < 0) return -1;
        return 0;
    } catch (...) {
        qor::py::translate_current_exception();
        return -1;
    }
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    // Classes and signatures are process-wide.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "qor_kernel",
    "Modelling, measuring and steering networks of coupled phase oscillators.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_qor_kernel(void) { return PyModuleDef_Init(&module_def); }
