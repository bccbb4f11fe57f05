"""
A synchronisation-transition sweep on Dask
==========================================

*How does the order parameter grow with the coupling, swept over a grid on a
cluster?* A synchronisation-transition sweep with qor_sweeps, on Dask when
it is installed.

N oscillators with Lorentzian natural frequencies (half-width gamma), coupled
all-to-all with strength K/N, synchronise above K_c = 2 gamma, where the
order parameter approaches R = sqrt(1 - K_c / K). The script measures R on a
grid of K, estimates the basin stability of synchrony at one K above the
onset, and saves everything with its parameters to sweep_sync_transition.npz.

    python examples/sweep_sync_transition.py                 # a 2-worker LocalCluster
    python examples/sweep_sync_transition.py --scheduler tcp://host:8786
    python examples/sweep_sync_transition.py --workers 0     # in this process
    python examples/sweep_sync_transition.py --quick         # a small, fast run

The results are the same, bit for bit, whichever way it runs. With
matplotlib installed the curve is saved to sweep_sync_transition.png.
"""

from __future__ import annotations

import argparse
import pathlib
import time

import numpy as np

import qor_sweeps as qs

HERE = pathlib.Path(__file__).resolve().parent


def lorentzian_network(n: int, gamma: float, seed: int):
    q = (np.arange(n) + 0.5) / n
    omegas = gamma * np.tan(np.pi * (q - 0.5))
    knm = np.full(n * n, 1.0 / n)
    np.fill_diagonal(knm.reshape(n, n), 0.0)
    phases = np.random.default_rng(seed).uniform(0.0, 2 * np.pi, n)
    return omegas, knm, np.zeros(n * n), phases


def make_client(args):
    if args.workers == 0 and not args.scheduler:
        return None, None
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        print("dask.distributed is not installed: running in this process")
        return None, None
    if args.scheduler:
        return Client(args.scheduler), None
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None)
    return Client(cluster), cluster


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a small network and a short grid")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes (0: no Dask)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    args = parser.parse_args()

    n, points, n_transient, n_measure, samples = (64, 12, 300, 200, 16) if args.quick else (256, 32, 2000, 1000, 64)
    gamma, dt, k_min, k_max, seed = 0.5, 0.01, 0.0, 3.0, 7
    omegas, knm, alpha, phases = lorentzian_network(n, gamma, seed)

    client, cluster = make_client(args)
    try:
        t0 = time.perf_counter()
        k, r, k_critical = qs.sync_transition(omegas, knm, alpha, n, phases, k_min, k_max, points, dt, n_transient,
                                              n_measure, client=client, progress=client is not None)
        k_basin = 2.0 * k_max / 3.0
        fraction, r_samples, count = qs.basin_stability(omegas, k_basin * knm, alpha, n, dt, n_transient, n_measure,
                                                        samples, 0.5, seed, client=client, block_size=4)
        elapsed = time.perf_counter() - t0
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()

    where = "in this process" if client is None else "on Dask"
    print(f"\n{points} couplings and {samples} basin samples at N = {n} {where} in {elapsed:.1f} s")
    for kj, rj in zip(k, r):
        theory = np.sqrt(max(0.0, 1.0 - 2.0 * gamma / kj)) if kj > 0 else 0.0
        print(f"  K = {kj:5.2f}   R = {rj:.3f}   mean-field {theory:.3f}")
    print(f"critical coupling from the grid: {k_critical:.3f} (mean field: {2 * gamma:.3f})")
    print(f"basin stability at K = {k_basin:.2f}: {fraction:.3f} ({count} of {samples} samples with R >= 0.5)")

    qs.save_npz(HERE / "sweep_sync_transition.npz",
                {"k_values": k, "r_values": r, "k_critical": k_critical, "basin_r": r_samples,
                 "basin_fraction": fraction},
                {"n": n, "gamma": gamma, "dt": dt, "n_transient": n_transient, "n_measure": n_measure,
                 "seed": seed, "k_basin": k_basin, "r_threshold": 0.5})
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return
    fig, ax = plt.subplots(figsize=(6, 4))
    ax.plot(k, r, "o-", label="measured R")
    kk = np.linspace(2 * gamma, k_max, 200)
    ax.plot(kk, np.sqrt(1 - 2 * gamma / kk), "--", label="mean field")
    ax.set_xlabel("K")
    ax.set_ylabel("R")
    ax.legend()
    fig.tight_layout()
    fig.savefig(HERE / "sweep_sync_transition.png", dpi=120)


if __name__ == "__main__":
    main()
