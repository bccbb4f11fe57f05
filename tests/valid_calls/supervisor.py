import qor_kernel as qk

from valid_calls import Call

RULE = ("boost", ["nominal"], [("R", "<", 0.5)], "and", [("K", "global", 0.1, 5.0)], 0.0, 0)

CALLS = {
    "PyRegimeManager": lambda: Call(args=(0.05, 10, 0)),
    "PyRegimeManager.evaluate": lambda: Call(obj=qk.PyRegimeManager(), args=([0.9, 0.8], [])),
    "PyRegimeManager.transition": lambda: Call(obj=qk.PyRegimeManager(), args=("degraded",)),
    "PyRegimeManager.force_transition": lambda: Call(obj=qk.PyRegimeManager(), args=("critical",)),
    "PySupervisorPolicy": lambda: Call(args=(0.05, 10)),
    "PySupervisorPolicy.decide": lambda: Call(obj=qk.PySupervisorPolicy(), args=([0.9, 0.8], [])),
    "PyRuleEngine": lambda: Call(args=([RULE],)),
    "PyRuleEngine.evaluate": lambda: Call(obj=qk.PyRuleEngine([RULE]), args=("nominal", {"R": 0.4})),
    "PyRuleEngine.evaluate_state": lambda: Call(
        obj=qk.PyRuleEngine([RULE]), args=("nominal", [0.4, 0.6], [0], [1]), kwargs={"extra": {"x": 1.0}}
    ),
    "PyRuleEngine.advance_clock": lambda: Call(obj=qk.PyRuleEngine([RULE]), args=(0.5,)),
    "PyRuleEngine.reset": lambda: Call(obj=qk.PyRuleEngine([RULE])),
    "PyRuleEngine.fire_count": lambda: Call(obj=qk.PyRuleEngine([RULE]), args=("boost",)),
    "PyRuleEngine.last_fire_time": lambda: Call(obj=qk.PyRuleEngine([RULE]), args=("boost",)),
}
