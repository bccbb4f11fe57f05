"""
Synchronisation transition against the Ott–Antonsen curve
=========================================================

*Where does a network of oscillators start to synchronise, and how strongly?*

N oscillators with Lorentzian natural frequencies (half-width gamma) are
coupled all-to-all with strength K/N. The Ott–Antonsen reduction of this
network gives its exact large-N answer: no synchrony below the critical
coupling K_c = 2 gamma, and a stationary order parameter
R = sqrt(1 - K_c / K) above it. The script integrates the network with the
RK4 UPDE stepper for a range of K, measures the time-averaged order parameter
after a transient, and compares it with that curve.

Run it with ``python examples/plot_sync_transition.py`` (``--quick`` for a
small network); with matplotlib the figure is saved as
``sync_transition.png`` in the current directory (or ``--output DIR``).
"""

from __future__ import annotations

import argparse
import pathlib
import time

import numpy as np

import qor_kernel as qk


def lorentzian_frequencies(n: int, gamma: float) -> np.ndarray:
    # Quantiles of the Cauchy distribution: a deterministic, well-spread
    # sample, with far less finite-size noise than random draws.
    q = (np.arange(n) + 0.5) / n
    return gamma * np.tan(np.pi * (q - 0.5))


def oa_order_parameter(k: np.ndarray, gamma: float) -> np.ndarray:
    """Stationary order parameter of the Ott–Antonsen reduction."""
    return np.sqrt(np.clip(1.0 - 2.0 * gamma / k, 0.0, None))


def simulate(n: int, k: float, omegas: np.ndarray, phases0: np.ndarray, dt: float,
             transient: int, samples: int, stride: int) -> tuple[float, list[float]]:
    """Time-averaged R after a transient, and the R time series."""
    knm = np.full(n * n, k / n)  # row-major n*n, no 1/N factor inside the UPDE
    alpha = np.zeros(n * n)
    stepper = qk.PyUPDEStepper(n, dt=dt, method="rk4")
    phases = stepper.run(phases0, omegas, knm, 0.0, 0.0, alpha, transient)
    series = []
    for _ in range(samples):
        phases = stepper.run(phases, omegas, knm, 0.0, 0.0, alpha, stride)
        series.append(qk.order_parameter(phases)[0])
    return float(np.mean(series)), series


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description="Synchronisation transition against the Ott–Antonsen curve")
    parser.add_argument("--quick", action="store_true", help="small network, few couplings")
    parser.add_argument("--output", type=pathlib.Path, default=pathlib.Path("."), help="directory of the figure")
    args = parser.parse_args(argv)

    gamma, dt = 0.5, 0.01
    if args.quick:
        n, couplings, transient, samples, stride = 200, np.linspace(0.4, 3.0, 7), 1500, 10, 50
    else:
        n, couplings, transient, samples, stride = 1000, np.linspace(0.2, 4.0, 20), 4000, 40, 50

    rng = np.random.default_rng(1)
    phases0 = rng.uniform(0.0, 2.0 * np.pi, n)
    omegas = lorentzian_frequencies(n, gamma)

    start = time.perf_counter()
    results = [simulate(n, k, omegas, phases0, dt, transient, samples, stride) for k in couplings]
    elapsed = time.perf_counter() - start
    measured = np.array([r for r, _ in results])
    theory = oa_order_parameter(couplings, gamma)

    print(f"{n} oscillators, Lorentzian frequencies, gamma = {gamma}: K_c = {2 * gamma}")
    print("   K    R measured   R Ott-Antonsen")
    for k, r, t in zip(couplings, measured, theory):
        print(f"{k:5.2f}   {r:8.3f}   {t:12.3f}")
    print(f"finite-size fluctuations of R are of order 1/sqrt(N) = {1 / np.sqrt(n):.2f}")
    steps = len(couplings) * (transient + samples * stride)
    print(f"{steps} RK4 steps of {n} oscillators in {elapsed:.2f} s")

    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no figure")
        return
    fig, (ax, ax_t) = plt.subplots(1, 2, figsize=(9, 3.8))
    kk = np.linspace(couplings[0], couplings[-1], 400)
    ax.plot(kk, oa_order_parameter(kk, gamma), "k-", label="Ott–Antonsen")
    ax.plot(couplings, measured, "o", label=f"UPDE, N = {n}")
    ax.axvline(2 * gamma, color="0.6", ls=":", label="$K_c = 2\\gamma$")
    ax.set_xlabel("coupling K")
    ax.set_ylabel("time-averaged R")
    ax.set_ylim(0.0, 1.0)
    ax.legend()
    t = (transient + stride * (1 + np.arange(samples))) * dt
    for k, (_, series) in list(zip(couplings, results))[:: max(1, len(couplings) // 4)]:
        ax_t.plot(t, series, label=f"K = {k:.2f}")
    ax_t.set_xlabel("time")
    ax_t.set_ylabel("R")
    ax_t.set_ylim(0.0, 1.0)
    ax_t.legend(fontsize="small")
    fig.tight_layout()
    args.output.mkdir(parents=True, exist_ok=True)
    target = args.output / "sync_transition.png"
    fig.savefig(target, dpi=120)
    print(f"figure saved to {target}")


if __name__ == "__main__":
    main()
