"""
A supervisor loop steering a perturbed network back to nominal
==============================================================

*How do the supervisor components fit together to keep a running network in
its nominal regime?*

A network of two layers of oscillators runs synchronised (regime "nominal").
Then a fault cuts the effective coupling to 25 % of its commanded value and
the network falls apart (regime "critical"). A supervision loop, run once per
time unit, measures the order parameter of each layer, checks the commanded
coupling against its hard limit with the boundary observer, classifies the
regime with the regime manager (hysteresis and cooldown), lets the rule
engine propose coupling changes, and projects each change onto the coupling
knob's safe range and rate with the action projector before applying it. The
commanded coupling rises step by step until the network is back in
"nominal".

Run it with ``python examples/plot_supervisor.py`` (``--quick`` for a small
network); with matplotlib the figure is saved as ``supervisor.png`` in the
current directory (or ``--output DIR``).
"""

from __future__ import annotations

import argparse
import pathlib

import numpy as np

import qor_kernel as qk

GAMMA = 0.5          # half-width of the Lorentzian frequencies: K_c = 1
K_NOMINAL = 2.5      # commanded coupling before the fault
FAULT_GAIN = 0.25    # share of the commanded coupling that acts after the fault
K_LIMIT = 12.0       # hard limit of the commanded coupling

RULES = [
    # (name, regimes, conditions, logic, actions, cooldown_s, max_fires)
    ("boost coupling", ["critical", "degraded", "recovery"], [("R", "<", 0.75)], "AND",
     [("K", "global", 1.0, 5.0)], 2.0, 0),
    ("trim coupling", ["nominal"], [("R", ">", 0.9)], "AND",
     [("K", "global", -0.25, 5.0)], 5.0, 0),
]
BOUNDARIES = [
    # (name, variable, lower, upper, severity)
    ("coupling limit", "K", 0.0, K_LIMIT, "hard"),
    ("coherence floor", "R", 0.2, None, "soft"),
]


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description="A supervisor loop steering a perturbed network")
    parser.add_argument("--quick", action="store_true", help="small network, coarse steps")
    parser.add_argument("--output", type=pathlib.Path, default=pathlib.Path("."), help="directory of the figure")
    args = parser.parse_args(argv)

    if args.quick:
        n, dt, periods, fault_at = 120, 0.05, 60, 10
    else:
        n, dt, periods, fault_at = 600, 0.02, 90, 15
    steps_per_period = int(round(1.0 / dt))
    layers = [np.arange(0, n // 2), np.arange(n // 2, n)]

    q = (np.arange(n) + 0.5) / n
    omegas = GAMMA * np.tan(np.pi * (q - 0.5))
    omegas = np.concatenate([omegas[0::2], omegas[1::2]])  # both layers get the same spread
    rng = np.random.default_rng(7)
    phases = rng.uniform(0.0, 2.0 * np.pi, n)
    alpha = np.zeros(n * n)
    stepper = qk.PyUPDEStepper(n, dt=dt, method="rk4")
    # Let the network settle at the nominal coupling before supervision starts.
    phases = stepper.run(phases, omegas, np.full(n * n, K_NOMINAL / n), 0.0, 0.0, alpha, 20 * steps_per_period)

    manager = qk.PyRegimeManager(hysteresis=0.05, cooldown_steps=3)
    engine = qk.PyRuleEngine(RULES)
    observer = qk.PyBoundaryObserver()
    projector = qk.PyActionProjector({"K": 0.5}, {"K": (0.5, K_LIMIT)})

    k_cmd = K_NOMINAL
    log = {"t": [], "R0": [], "R1": [], "K": [], "K_eff": [], "regime": []}
    for period in range(periods):
        gain = 1.0 if period < fault_at else FAULT_GAIN
        knm = np.full(n * n, gain * k_cmd / n)
        phases = stepper.run(phases, omegas, knm, 0.0, 0.0, alpha, steps_per_period)

        layer_rs = [qk.order_parameter(phases[idx])[0] for idx in layers]
        boundary = observer.observe(BOUNDARIES, {"K": k_cmd, "R": float(np.mean(layer_rs))})
        regime = manager.transition(manager.evaluate(layer_rs, boundary["hard_violations"]))
        # evaluate_state puts the mean layer R into the rules' context as "R".
        for knob, _scope, value, _ttl, _rule in engine.evaluate_state(regime, layer_rs, [0, 1], []):
            if knob == "K":
                k_cmd = projector.project("K", k_cmd + value, k_cmd)
        engine.advance_clock(1.0)

        log["t"].append(period + 1.0)
        log["R0"].append(layer_rs[0])
        log["R1"].append(layer_rs[1])
        log["K"].append(k_cmd)
        log["K_eff"].append(gain * k_cmd)
        log["regime"].append(regime)

    print(f"{n} oscillators in two layers; fault at t = {fault_at}: coupling gain -> {FAULT_GAIN}")
    print("   t   R layer 0  R layer 1   K commanded  regime")
    for i in range(0, periods, max(1, periods // 20)):
        print(f"{log['t'][i]:4.0f}   {log['R0'][i]:8.3f}  {log['R1'][i]:9.3f}   {log['K'][i]:11.2f}  {log['regime'][i]}")
    print("regime transitions (control step, from, to):")
    for entry in manager.transition_log:
        print("  ", entry)
    print(f"rule firings: {engine.fire_counts}")
    print(f"final regime {manager.current!r} with commanded coupling {k_cmd:.2f}")

    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no figure")
        return
    colours = {"nominal": "#d9f0d3", "degraded": "#fee8c8", "critical": "#fcbba1", "recovery": "#deebf7"}
    fig, (ax_r, ax_k) = plt.subplots(2, 1, sharex=True, figsize=(8, 5.5))
    for ax in (ax_r, ax_k):
        for i, regime in enumerate(log["regime"]):
            ax.axvspan(log["t"][i] - 1.0, log["t"][i], color=colours.get(regime, "white"), lw=0)
        ax.axvline(fault_at, color="k", ls=":", lw=1)
    ax_r.plot(log["t"], log["R0"], label="layer 0")
    ax_r.plot(log["t"], log["R1"], label="layer 1")
    ax_r.axhline(0.6, color="0.5", lw=0.8)
    ax_r.axhline(0.3, color="0.5", lw=0.8)
    ax_r.set(ylabel="order parameter R", ylim=(0, 1))
    ax_r.legend(loc="lower right")
    ax_k.step(log["t"], log["K"], where="post", label="commanded K")
    ax_k.step(log["t"], log["K_eff"], where="post", label="effective K")
    ax_k.axhline(1.0, color="0.5", lw=0.8, ls="--", label="critical coupling")
    ax_k.set(xlabel="time", ylabel="coupling")
    ax_k.legend(loc="upper left", fontsize="small")
    handles = [plt.Rectangle((0, 0), 1, 1, color=c) for c in colours.values()]
    fig.legend(handles, list(colours), loc="upper center", ncol=4, frameon=False)
    fig.tight_layout(rect=(0, 0, 1, 0.95))
    args.output.mkdir(parents=True, exist_ok=True)
    target = args.output / "supervisor.png"
    fig.savefig(target, dpi=120)
    print(f"figure saved to {target}")


if __name__ == "__main__":
    main()
