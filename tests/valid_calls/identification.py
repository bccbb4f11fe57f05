import numpy as np

from valid_calls import Call

CALLS = {
    "koopman_edmd_solve_fast": lambda: Call(
        args=(np.arange(6.0), np.arange(3.0), np.arange(6.0) + 1.0, np.arange(3.0), 3, 2, 1, 1, 0.1)
    ),
    "pid_decomposition_fast": lambda: Call(
        args=(np.linspace(0.0, 6.0, 12), 4, 3, np.array([0, 1], np.int64), np.array([2], np.int64)),
        kwargs={"n_bins": 8},
    ),
    "sindy_fit_fast": lambda: Call(args=(np.linspace(0.0, 1.0, 12), 3, 4, 0.1, 0.05, 10)),
}
