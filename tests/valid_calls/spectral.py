import numpy as np

from valid_calls import Call

CALLS = {
    name: (lambda: Call(args=(np.ones(9), 3)))
    for name in ("fiedler_value_fast", "fiedler_vector_fast", "spectral_gap_fast")
}
