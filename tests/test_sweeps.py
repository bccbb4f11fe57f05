"""The sweep helpers give the single-process results, in one process and on a
Dask cluster of worker processes (also when a worker dies mid-sweep)."""

import os
import pathlib
import pickle
import signal
import threading
import time

import numpy as np
import pytest

import qor_kernel as qk
import qor_sweeps as qs
from pickle_cases import CASES, assert_same

MASK = (1 << 64) - 1


def lcg_reference(state, draws):
    for _ in range(draws):
        state = (state * 6364136223846793005 + 1442695040888963407) & MASK
    return state


def all_to_all(n, k=1.0):
    knm = np.full((n, n), k / n)
    np.fill_diagonal(knm, 0.0)
    return knm.ravel()


def network(n, seed=3):
    rng = np.random.default_rng(seed)
    return rng.normal(0.0, 0.5, n), all_to_all(n), np.zeros(n * n), rng.uniform(0.0, 2 * np.pi, n)


def assert_sync_equal(ours, ref):
    np.testing.assert_array_equal(ours[0], ref[0])
    np.testing.assert_array_equal(ours[1], ref[1])
    assert ours[2] == ref[2] or (np.isnan(ours[2]) and np.isnan(ref[2]))


# ---- in one process ----------------------------------------------------------------


@pytest.mark.parametrize("state, draws", [(0, 0), (0, 1), (12345, 7), (MASK, 1000), (2**63 + 5, 4097)],
                         ids=lambda v: str(v))
def test_lcg_skip_matches_stepping(state, draws):
    assert qs.lcg_skip(state, draws) == lcg_reference(state, draws)


SYNC_CASES = {
    # a grid that crosses the threshold, so k_critical is interpolated
    "crossing": (100, 0.0, 3.0, 17, 0.05, 150, 150),
    "no-crossing": (6, 2.0, 3.0, 5, 0.05, 50, 50),
    "one-point": (6, 1.5, 3.0, 1, 0.05, 50, 50),
    "empty": (6, 0.0, 1.0, 0, 0.05, 10, 10),
}


@pytest.mark.parametrize("case", sorted(SYNC_CASES), ids=str)
@pytest.mark.parametrize("points_per_task", [1, 3])
def test_sync_transition_equals_single_call(case, points_per_task):
    n, k_min, k_max, points, dt, n_tr, n_me = SYNC_CASES[case]
    om, knm, al, ph = network(n)
    ref = qk.trace_sync_transition_fast(om, knm, al, n, ph, k_min, k_max, points, dt, n_tr, n_me)
    ours = qs.sync_transition(om, knm, al, n, ph, k_min, k_max, points, dt, n_tr, n_me,
                              points_per_task=points_per_task)
    assert_sync_equal(ours, ref)
    if case == "crossing":
        assert np.isfinite(ref[2])


def test_sync_transition_interpolates_like_the_kernel_on_many_grids():
    # The critical coupling is interpolated exactly as the kernel rounds it.
    om, knm, al = np.zeros(2), np.array([0.0, 1.0, 1.0, 0.0]), np.zeros(4)
    ph = np.array([0.0, 3.0])
    crossings = 0
    for k_max in np.linspace(0.5, 4.0, 30):
        ref = qk.trace_sync_transition_fast(om, knm, al, 2, ph, 0.0, float(k_max), 9, 0.1, 0, 1)
        assert_sync_equal(qs.sync_transition(om, knm, al, 2, ph, 0.0, float(k_max), 9, 0.1, 0, 1), ref)
        crossings += np.isfinite(ref[2])
    assert crossings > 10


@pytest.mark.parametrize("n_samples, block_size", [(0, 4), (1, 4), (23, 5), (24, 6), (10, 64)],
                         ids=lambda v: str(v))
def test_basin_stability_blocks_equal_single_call(n_samples, block_size):
    n = 5
    om, knm, al, _ = network(n)
    ref = qk.basin_stability_fast(om, 3 * knm, al, n, 0.05, 80, 40, n_samples, 0.6, 987654321)
    ours = qs.basin_stability(om, 3 * knm, al, n, 0.05, 80, 40, n_samples, 0.6, 987654321, block_size=block_size)
    assert ours[0] == ref[0] and ours[2] == ref[2]
    np.testing.assert_array_equal(ours[1], ref[1])


def test_lyapunov_grid_equals_single_calls():
    n = 4
    om, knm, al, ph = network(n)
    scales = [0.0, 0.5, 2.0]
    grid = qs.lyapunov_grid(ph, om, knm, al, scales, dt=0.02, n_steps=200, qr_interval=5)
    assert grid.shape == (3, n) and grid.dtype == np.float64
    for row, k in zip(grid, scales):
        np.testing.assert_array_equal(row, qk.lyapunov_spectrum_fast(ph, om, knm * k, al, 0.02, 200, 5))


def steady_point(k_scale, seed):
    om, knm, al, ph = network(6, seed)
    return qk.steady_state_r_fast(ph, om, knm, al, 6, k_scale, 0.05, 40, 40)


