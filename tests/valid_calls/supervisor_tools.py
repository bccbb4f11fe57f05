import numpy as np
import qor_kernel as qk

from valid_calls import Call


def net():
    return qk.PyPetriNet(["idle", "armed"], [("arm", [("idle", 1)], [("armed", 1)], "R > 0.5")])


def monitor():
    return qk.PyCoherenceMonitor([0, 1], [2])


CALLS = {
    "PyPetriNet": lambda: Call(args=(["idle", "armed"], [("arm", [("idle", 1)], [("armed", 1)], "R > 0.5")])),
    "PyPetriNet.step": lambda: Call(obj=net(), args=({"idle": 1}, {"R": 0.7})),
    "PyPetriNet.enabled": lambda: Call(obj=net(), args=({"idle": 1}, {"R": 0.7})),
    "PyPetriNet.active_places": lambda: Call(obj=net(), args=({"idle": 1},)),
    "PyBoundaryObserver": lambda: Call(),
    "PyBoundaryObserver.observe": lambda: Call(
        obj=qk.PyBoundaryObserver(), args=([("r_low", "R", 0.2, None, "hard")], {"R": 0.1})
    ),
    "PyCoherenceMonitor": lambda: Call(args=([0, 1], [2])),
    "PyCoherenceMonitor.compute_r_good": lambda: Call(obj=monitor(), args=([0.9, 0.8, 0.1],)),
    "PyCoherenceMonitor.compute_r_bad": lambda: Call(obj=monitor(), args=([0.9, 0.8, 0.1],)),
    "PyCoherenceMonitor.detect_phase_lock": lambda: Call(
        obj=monitor(), args=([0.9, 0.8, 0.1], [0.1, 0.2, 0.3], [0.9, 0.9, 0.9], 0.5)
    ),
    "PyActionProjector": lambda: Call(args=({"K": 0.1}, {"K": (0.0, 2.0)})),
    "PyActionProjector.project": lambda: Call(
        obj=qk.PyActionProjector({"K": 0.1}, {"K": (0.0, 2.0)}), args=("K", 1.0, 0.95)
    ),
    "PyActiveInferenceAgent": lambda: Call(args=(4, 0.5, 1.0)),
    "PyActiveInferenceAgent.control": lambda: Call(
        obj=qk.PyActiveInferenceAgent(), args=(np.linspace(0.0, 1.0, 5),), kwargs={"dt": 0.1}
    ),
}
