import numpy as np

from valid_calls import Call

CALLS = {
    "order_parameter": lambda: Call(args=(np.linspace(0.0, 1.0, 4),)),
    "plv": lambda: Call(args=(np.linspace(0.0, 1.0, 4), np.linspace(0.5, 1.5, 4))),
    "phase_distance_matrix": lambda: Call(args=(np.linspace(0.0, 1.0, 4),)),
}
