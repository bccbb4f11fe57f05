"""
Recurrence plot and recurrence quantification of a chaotic signal
=================================================================

*How does a recurrence plot tell chaos from periodic motion and from
noise?*

Three trajectories of equal length are compared: a periodic orbit, the
chaotic Lorenz attractor, and uncorrelated noise. ``recurrence_matrix_fast``
marks every pair of points closer than a threshold (chosen per signal so
that about 5 % of the pairs recur), and ``rqa_fast`` reduces each matrix to
the standard measures. Periodic motion gives long diagonal lines
(determinism near 1), chaos short broken diagonals, and noise isolated
points (low determinism).

Run it with ``python examples/plot_recurrence.py`` (``--quick`` for shorter
trajectories); with matplotlib the figure is saved as ``recurrence.png`` in
the current directory (or ``--output DIR``).
"""

from __future__ import annotations

import argparse
import pathlib

import numpy as np

import qor_kernel as qk

NEEDED = ("recurrence_matrix_fast", "rqa_fast")
MEASURES = ("rr", "det", "avg_diag", "max_diag", "ent_diag", "lam", "trap_time", "max_vert")


def lorenz(t: int, dt: float = 0.02, sigma: float = 10.0, rho: float = 28.0, beta: float = 8.0 / 3.0) -> np.ndarray:
    """(t, 3) points of the Lorenz attractor (RK4, after a transient)."""

    def f(s: np.ndarray) -> np.ndarray:
        x, y, z = s
        return np.array([sigma * (y - x), x * (rho - z) - y, x * y - beta * z])

    s = np.array([1.0, 1.0, 20.0])
    out = np.empty((t, 3))
    for i in range(-500, t):
        k1 = f(s)
        k2 = f(s + 0.5 * dt * k1)
        k3 = f(s + 0.5 * dt * k2)
        k4 = f(s + dt * k3)
        s = s + dt / 6.0 * (k1 + 2 * k2 + 2 * k3 + k4)
        if i >= 0:
            out[i] = s
    return out


def threshold_for_rate(points: np.ndarray, rate: float) -> float:
    """Distance below which the given share of point pairs lies."""
    d = np.sqrt(((points[:, None, :] - points[None, :, :]) ** 2).sum(-1))
    return float(np.quantile(d[np.triu_indices(len(points), 1)], rate))


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description="Recurrence plot and RQA of a chaotic signal")
    parser.add_argument("--quick", action="store_true", help="shorter trajectories")
    parser.add_argument("--output", type=pathlib.Path, default=pathlib.Path("."), help="directory of the figure")
    args = parser.parse_args(argv)

    missing = [name for name in NEEDED if not hasattr(qk, name)]
    if missing:
        print(f"this example needs {', '.join(missing)}, which qor_kernel {qk.__version__} does not have yet: skipped")
        return

    t = 400 if args.quick else 1500
    rng = np.random.default_rng(5)
    angle = 2.0 * np.pi * np.arange(t) / 50.0
    signals = {
        "periodic": np.column_stack([np.cos(angle), np.sin(angle), np.cos(2 * angle)]),
        "chaotic (Lorenz)": lorenz(t),
        "noise": rng.standard_normal((t, 3)),
    }
    matrices, results = {}, {}
    for name, points in signals.items():
        eps = threshold_for_rate(points, 0.05)
        # Point-major trajectory: element i * d + k is coordinate k of point i.
        rec = qk.recurrence_matrix_fast(np.ascontiguousarray(points).ravel(), t, 3, eps)
        matrices[name] = rec.reshape(t, t)
        results[name] = dict(zip(MEASURES, qk.rqa_fast(rec, t)))

    print(f"{t} points per trajectory, threshold set for a 5 % recurrence rate")
    print(f"{'':18}" + "".join(f"{m:>10}" for m in MEASURES))
    for name, res in results.items():
        print(f"{name:18}" + "".join(f"{float(res[m]):10.3f}" for m in MEASURES))

    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no figure")
        return
    fig, axes = plt.subplots(1, 3, figsize=(11, 3.9))
    for ax, (name, rec) in zip(axes, matrices.items()):
        ax.imshow(rec, cmap="binary", origin="lower", interpolation="nearest")
        ax.set(title=f"{name}\nDET = {results[name]['det']:.2f}", xlabel="i", ylabel="j")
    fig.tight_layout()
    args.output.mkdir(parents=True, exist_ok=True)
    target = args.output / "recurrence.png"
    fig.savefig(target, dpi=120)
    print(f"figure saved to {target}")


if __name__ == "__main__":
    main()
