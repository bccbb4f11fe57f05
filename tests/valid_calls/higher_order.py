import numpy as np
import qor_kernel as qk

from valid_calls import Call

N = 4


def inertial_args():
    theta = np.linspace(0.0, 2.0, N)
    omega_dot = np.linspace(-0.1, 0.1, N)
    return (theta, omega_dot, np.full(N, 0.1), np.full(N * N, 0.5), np.ones(N), np.full(N, 0.2))


def upde_arrays():
    return np.linspace(0.0, 2.0, N), np.linspace(0.5, 1.0, N), np.full(N * N, 0.2), np.zeros(N * N)


def splitting_args():
    phases, omegas, knm, alpha = upde_arrays()
    return (phases, omegas, knm, alpha, 0.1, 0.0)


def hypergraph_args():
    phases, omegas, knm, alpha = upde_arrays()
    return (phases, omegas, [([0, 1, 2], 0.5), ([1, 3], 0.2)], knm, alpha, 0.1, 0.0)


def hypergraph_fast_args():
    phases, omegas, knm, alpha = upde_arrays()
    nodes = np.array([0, 1, 2, 1, 3], dtype=np.int64)
    offsets = np.array([0, 3], dtype=np.int64)
    return (phases, omegas, N, nodes, offsets, np.array([0.5, 0.2]), knm, alpha, 0.1, 0.0, 0.01, 3)


def simplicial_args():
    phases, omegas, knm, alpha = upde_arrays()
    return (phases, omegas, knm, alpha, 0.1, 0.0, 0.3)


CALLS = {
    "PyInertialStepper": lambda: Call(args=(N,), kwargs={"dt": 0.01}),
    "PyInertialStepper.step": lambda: Call(obj=qk.PyInertialStepper(N), args=inertial_args()),
    "inertial_step_fast": lambda: Call(args=inertial_args() + (N, 0.01)),
    "inertial_run_fast": lambda: Call(args=inertial_args() + (N, 0.01, 3)),
    "PySplittingStepper": lambda: Call(args=(N,), kwargs={"dt": 0.01}),
    "PySplittingStepper.step": lambda: Call(obj=qk.PySplittingStepper(N), args=splitting_args()),
    "PySplittingStepper.run": lambda: Call(obj=qk.PySplittingStepper(N), args=splitting_args() + (3,)),
    "PySplittingStepper.order_parameter": lambda: Call(obj=qk.PySplittingStepper(N)),
    "splitting_run_fast": lambda: Call(args=upde_arrays() + (N, 0.1, 0.0, 0.01, 3)),
    "PyHypergraphStepper": lambda: Call(args=(N,), kwargs={"dt": 0.01}),
    "PyHypergraphStepper.step": lambda: Call(obj=qk.PyHypergraphStepper(N), args=hypergraph_args()),
    "PyHypergraphStepper.run": lambda: Call(obj=qk.PyHypergraphStepper(N), args=hypergraph_args() + (3,)),
    "PyHypergraphStepper.order_parameter": lambda: Call(obj=qk.PyHypergraphStepper(N)),
    "hypergraph_run_fast": lambda: Call(args=hypergraph_fast_args()),
    "PySimplicialStepper": lambda: Call(args=(N,), kwargs={"dt": 0.01}),
    "PySimplicialStepper.step": lambda: Call(obj=qk.PySimplicialStepper(N), args=simplicial_args()),
    "PySimplicialStepper.run": lambda: Call(obj=qk.PySimplicialStepper(N), args=simplicial_args() + (3,)),
    "PySimplicialStepper.order_parameter": lambda: Call(obj=qk.PySimplicialStepper(N)),
    "simplicial_run_fast": lambda: Call(args=upde_arrays() + (N, 0.1, 0.0, 0.3, 0.01, 3)),
}
