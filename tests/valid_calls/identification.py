import numpy as np

from valid_calls import Call

CALLS = {
    "sindy_fit_fast": lambda: Call(args=(np.linspace(0.0, 1.0, 12), 3, 4, 0.1, 0.05, 10)),
}
