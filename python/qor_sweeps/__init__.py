"""Parameter sweeps over qor_kernel, in one process or on a Dask cluster.

Every helper takes ``client=None`` (run here, in this process) or a
``dask.distributed.Client`` (run on its workers, local or remote). The results
are the same either way, bit for bit: each task makes exactly the kernel calls
the single-process helper makes, and the kernel's results do not depend on the
number of threads.

    from dask.distributed import Client, LocalCluster
    import qor_sweeps

    with LocalCluster(n_workers=2, threads_per_worker=1) as cluster, Client(cluster) as client:
        k, r, k_c = qor_sweeps.sync_transition(omegas, knm, alpha, n, phases, 0.0, 4.0, 64, 0.01, 2000, 1000,
                                               client=client, progress=True)

Each task limits the kernel's OpenMP threads to its worker's share of the
machine's cores (``omp_threads``), so that workers sharing a machine do not
oversubscribe it. Dask is an optional dependency (``pip install
'qor_kernel[dask]'``); without it only ``client=None`` is available.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Mapping, Sequence
from typing import Any

import numpy as np

import qor_kernel as qk

__all__ = [
    "basin_stability",
    "lcg_skip",
    "lyapunov_grid",
    "map_params",
    "save_npz",
    "sync_transition",
]

# The kernel's seeded generator: x <- x * A + C modulo 2**64.
_LCG_A = 6364136223846793005
_LCG_C = 1442695040888963407
_MASK = (1 << 64) - 1
# A grid point below this order parameter is unsynchronised.
_SYNC_THRESHOLD = 0.1


def lcg_skip(state: int, draws: int) -> int:
    """The generator state after `draws` draws from `state` (in O(log draws)).

    Used to start a block of basin-stability samples exactly where the
    single-process call would be: sample s starts after s * n draws.
    """
    if draws < 0:
        raise ValueError("draws must be >= 0")
    mul, add = 1, 0  # the affine map of the draws taken so far
    base_mul, base_add = _LCG_A, _LCG_C
    while draws:
        if draws & 1:
            mul, add = (base_mul * mul) & _MASK, (base_mul * add + base_add) & _MASK
        base_mul, base_add = (base_mul * base_mul) & _MASK, (base_mul * base_add + base_add) & _MASK
        draws >>= 1
    return (mul * (state & _MASK) + add) & _MASK


# ---- running tasks here or on a cluster -------------------------------------


def _omp_share(client: Any) -> int:
    """OpenMP threads per task: each machine's cores split over the worker
    threads that run on it (at least 1; the smallest share over the machines)."""
    workers = client.scheduler_info().get("workers", {})
    if not workers:
        return 1
    cores = client.run(os.cpu_count)  # per worker address, measured on its machine
    per_host: dict[str, int] = {}
    for address, info in workers.items():
        host = info.get("host") or address.rsplit(":", 1)[0]
        per_host[host] = per_host.get(host, 0) + max(1, int(info.get("nthreads", 1)))
    shares = []
    for address, info in workers.items():
        host = info.get("host") or address.rsplit(":", 1)[0]
        shares.append((cores.get(address) or 1) // per_host[host])
    return max(1, min(shares))


def _limited(omp_threads: int | None, func: Callable[..., Any], args: tuple, kwargs: dict) -> Any:
    if omp_threads is None:
        return func(*args, **kwargs)
    from threadpoolctl import threadpool_limits

    with threadpool_limits(limits=omp_threads, user_api="openmp"):
        return func(*args, **kwargs)


def _run_tasks(client: Any, func: Callable[..., Any], tasks: Sequence[tuple[tuple, dict]], progress: bool,
               omp_threads: int | None, shared: Sequence[Any] = ()) -> list[Any]:
    """func(*shared, *args, **kwargs) for each (args, kwargs), in task order.

    `shared` arguments (large arrays) are sent to the workers once.
    """
    if client is None:
        return [_limited(omp_threads, func, (*shared, *args), kwargs) for args, kwargs in tasks]
    if omp_threads is None:
        omp_threads = _omp_share(client)
    # Unique keys: data scattered by an earlier sweep may still be being released.
    shared_futures = client.scatter(list(shared), broadcast=True, hash=False) if shared else []
    futures = [
        client.submit(_limited, omp_threads, func, (*shared_futures, *args), kwargs, pure=False, retries=2)
        for args, kwargs in tasks
    ]
    if progress:
        from dask.distributed import progress as dask_progress

        dask_progress(futures)
    return client.gather(futures)


# ---- synchronisation transition ---------------------------------------------


def _aligned(*arrays: Any) -> list[np.ndarray]:
    # Arrays that travelled between processes may arrive in a misaligned
    # buffer; the kernel takes aligned, contiguous float64 arrays.
    return [np.require(a, dtype=np.float64, requirements=["C", "A"]) for a in arrays]


def _sync_points(phases_init, omegas, knm_flat, alpha_flat, n, k_values, dt, n_transient, n_measure):
    phases_init, omegas, knm_flat, alpha_flat = _aligned(phases_init, omegas, knm_flat, alpha_flat)
    return [qk.steady_state_r_fast(phases_init, omegas, knm_flat, alpha_flat, n, float(k), dt, n_transient,
                                   n_measure) for k in k_values]


def _grid(k_min: float, k_max: float, n_points: int) -> np.ndarray:
    # The kernel's grid: j * (k_max - k_min) / (n_points - 1) + k_min, in doubles.
    if n_points == 1:
        return np.array([float(k_min)])
    return np.array([j * (k_max - k_min) / (n_points - 1) + k_min for j in range(n_points)], dtype=np.float64)


_FUSED: bool | None = None


def _interpolation_is_fused() -> bool:
    """Whether the kernel's build evaluates k0 + dk * q with one rounding.

    Measured once on a two-oscillator net whose grid crosses the threshold,
    by comparing the kernel's critical coupling with both roundings.
    """
    global _FUSED
    if _FUSED is None:
        _FUSED = False
        omegas = np.zeros(2)
        knm = np.array([0.0, 1.0, 1.0, 0.0])
        alpha = np.zeros(4)
        phases = np.array([0.0, 3.0])
        for k_max in np.linspace(1.0, 3.0, 41):
            k, r, k_c = qk.trace_sync_transition_fast(omegas, knm, alpha, 2, phases, 0.0, float(k_max), 7, 0.1, 0, 1)
            plain, fused = _crossing(k, r, False), _crossing(k, r, True)
            if plain != fused and not np.isnan(k_c):
                _FUSED = k_c == fused
                break
    return _FUSED


def _crossing(k: np.ndarray, r: np.ndarray, fused: bool) -> float:
    from fractions import Fraction

    for i in range(len(k) - 1):
        if r[i] < _SYNC_THRESHOLD and r[i + 1] >= _SYNC_THRESHOLD:
            if not r[i + 1] > r[i]:
                return float(k[i + 1])
            q = (_SYNC_THRESHOLD - r[i]) / (r[i + 1] - r[i])
            dk = k[i + 1] - k[i]
            if fused:
                return float(Fraction(float(k[i])) + Fraction(float(dk)) * Fraction(float(q)))
            return float(k[i] + dk * q)
    return float("nan")


def sync_transition(omegas, knm_flat, alpha_flat, n: int, phases_init, k_min: float, k_max: float, n_points: int,
                    dt: float, n_transient: int, n_measure: int, *, client: Any = None, points_per_task: int = 1,
                    progress: bool = False, omp_threads: int | None = None):
    """The result of ``trace_sync_transition_fast`` with the same arguments:
    (k_values, r_values, k_critical), the grid points computed as tasks of
    `points_per_task` points each (``steady_state_r_fast`` at each K)."""
    if n_points < 0:
        raise ValueError("n_points must be >= 0")
    if points_per_task < 1:
        raise ValueError("points_per_task must be >= 1")
    k_values = _grid(k_min, k_max, n_points) if n_points else np.zeros(0)
    blocks = [k_values[i:i + points_per_task] for i in range(0, n_points, points_per_task)]
    shared = (np.ascontiguousarray(phases_init, dtype=np.float64), np.ascontiguousarray(omegas, dtype=np.float64),
              np.ascontiguousarray(knm_flat, dtype=np.float64), np.ascontiguousarray(alpha_flat, dtype=np.float64))
    tasks = [((n, block, dt, n_transient, n_measure), {}) for block in blocks]
    results = _run_tasks(client, _sync_points, tasks, progress, omp_threads, shared)
    r_values = np.array([r for block in results for r in block], dtype=np.float64)
    k_critical = _crossing(k_values, r_values, _interpolation_is_fused()) if n_points >= 2 else float("nan")
    return k_values, r_values, k_critical


# ---- basin stability ------------------------------------------------------------


def _basin_block(omegas, knm_flat, alpha_flat, n, dt, n_transient, n_measure, n_samples, seed):
    omegas, knm_flat, alpha_flat = _aligned(omegas, knm_flat, alpha_flat)
    return qk.basin_stability_fast(omegas, knm_flat, alpha_flat, n, dt, n_transient, n_measure, n_samples, 0.0,
                                   seed)[1]


def basin_stability(omegas, knm_flat, alpha_flat, n: int, dt: float, n_transient: int, n_measure: int,
                    n_samples: int, r_threshold: float, seed: int, *, client: Any = None, block_size: int = 64,
                    progress: bool = False, omp_threads: int | None = None):
    """The result of ``basin_stability_fast`` with the same arguments:
    (fraction, r_values, count), the samples split into blocks of
    `block_size`. Block b starts from the generator state the single call
    reaches after b * block_size * n draws, so every sample starts from the
    same phases as in the single call."""
    if block_size < 1:
        raise ValueError("block_size must be >= 1")
    if n_samples < 0 or n < 0 or seed < 0:
        raise ValueError("n, n_samples and seed must be >= 0")
    tasks = []
    for first in range(0, n_samples, block_size):
        count = min(block_size, n_samples - first)
        tasks.append(((n, dt, n_transient, n_measure, count, lcg_skip(seed, first * n)), {}))
    shared = (np.ascontiguousarray(omegas, dtype=np.float64), np.ascontiguousarray(knm_flat, dtype=np.float64),
              np.ascontiguousarray(alpha_flat, dtype=np.float64))
    blocks = _run_tasks(client, _basin_block, tasks, progress, omp_threads, shared)
    r_values = np.concatenate(blocks) if blocks else np.zeros(0)
    count = int(np.count_nonzero(r_values >= r_threshold))  # a NaN never counts
    fraction = count / n_samples if n_samples else 0.0
    return fraction, r_values, count


# ---- Lyapunov spectra -------------------------------------------------------------


def _lyapunov_point(phases_init, omegas, knm, alpha, k_scale, dt, n_steps, qr_interval, zeta, psi):
    phases_init, omegas, knm, alpha = _aligned(phases_init, omegas, knm, alpha)
    return qk.lyapunov_spectrum_fast(phases_init, omegas, knm * k_scale, alpha, dt, n_steps, qr_interval, zeta, psi)


def lyapunov_grid(phases_init, omegas, knm, alpha, k_scales: Sequence[float], *, dt: float = 0.01,
                  n_steps: int = 1000, qr_interval: int = 10, zeta: float = 0.0, psi: float = 0.0,
                  client: Any = None, progress: bool = False, omp_threads: int | None = None) -> np.ndarray:
    """``lyapunov_spectrum_fast`` with the coupling knm * k for each k of
    `k_scales`: a float64 array of shape (len(k_scales), n), one spectrum per
    row."""
    shared = (np.ascontiguousarray(phases_init, dtype=np.float64), np.ascontiguousarray(omegas, dtype=np.float64),
              np.ascontiguousarray(knm, dtype=np.float64), np.ascontiguousarray(alpha, dtype=np.float64))
    tasks = [((float(k), dt, n_steps, qr_interval, zeta, psi), {}) for k in k_scales]
    rows = _run_tasks(client, _lyapunov_point, tasks, progress, omp_threads, shared)
    n = len(shared[1])
    return np.array(rows, dtype=np.float64).reshape(len(rows), n)


# ---- any function over parameter dicts ----------------------------------------------


def map_params(func: Callable[..., Any], params: Sequence[Mapping[str, Any]], *, client: Any = None,
               progress: bool = False, omp_threads: int | None = None) -> list[Any]:
    """[func(**p) for p in params], as one task per dict. `func` must be
    importable by the workers (a module-level function)."""
    tasks = [((), dict(p)) for p in params]
    return _run_tasks(client, func, tasks, progress, omp_threads)


def save_npz(path: str | os.PathLike[str], results: Mapping[str, Any], params: Mapping[str, Any]) -> None:
    """Saves the results with the parameters that made them: each result
    under its own name, each parameter under "param_<name>"."""
    arrays = {name: np.asarray(value) for name, value in results.items()}
    for name, value in params.items():
        key = "param_" + name
        if key in arrays:
            raise ValueError(f"parameter {name!r} collides with a result name")
        arrays[key] = np.asarray(value)
    np.savez(path, **arrays)
