import numpy as np

from valid_calls import Call

CALLS = {
    "recurrence_matrix_fast": lambda: Call(args=(np.zeros(6), 3, 2, 0.5), kwargs={"angular": False}),
    "cross_recurrence_matrix_fast": lambda: Call(args=(np.zeros(6), np.ones(6), 3, 2, 0.5)),
    "rqa_fast": lambda: Call(args=(np.eye(4, dtype=np.uint8).ravel(), 4), kwargs={"l_min": 2, "v_min": 2}),
    "phase_transfer_entropy_fast": lambda: Call(args=(np.linspace(0, 6, 20), np.linspace(1, 7, 20), 4)),
    "transfer_entropy_matrix_fast": lambda: Call(args=(np.linspace(0, 6, 30), 3, 10, 4)),
    "te_adapt_coupling_fast": lambda: Call(args=(np.ones(9), np.ones(9), 3, 0.1, 0.2)),
    "delay_embed_fast": lambda: Call(args=(np.arange(10.0), 2, 3)),
    "optimal_delay_fast": lambda: Call(args=(np.sin(np.arange(50.0)),), kwargs={"max_lag": 10, "n_bins": 8}),
    "optimal_dimension_fast": lambda: Call(args=(np.sin(np.arange(60.0)), 2), kwargs={"max_dim": 3, "rtol": 15.0, "atol": 2.0}),
    "correlation_integral_fast": lambda: Call(args=(np.arange(8.0), 4, 2, np.array([0.5, 3.0])),
                                              kwargs={"max_pairs": 100, "seed": 1}),
}
