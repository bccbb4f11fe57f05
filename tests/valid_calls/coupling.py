import numpy as np

import qor_kernel as qk
from valid_calls import Call

_I64 = np.int64

CALLS = {
    "attnres_modulate_fast": lambda: Call(
        args=(np.ones(4), np.zeros(2), np.ones(4), np.ones(4), np.ones(4), np.ones(4), 2, 1, -1, 1.0, 0.5)
    ),
    "spatial_modulate_fast": lambda: Call(args=([0.0, 1.0, 1.0, 0.0], [0.0, 1.0], 2, 1, 1.0, 0, 1.0, 1.0, 1.0)),
    "PyCouplingBuilder": lambda: Call(),
    "PyCouplingBuilder.build": lambda: Call(obj=qk.PyCouplingBuilder(), args=(3, 1.0, 0.5)),
    "PyCouplingBuilder.project": lambda: Call(args=([0.0, 1.0, 1.0, 0.0], 2)),
    "reduce_coupling_fast": lambda: Call(args=(np.ones(4), 0.5)),
    "prior_distance_decay_fast": lambda: Call(args=(3, 1.0, 0.5)),
    "prior_log_probability_fast": lambda: Call(args=(1.0, 0.5, 1.0, 0.2, 0.5, 0.1)),
    "load_hcp_connectome_fast": lambda: Call(args=(6, 42)),
    "hodge_decomposition_fast": lambda: Call(
        args=(np.ones(9), np.array([0.0, 1.0, 2.5]), 3, np.array([0, 1, 1, 2, 0, 2], dtype=_I64), 3,
              np.array([0, 1, 2], dtype=_I64), 1)
    ),
    "estimate_coupling_fast": lambda: Call(args=(np.linspace(0.0, 1.0, 10), np.zeros(2), 2, 5, 0.1)),
    "compute_ei_balance_fast": lambda: Call(
        args=(np.ones(4), 2, np.array([0], dtype=_I64), np.array([1], dtype=_I64))
    ),
    "adjust_ei_ratio_fast": lambda: Call(
        args=(np.ones(4), 2, np.array([0], dtype=_I64), np.array([1], dtype=_I64)), kwargs={"target_ratio": 1.0}
    ),
    "PyImprintModel": lambda: Call(args=(2, 0.1, 1.0)),
    "PyImprintModel.update": lambda: Call(obj=qk.PyImprintModel(2, 0.1, 1.0), args=([1.0, 0.5], 0.1)),
    "PyImprintModel.modulate_coupling": lambda: Call(obj=qk.PyImprintModel(2, 0.1, 1.0), args=([0.0, 1.0, 1.0, 0.0],)),
    "PyImprintModel.modulate_lag": lambda: Call(obj=qk.PyImprintModel(2, 0.1, 1.0), args=([0.0, 1.0, -1.0, 0.0],)),
    "PyImprintModel.reset": lambda: Call(obj=qk.PyImprintModel(2, 0.1, 1.0)),
    "PyLagModel.zeros": lambda: Call(args=(2,)),
    "PyLagModel.estimate": lambda: Call(args=([0.0, 1.0, 1.0, 0.0], 2, 1.0)),
}
