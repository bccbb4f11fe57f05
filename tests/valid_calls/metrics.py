import numpy as np

from valid_calls import Call

CALLS = {
    "detect_chimera_fast": lambda: Call(args=(np.zeros(3), np.ones(9), 3)),
    "layer_coherence": lambda: Call(args=(np.zeros(3), [0, 2])),
    "compute_layer_coherence_fast": lambda: Call(args=(np.zeros(3), np.array([0, 2], dtype=np.int64))),
    "detect_regimes_fast": lambda: Call(args=(np.array([0.1, 0.9]),), kwargs={"sync_threshold": 0.7, "desync_threshold": 0.3}),
    "compute_itpc_fast": lambda: Call(args=(np.zeros(6), 2, 3)),
    "itpc_persistence_fast": lambda: Call(args=(np.zeros(6), 2, 3, np.array([0, 2], dtype=np.int64))),
    "frequency_specificity_fast": lambda: Call(args=(np.zeros(6), 2, 3, 10.0, 7.0)),
    "pac_modulation_index": lambda: Call(args=(np.linspace(0.0, 6.0, 20), np.ones(20), 18)),
    "pac_matrix_compute": lambda: Call(args=(np.zeros(8), np.ones(8), 4, 2, 18)),
    "market_order_parameter_fast": lambda: Call(args=(np.zeros(6), 2, 3)),
    "market_plv_fast": lambda: Call(args=(np.zeros(20), 10, 2), kwargs={"window": 5}),
    "winding_numbers": lambda: Call(args=(np.linspace(0.0, 3.0, 6), 2)),
    "compute_npe": lambda: Call(args=(np.array([0.0, 0.1, 3.0]),), kwargs={"max_radius": 3.0}),
    "entropy_production_rate": lambda: Call(args=(np.zeros(2), np.ones(2), np.ones(4), 1.0, 0.01)),
    "entropy_from_phases_fast": lambda: Call(args=(np.array([0.0, 1.0, 2.0]),), kwargs={"n_bins": 36}),
}