def test_map_params_and_save_npz(tmp_path):
    params = [{"k_scale": k, "seed": s} for k in (0.5, 2.0) for s in (1, 2)]
    results = qs.map_params(steady_point, params)
    assert results == [steady_point(**p) for p in params]
    path = tmp_path / "sweep.npz"
    qs.save_npz(path, {"r": results}, {"k_scale": [p["k_scale"] for p in params], "seed": [p["seed"] for p in params]})
    with np.load(path) as f:
        assert sorted(f.files) == ["param_k_scale", "param_seed", "r"]
        np.testing.assert_array_equal(f["r"], results)
        np.testing.assert_array_equal(f["param_seed"], [1, 2, 1, 2])
    with pytest.raises(ValueError, match="collides"):
        qs.save_npz(path, {"param_x": [1]}, {"x": [1]})


# ---- on a LocalCluster of two worker processes ---------------------------------------

try:
    import distributed  # noqa: F811
except ImportError:  # pragma: no cover - CI runs without dask
    distributed = None

needs_dask = pytest.mark.skipif(distributed is None, reason="dask.distributed is not installed")


@pytest.fixture(scope="module")
def client():
    # Workers are fresh processes: they find the module, the helpers and the
    # test cases through PYTHONPATH.
    here = pathlib.Path(__file__).parent
    paths = [str(pathlib.Path(qk.__file__).parent), str(pathlib.Path(qs.__file__).parent.parent), str(here)]
    old = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join(paths + ([old] if old else []))
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, distributed.Client(cluster) as c:
            yield c
    finally:
        if old is None:
            os.environ.pop("PYTHONPATH", None)
        else:
            os.environ["PYTHONPATH"] = old


@pytest.mark.slow
@needs_dask
def test_sweeps_on_cluster_equal_single_process(client):
    n, k_min, k_max, points, dt, n_tr, n_me = SYNC_CASES["crossing"]
    om, knm, al, ph = network(n)
    ref = qk.trace_sync_transition_fast(om, knm, al, n, ph, k_min, k_max, points, dt, n_tr, n_me)
    assert_sync_equal(qs.sync_transition(om, knm, al, n, ph, k_min, k_max, points, dt, n_tr, n_me, client=client),
                      ref)

    ref_b = qk.basin_stability_fast(om, 3 * knm, al, n, 0.05, 80, 40, 37, 0.6, 42)
    ours_b = qs.basin_stability(om, 3 * knm, al, n, 0.05, 80, 40, 37, 0.6, 42, block_size=5, client=client)
    assert ours_b[0] == ref_b[0] and ours_b[2] == ref_b[2]
    np.testing.assert_array_equal(ours_b[1], ref_b[1])

    scales = [0.0, 1.0, 2.5]
    np.testing.assert_array_equal(qs.lyapunov_grid(ph, om, knm, al, scales, n_steps=150, client=client),
                                  qs.lyapunov_grid(ph, om, knm, al, scales, n_steps=150))

    params = [{"k_scale": k, "seed": s} for k in (0.5, 2.0) for s in (1, 2)]
    assert qs.map_params(steady_point, params, client=client) == qs.map_params(steady_point, params)


def behave_remote(case, blob):
    """On a worker: unpickle the object, run its behaviour, send both back."""
    obj = pickle.loads(blob)
    result = CASES[case][2](obj)
    return pickle.dumps((result, obj))


@pytest.mark.slow
@needs_dask
def test_pickled_objects_behave_identically_on_workers(client):
    futures = {case: client.submit(behave_remote, case, pickle.dumps(make()), pure=False)
               for case, (_, make, _) in CASES.items()}
    for case, future in futures.items():
        _, make, behave = CASES[case]
        remote_result, remote_obj = pickle.loads(future.result())
        local = make()
        assert_same(remote_result, behave(local))
        # The object came back in the state the worker left it in.
        assert_same(remote_obj.__reduce__()[1][0], local.__reduce__()[1][0])


@pytest.mark.slow
@needs_dask
def test_worker_killed_mid_sweep_is_retried_with_identical_result(client):
    # Tasks of about a tenth of a second each, so that the sweep is still
    # running when the worker is killed, however fast the machine.
    n, n_samples = 64, 24
    om, knm, al, _ = network(n)
    args = (om, 2 * knm, al, n, 0.05, 30000, 10000, n_samples, 0.5, 7)
    ref = qk.basin_stability_fast(*args)
    out = {}

    def sweep():
        out["result"] = qs.basin_stability(*args, block_size=1, client=client)

    thread = threading.Thread(target=sweep)
    thread.start()
    deadline = time.monotonic() + 60
    # Kill one worker process while it runs a task (its nanny starts a new one).
    busy: list[str] = []
    while time.monotonic() < deadline and not busy:
        busy = sorted(a for a, tasks in client.processing().items() if tasks)
        time.sleep(0.02)
    victim = busy[0]
    pid = client.run(os.getpid, workers=[victim])[victim]
    assert thread.is_alive()
    os.kill(pid, signal.SIGKILL)
    thread.join(timeout=300)
    assert not thread.is_alive()
    while time.monotonic() < deadline and victim in client.scheduler_info()["workers"]:
        time.sleep(0.1)
    assert victim not in client.scheduler_info()["workers"]  # it did die
    fraction, r_values, count = out["result"]
    assert fraction == ref[0] and count == ref[2]
    np.testing.assert_array_equal(r_values, ref[1])
