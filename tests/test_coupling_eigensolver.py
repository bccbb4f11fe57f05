"""The dense symmetric eigensolver behind the spectral tools: accuracy, NaN
propagation, independence of the library's thread setting, fork safety."""

import ctypes
import os
import select
import signal
import time

import numpy as np
import pytest

import qor_kernel as qk


def laplacian(knm, n):
    w = (np.abs(knm.reshape(n, n)) + np.abs(knm.reshape(n, n).T)) / 2
    np.fill_diagonal(w, 0.0)
    return np.diag(w.sum(1)) - w


@pytest.mark.parametrize("n", [2, 3, 17, 64, 300])
def test_matches_numpy_eigenpairs(rng, n):
    knm = rng.uniform(-1.0, 1.0, n * n)
    lap = laplacian(knm, n)
    ref = np.linalg.eigvalsh(lap)
    tol = 1e-12 * max(1.0, ref[-1]) * n
    assert qk.fiedler_value_fast(knm, n) == pytest.approx(ref[1], abs=tol)
    v = qk.fiedler_vector_fast(knm, n)
    assert np.linalg.norm(v) == pytest.approx(1.0, abs=1e-12 * n)
    assert np.linalg.norm(lap @ v - ref[1] * v) <= tol * 10
    if n >= 3:
        assert qk.spectral_gap_fast(knm, n) == pytest.approx(ref[2] - ref[1], abs=2 * tol)


@pytest.mark.parametrize("bad", [np.nan, np.inf], ids=["nan", "inf"])
def test_non_finite_lower_triangle_gives_nan_everywhere(bad):
    n = 5
    knm = np.ones(n * n)
    knm[3 * n + 1] = bad
    assert np.isnan(qk.fiedler_value_fast(knm, n))
    assert np.isnan(qk.spectral_gap_fast(knm, n))
    assert np.isnan(qk.fiedler_vector_fast(knm, n)).all()


def _lapack():
    scipy_openblas32 = pytest.importorskip("scipy_openblas32")
    lib = ctypes.CDLL(os.path.join(scipy_openblas32.get_lib_dir(), "libscipy_openblas.so"))
    lib.scipy_openblas_get_num_threads.restype = ctypes.c_int
    return lib


def test_results_do_not_depend_on_the_library_thread_setting(rng):
    # Someone else in the process (a thread-pool limiter, for one) raises the
    # library's thread count: our calls still run it on one thread and give
    # the same bits.
    lib = _lapack()
    n = 400
    knm = rng.uniform(0.0, 1.0, n * n)
    before = qk.fiedler_vector_fast(knm, n), qk.fiedler_value_fast(knm, n)
    lib.scipy_openblas_set_num_threads(4)
    try:
        after = qk.fiedler_vector_fast(knm, n), qk.fiedler_value_fast(knm, n)
    finally:
        lib.scipy_openblas_set_num_threads(1)
    assert before[0].tobytes() == after[0].tobytes()
    assert before[1] == after[1]


@pytest.mark.slow
def test_results_do_not_depend_on_thread_environment():
    from conftest import run_python

    code = """
        import numpy as np, qor_kernel as qk
        k = np.random.default_rng(5).uniform(size=500 * 500)
        print(qk.fiedler_value_fast(k, 500).hex(), qk.fiedler_vector_fast(k, 500).tobytes().hex())
    """
    outs = {
        run_python(code, env={"OMP_NUM_THREADS": t, "OPENBLAS_NUM_THREADS": t}) for t in ("1", "2", "4")
    }
    assert len(outs) == 1


def test_forked_child_completes_eigendecomposition(rng):
    n = 300
    knm = rng.uniform(0.0, 1.0, n * n)
    expected = qk.fiedler_vector_fast(knm, n)  # the parent has used the solver
    read_fd, write_fd = os.pipe()
    pid = os.fork()
    if pid == 0:  # pragma: no cover - child
        try:
            os.close(read_fd)
            os.write(write_fd, qk.fiedler_vector_fast(knm, n).tobytes())
        finally:
            os._exit(0)
    os.close(write_fd)
    data = b""
    deadline = time.monotonic() + 60.0
    try:
        while len(data) < 8 * n:
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([read_fd], [], [], max(remaining, 0.0))
            if not ready:
                break
            chunk = os.read(read_fd, 1 << 16)
            if not chunk:
                break
            data += chunk
    finally:
        os.close(read_fd)
        finished, _ = os.waitpid(pid, os.WNOHANG)
        if finished == 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
    assert data == expected.tobytes(), "the forked child did not complete its decomposition"
