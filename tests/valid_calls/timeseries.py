import numpy as np

from valid_calls import Call

CALLS = {
    "recurrence_matrix_fast": lambda: Call(args=(np.zeros(6), 3, 2, 0.5), kwargs={"angular": False}),
    "cross_recurrence_matrix_fast": lambda: Call(args=(np.zeros(6), np.ones(6), 3, 2, 0.5)),
    "rqa_fast": lambda: Call(args=(np.eye(4, dtype=np.uint8).ravel(), 4), kwargs={"l_min": 2, "v_min": 2}),
    "phase_transfer_entropy_fast": lambda: Call(args=(np.linspace(0, 6, 20), np.linspace(1, 7, 20), 4)),
    "transfer_entropy_matrix_fast": lambda: Call(args=(np.linspace(0, 6, 30), 3, 10, 4)),
    "te_adapt_coupling_fast": lambda: Call(args=(np.ones(9), np.ones(9), 3, 0.1, 0.2)),
}
