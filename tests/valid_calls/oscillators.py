import numpy as np

import qor_kernel as qk
from valid_calls import Call

CALLS = {
    "physical_extract": lambda: Call(args=(np.array([1.0, 0.0, -1.0]), np.array([0.0, 1.0, 0.0]), 4.0)),
    "event_phase": lambda: Call(args=(np.array([0.0, 1.0, 2.0, 3.0]),)),
    "ring_phase": lambda: Call(args=(3, 4)),
    "ring_phases_fast": lambda: Call(args=(np.array([-1, 5], dtype=np.int64), 4)),
    "graph_walk_phase": lambda: Call(args=(2, 3)),
    "graph_walk_phases_fast": lambda: Call(args=(np.array([0, 2, 1, 1], dtype=np.int64), 10)),
    "transition_quality": lambda: Call(args=(3, 10)),
    "transition_qualities_fast": lambda: Call(args=(np.array([2, 3, 3, 7], dtype=np.int64), 10, 0.9)),
    "PyPhaseQualityScorer": lambda: Call(kwargs={"collapse_threshold": 0.1, "min_quality": 0.3}),
    "PyPhaseQualityScorer.score": lambda: Call(obj=qk.PyPhaseQualityScorer(), args=([0.5, 2.0], [1.0, 1.0])),
    "PyPhaseQualityScorer.is_collapsed": lambda: Call(obj=qk.PyPhaseQualityScorer(), args=([0.05, 0.2],)),
    "PyPhaseQualityScorer.downweight_mask": lambda: Call(obj=qk.PyPhaseQualityScorer(), args=([0.2, 0.5, 1.5],)),
}
