import numpy as np
import qor_kernel as qk

from valid_calls import Call

N = 4
DIM = 2


def swarm_args():
    pos = np.linspace(-1.0, 1.0, N * DIM)
    phases = np.linspace(0.0, 2.0, N)
    return pos, phases, np.full(N, 0.5)


CALLS = {
    "PySwarmalatorStepper": lambda: Call(args=(N, DIM), kwargs={"dt": 0.01}),
    "PySwarmalatorStepper.step": lambda: Call(
        obj=qk.PySwarmalatorStepper(N, DIM), args=(*swarm_args(), 1.0, 1.0, 0.5, 0.5)
    ),
    "PySwarmalatorStepper.order_parameter": lambda: Call(obj=qk.PySwarmalatorStepper(N, DIM)),
    "swarmalator_run_fast": lambda: Call(args=(*swarm_args(), N, DIM, 0.01, 1.0, 1.0, 0.5, 0.5, 3)),
    "delayed_kuramoto_run_fast": lambda: Call(
        args=(np.linspace(0.0, 2.0, N), np.full(N, 0.5), np.full(N * N, 0.2), np.zeros(N * N), N, 0.1, 0.0, 0.01, 2, 5)
    ),
    "torus_run_fast": lambda: Call(
        args=(np.linspace(0.0, 2.0, N), np.full(N, 0.5), np.full(N * N, 0.2), np.zeros(N * N), N, 0.1, 0.0, 0.01, 5)
    ),
    "oa_run_fast": lambda: Call(args=(0.1, 0.0, 0.0, 0.5, 2.0, 0.01, 10)),
    "PyLIFEnsemble": lambda: Call(args=(2, 3), kwargs={"noise_std": 0.0}),
    "PyLIFEnsemble.step": lambda: Call(obj=qk.PyLIFEnsemble(2, 3), args=(np.array([0.5, 0.2]), 3)),
    "PyLIFEnsemble.reset": lambda: Call(obj=qk.PyLIFEnsemble(2, 3)),
    "PyLIFEnsemble.get_neuron_states": lambda: Call(obj=qk.PyLIFEnsemble(2, 3)),
    "PyLIFEnsemble.voltages": lambda: Call(obj=qk.PyLIFEnsemble(2, 3)),
    "PyLIFEnsemble.spike_counts": lambda: Call(obj=qk.PyLIFEnsemble(2, 3)),
}
