"""Sweeps on Dask: a 64-point synchronisation-transition grid at N = 256 on a
LocalCluster of two worker processes against the single-process call under
one thread. Each point runs 4000 Euler steps of the all-to-all network (about
120 ms here), so Dask's per-task overhead of about 2 ms stays below 2 % of a
task. The results must be identical.

The case needs dask.distributed (the `dask` extra) and is skipped without it;
the cluster is started once, on first use, and closed at exit.
"""

from __future__ import annotations

import atexit

import numpy as np
from threadpoolctl import threadpool_limits

import qor_kernel as qk
import qor_sweeps as qs
from harness import case

N = 256
POINTS = 64
DT, N_TRANSIENT, N_MEASURE = 0.01, 3000, 1000
_client = None


def cluster_client():
    global _client
    if _client is None:
        from distributed import Client, LocalCluster

        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
        _client = Client(cluster)

        def close():
            _client.close()
            cluster.close()

        atexit.register(close)
    return _client


def network():
    rng = np.random.default_rng(20)
    q = (np.arange(N) + 0.5) / N
    omegas = 0.5 * np.tan(np.pi * (q - 0.5))
    knm = np.full(N * N, 1.0 / N)
    return omegas, knm, np.zeros(N * N), rng.uniform(0.0, 2 * np.pi, N)


def single_process_one_thread(*args):
    with threadpool_limits(limits=1, user_api="openmp"):
        return qk.trace_sync_transition_fast(*args)


@case("qor_sweeps.sync_transition (2-worker LocalCluster)", size="N=256, 64 points x 4000 steps",
      reference="trace_sync_transition_fast, one process, 1 thread", target=(">=", 1.8), rtol=0.0, atol=0.0)
def _():
    client = cluster_client()  # ImportError without dask: the case is skipped
    omegas, knm, alpha, phases = network()
    args = (omegas, knm, alpha, N, phases, 0.0, 3.0, POINTS, DT, N_TRANSIENT, N_MEASURE)
    return (lambda: qs.sync_transition(*args, client=client)), (lambda: single_process_one_thread(*args))
