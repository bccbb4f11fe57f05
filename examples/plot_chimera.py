"""
A chimera state on a ring of identical oscillators
==================================================

*Can identical oscillators with identical coupling split into a synchronised
and a drifting part?*

Yes: on a ring with nonlocal coupling (each oscillator drives its neighbours
within 35 % of the ring) and a phase lag close to pi/2, a chimera state forms
from a suitable initial bump: a coherent domain whose oscillators share one
frequency coexists with an incoherent domain whose oscillators drift at
different frequencies. The script integrates the ring with the UPDE stepper,
measures each oscillator's mean frequency, and finds the two domains with
``detect_chimera_fast`` from the local order parameters.

Run it with ``python examples/plot_chimera.py`` (``--quick`` for a small
ring); with matplotlib the figure is saved as ``chimera.png`` in the current
directory (or ``--output DIR``).
"""

from __future__ import annotations

import argparse
import pathlib

import numpy as np

import qor_kernel as qk


def ring_coupling(n: int, reach: int) -> np.ndarray:
    """Row-major n*n coupling 1/(2 reach) to every oscillator within reach."""
    i = np.arange(n)
    d = np.abs(i[:, None] - i[None, :])
    d = np.minimum(d, n - d)
    return np.where((d <= reach) & (d > 0), 1.0 / (2 * reach), 0.0).ravel()


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description="A chimera state on a ring of identical oscillators")
    parser.add_argument("--quick", action="store_true", help="small ring, short run")
    parser.add_argument("--output", type=pathlib.Path, default=pathlib.Path("."), help="directory of the figure")
    args = parser.parse_args(argv)

    if args.quick:
        n, transient, samples, stride = 128, 400, 40, 10
    else:
        n, transient, samples, stride = 256, 2000, 200, 10
    lag, dt = 1.46, 0.1
    reach = int(0.35 * n)

    knm = ring_coupling(n, reach)
    alpha = np.full(n * n, lag)
    omegas = np.zeros(n)  # identical oscillators, in their rotating frame
    rng = np.random.default_rng(3)
    x = np.arange(n) / n - 0.5
    phases = 6.0 * rng.uniform(-0.5, 0.5, n) * np.exp(-30.0 * x * x)

    stepper = qk.PyUPDEStepper(n, dt=dt, method="rk4")
    phases = stepper.run(phases, omegas, knm, 0.0, 0.0, alpha, transient)
    history = [phases]
    advance = np.zeros(n)
    for _ in range(samples):
        new = stepper.run(phases, omegas, knm, 0.0, 0.0, alpha, stride)
        # Wrapped difference: the phases come back in [0, 2 pi).
        advance += np.angle(np.exp(1j * (new - phases)))
        phases = new
        history.append(phases)
    frequency = advance / (samples * stride * dt)

    coherent, incoherent, chimera_index, local_order = qk.detect_chimera_fast(phases, knm, n)
    r_global = qk.order_parameter(phases)[0]
    spread = frequency.max() - frequency.min()
    # The coherent domain moves at one frequency: the one of the most ordered oscillator.
    locked = np.abs(frequency - frequency[np.argmax(local_order)]) < 5e-3
    print(f"ring of {n} identical oscillators, coupling reach {reach}, phase lag {lag}")
    print(f"global order parameter R = {r_global:.3f}")
    print(f"local order from {local_order.min():.3f} to {local_order.max():.3f}")
    print(f"coherent (local order > 0.7): {len(coherent)} oscillators; "
          f"in between: chimera index {chimera_index:.3f}")
    print(f"mean frequencies span {spread:.4f} rad/time; {int(locked.sum())} oscillators move at one common frequency")
    print("a chimera" if 0 < locked.sum() < n and spread > 1e-2 else "no chimera at this size and duration")

    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no figure")
        return
    fig, axes = plt.subplots(1, 3, figsize=(11, 3.6))
    axes[0].plot(np.arange(n), phases, ".", ms=3)
    axes[0].set(xlabel="oscillator", ylabel="phase", title="snapshot")
    axes[1].plot(np.arange(n), frequency, "-", label="mean frequency")
    axes[1].set(xlabel="oscillator", ylabel="mean frequency", title="frequency profile")
    ax2 = axes[1].twinx()
    ax2.plot(np.arange(n), local_order, color="C1", lw=1, label="local order")
    ax2.set_ylabel("local order", color="C1")
    image = axes[2].imshow(np.array(history), aspect="auto", origin="lower", cmap="twilight",
                           extent=(0, n, 0, samples * stride * dt))
    axes[2].set(xlabel="oscillator", ylabel="time after transient", title="phases")
    fig.colorbar(image, ax=axes[2])
    fig.tight_layout()
    args.output.mkdir(parents=True, exist_ok=True)
    target = args.output / "chimera.png"
    fig.savefig(target, dpi=120)
    print(f"figure saved to {target}")


if __name__ == "__main__":
    main()
