import numpy as np

from valid_calls import Call

CALLS = {
    "compute_ethical_cost_fast": lambda: Call(
        args=(np.zeros(2), np.array([0.0, 1.0, 1.0, 0.0]), 2, 1.0, 1.0, 1.0, 1.0, 1.0, 0.5, 0.5, 2.0)
    ),
    "compute_ssgf_costs_fast": lambda: Call(
        args=(np.array([0.0, 1.0, 1.0, 0.0]), np.zeros(2), 2), kwargs={"w1": 1.0, "w2": 0.5, "w3": 0.1, "w4": 0.1}
    ),
    "boltzmann_weight_fast": lambda: Call(args=(1.0, 1.0)),
    "effective_temperature_fast": lambda: Call(args=(np.array([1.0, 3.0]),)),
    "add_langevin_noise_fast": lambda: Call(args=(np.zeros(5), 0.5, 0.01, 7)),
    "classify_sleep_stage_fast": lambda: Call(args=(0.35, True)),
    "ultradian_phase_fast": lambda: Call(
        args=(np.array([0.0, 1800.0, 3600.0]), np.array([3, 2, 2], dtype=np.uint8))
    ),
    "twin_divergence_fast": lambda: Call(
        args=(np.zeros(3), np.ones(3), np.array([0.5, 0.6]), np.array([0.4, 0.7]), 3, 2, 8)
    ),
}
