import numpy as np
import qor_kernel as qk

from valid_calls import Call

N = 4
D = 2


def sparse_args():
    row_ptr = np.array([0, 2, 3, 3, 5], dtype=np.uintp)
    col_indices = np.array([1, 2, 0, 1, 3], dtype=np.uintp)
    return (np.linspace(0.0, 2.0, N), np.linspace(0.5, 1.0, N), row_ptr, col_indices, np.full(5, 0.3), 0.1, 0.0,
            np.zeros(5))


def stuart_landau_args():
    state = np.concatenate([np.linspace(0.0, 2.0, N), np.full(N, 0.5)])
    return (state, np.linspace(0.5, 1.0, N), np.ones(N), np.full(N * N, 0.2), np.full(N * N, 0.1), 0.1, 0.0,
            np.zeros(N * N), 0.5)


def sheaf_args():
    return (np.linspace(0.0, 2.0, N * D), np.linspace(0.5, 1.0, N * D), np.full(N * N * D * D, 0.1), 0.1,
            np.zeros(D))


CALLS = {
    "PySparseUPDEStepper": lambda: Call(args=(N,), kwargs={"dt": 0.01, "method": "rk45"}),
    "PySparseUPDEStepper.step": lambda: Call(obj=qk.PySparseUPDEStepper(N, method="rk4"), args=sparse_args()),
    "PySparseUPDEStepper.run": lambda: Call(obj=qk.PySparseUPDEStepper(N), args=sparse_args() + (3,)),
    "PySparseUPDEStepper.set_plasticity": lambda: Call(obj=qk.PySparseUPDEStepper(N), args=(0.01, 0.0, 1.0)),
    "PySparseUPDEStepper.disable_plasticity": lambda: Call(obj=qk.PySparseUPDEStepper(N)),
    "PySparseUPDEStepper.order_parameter": lambda: Call(obj=qk.PySparseUPDEStepper(N)),
    "PyStuartLandauStepper": lambda: Call(args=(N,), kwargs={"dt": 0.01, "method": "rk45"}),
    "PyStuartLandauStepper.step": lambda: Call(obj=qk.PyStuartLandauStepper(N, method="rk4"),
                                               args=stuart_landau_args()),
    "PyStuartLandauStepper.run": lambda: Call(obj=qk.PyStuartLandauStepper(N), args=stuart_landau_args() + (3,)),
    "PySheafUPDEStepper": lambda: Call(args=(N, D), kwargs={"dt": 0.01, "method": "rk45"}),
    "PySheafUPDEStepper.step": lambda: Call(obj=qk.PySheafUPDEStepper(N, D, method="rk45"), args=sheaf_args()),
    "PySheafUPDEStepper.run": lambda: Call(obj=qk.PySheafUPDEStepper(N, D), args=sheaf_args() + (3,)),
}
