"""
Lyapunov spectrum of a small oscillator network
===============================================

*Is a small network of coupled oscillators chaotic, and for which
couplings?*

Four all-to-all coupled phase oscillators with distinct natural frequencies
are regular when uncoupled (quasi-periodic motion, all exponents zero) and
when strongly coupled (phase locking, negative exponents), but can be chaotic
in between, where the largest Lyapunov exponent turns positive.
``lyapunov_spectrum_fast`` computes the whole spectrum from the tangent
dynamics with periodic re-orthonormalisation, and
``kaplan_yorke_dimension_fast`` turns it into the Kaplan–Yorke dimension of
the attractor. One exponent is always zero: the uniform rotation of all
phases.

Run it with ``python examples/plot_lyapunov.py`` (``--quick`` for fewer
couplings and shorter runs); with matplotlib the figure is saved as
``lyapunov.png`` in the current directory (or ``--output DIR``).
"""

from __future__ import annotations

import argparse
import pathlib

import numpy as np

import qor_kernel as qk

NEEDED = ("lyapunov_spectrum_fast", "kaplan_yorke_dimension_fast")


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description="Lyapunov spectrum of a small oscillator network")
    parser.add_argument("--quick", action="store_true", help="fewer couplings, shorter runs")
    parser.add_argument("--output", type=pathlib.Path, default=pathlib.Path("."), help="directory of the figure")
    args = parser.parse_args(argv)

    missing = [name for name in NEEDED if not hasattr(qk, name)]
    if missing:
        print(f"this example needs {', '.join(missing)}, which qor_kernel {qk.__version__} does not have yet: skipped")
        return

    n = 4
    omegas = np.array([-1.5, -0.5, 0.6, 1.4])
    couplings = np.linspace(0.0, 2.5, 8 if args.quick else 40)
    n_steps = 20_000 if args.quick else 200_000
    phases0 = np.random.default_rng(2).uniform(0.0, 2.0 * np.pi, n)
    alpha = np.zeros(n * n)

    spectra, dims = [], []
    for k in couplings:
        knm = np.full((n, n), k / n)
        np.fill_diagonal(knm, 0.0)  # no self-coupling
        knm = knm.ravel()
        spectrum = qk.lyapunov_spectrum_fast(phases0, omegas, knm, alpha, dt=0.01, n_steps=n_steps, qr_interval=10)
        spectra.append(spectrum)
        dims.append(qk.kaplan_yorke_dimension_fast(spectrum))
    spectra = np.array(spectra)

    print(f"{n} oscillators, frequencies {omegas.tolist()}, {n_steps} steps of dt = 0.01")
    print("    K   " + "".join(f"   lambda_{i}" for i in range(n)) + "   D_KY")
    for k, s, d in zip(couplings, spectra, dims):
        print(f"{k:5.2f}  " + "".join(f"{x:11.4f}" for x in s) + f"  {d:5.2f}")
    chaotic = couplings[spectra[:, 0] > 0.01]
    if len(chaotic):
        print(f"largest exponent positive (chaos) for K in [{chaotic.min():.2f}, {chaotic.max():.2f}]")
    else:
        print("no positive largest exponent at these couplings")

    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no figure")
        return
    fig, (ax, ax_d) = plt.subplots(1, 2, figsize=(9, 3.6))
    for i in range(n):
        ax.plot(couplings, spectra[:, i], ".-", label=f"$\\lambda_{i}$")
    ax.axhline(0.0, color="k", lw=0.8)
    ax.set(xlabel="coupling K", ylabel="Lyapunov exponent", title="spectrum")
    ax.legend(fontsize="small")
    ax_d.plot(couplings, dims, "o-")
    ax_d.set(xlabel="coupling K", ylabel="Kaplan–Yorke dimension", title="attractor dimension")
    fig.tight_layout()
    args.output.mkdir(parents=True, exist_ok=True)
    target = args.output / "lyapunov.png"
    fig.savefig(target, dpi=120)
    print(f"figure saved to {target}")


if __name__ == "__main__":
    main()
