import numpy as np

from valid_calls import Call

CALLS = {
    "poincare_section_fast": lambda: Call(
        args=(np.array([-1.0, 0.0, 0.0, 0.0, 1.0, 0.0]), 3, 2, np.array([1.0, 0.0])),
        kwargs={"offset": 0.0, "direction": "both"},
    ),
    "phase_poincare_fast": lambda: Call(
        args=(np.arange(20.0) * 0.5, 20, 1), kwargs={"oscillator_idx": 0, "section_phase": 0.0}
    ),
    "identify_frequencies_fast": lambda: Call(args=(np.sin(np.arange(64.0)), 1, 64, 100.0)),
    "extract_phases_fast": lambda: Call(args=(np.cos(np.arange(16.0)), 16.0)),
    "extract_envelope_fast": lambda: Call(args=(np.array([3.0, 4.0, 1.0]), 2)),
    "envelope_modulation_depth_fast": lambda: Call(args=(np.array([1.0, 3.0]),)),
    "carrier_decode_fast": lambda: Call(args=(np.array([0.5]), np.ones(4), 2)),
    "ordinal_pattern_sequence": lambda: Call(args=(np.array([1.0, 3.0, 2.0, 4.0]),), kwargs={"dimension": 3, "delay": 1}),
    "transition_entropy": lambda: Call(args=(np.array([1.0, 3.0, 2.0, 4.0, 0.0]),), kwargs={"dimension": 3, "delay": 1}),
}
