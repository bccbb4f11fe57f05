"""
Recovering a known network from its phases: SINDy and coupling estimation
=========================================================================

*Given only recorded phases, can we tell who is coupled to whom, and how
strongly?*

A small network with a known sparse, directed coupling matrix is simulated
with the UPDE stepper. Phase-SINDy (``sindy_fit_fast``) then fits
dtheta_i/dt = omega_i + sum_j K_ij sin(theta_j - theta_i) to the recorded
phases with sequentially thresholded least squares, recovering both the
natural frequencies and the couplings, with the absent links set to exactly
zero. ``estimate_coupling_fast`` is the dense, unthresholded least-squares
counterpart that takes the natural frequencies as known; it is compared
where the module provides it.

Run it with ``python examples/plot_coupling_recovery.py`` (``--quick`` for a
shorter recording); with matplotlib the figure is saved as
``coupling_recovery.png`` in the current directory (or ``--output DIR``).
"""

from __future__ import annotations

import argparse
import pathlib

import numpy as np

import qor_kernel as qk


def true_network(n: int, rng: np.random.Generator) -> tuple[np.ndarray, np.ndarray]:
    """Natural frequencies and a sparse directed coupling (zero diagonal)."""
    omegas = rng.uniform(-1.0, 1.0, n)
    k = np.zeros((n, n))
    for i in range(n):
        for j in rng.choice([j for j in range(n) if j != i], size=2, replace=False):
            k[i, j] = rng.uniform(0.3, 0.8)
    return omegas, k


def record(omegas: np.ndarray, k: np.ndarray, dt: float, n_time: int, rng: np.random.Generator) -> np.ndarray:
    """Time-major phase history (n_time, n), one sample per step."""
    n = len(omegas)
    knm, alpha = k.ravel(), np.zeros(n * n)
    stepper = qk.PyUPDEStepper(n, dt=dt / 10, method="rk4")
    phases = rng.uniform(0.0, 2.0 * np.pi, n)
    history = np.empty((n_time, n))
    for t in range(n_time):
        history[t] = phases
        phases = stepper.run(phases, omegas, knm, 0.0, 0.0, alpha, 10)  # 10 fine steps per sample
    return history


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description="Recovering a known network from its phases")
    parser.add_argument("--quick", action="store_true", help="short recording")
    parser.add_argument("--output", type=pathlib.Path, default=pathlib.Path("."), help="directory of the figure")
    args = parser.parse_args(argv)

    n, dt = 6, 0.01
    n_time = 2000 if args.quick else 20000
    rng = np.random.default_rng(11)
    omegas, k_true = true_network(n, rng)
    history = record(omegas, k_true, dt, n_time, rng)

    coef = qk.sindy_fit_fast(history.ravel(), n, n_time, dt, 0.1, 10).reshape(n, n)
    omega_sindy = np.diag(coef).copy()
    k_sindy = coef - np.diag(omega_sindy)
    print(f"{n} oscillators, {int(np.count_nonzero(k_true))} directed links, {n_time} samples at dt = {dt}")
    print(f"SINDy: largest frequency error {np.max(np.abs(omega_sindy - omegas)):.2e}, "
          f"largest coupling error {np.max(np.abs(k_sindy - k_true)):.2e}")
    found = k_sindy != 0.0
    print(f"SINDy: {int(np.sum(found & (k_true != 0)))} of {int(np.count_nonzero(k_true))} links found, "
          f"{int(np.sum(found & (k_true == 0)))} spurious")

    estimates = {"SINDy": k_sindy}
    if hasattr(qk, "estimate_coupling_fast"):
        # Oscillator-major: element i * T + s.
        k_est = qk.estimate_coupling_fast(history.T.ravel(), omegas, n, n_time, dt).reshape(n, n)
        estimates["least squares"] = k_est
        print(f"estimate_coupling_fast: largest coupling error {np.max(np.abs(k_est - k_true)):.2e} "
              f"(dense: absent links come out small, not zero)")
    else:
        print(f"estimate_coupling_fast is not in qor_kernel {qk.__version__}: "
              "skipping the least-squares comparison")

    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no figure")
        return
    panels = {"true coupling": k_true, **estimates}
    fig, axes = plt.subplots(1, len(panels) + 1, figsize=(3.4 * (len(panels) + 1), 3.3))
    vmax = float(np.max(np.abs(k_true)))
    for ax, (title, k) in zip(axes, panels.items()):
        image = ax.imshow(k, cmap="RdBu_r", vmin=-vmax, vmax=vmax)
        ax.set(title=title, xlabel="source j", ylabel="target i")
    fig.colorbar(image, ax=axes[len(panels) - 1])
    ax = axes[-1]
    ax.plot(omegas, omega_sindy, "o")
    ax.plot([-1, 1], [-1, 1], "k:", lw=1)
    ax.set(title="natural frequencies", xlabel="true", ylabel="SINDy")
    fig.tight_layout()
    args.output.mkdir(parents=True, exist_ok=True)
    target = args.output / "coupling_recovery.png"
    fig.savefig(target, dpi=120)
    print(f"figure saved to {target}")


if __name__ == "__main__":
    main()
