"""Requests whose result cannot fit are refused with MemoryError naming the size,
before any work, instead of the process being killed while the pages are filled."""

import numpy as np
import pytest

import qor_kernel as qk

N = 10**6  # an n*n matrix of float64: 8e12 bytes, more than any machine this runs on


@pytest.mark.parametrize(
    "call, size",
    [
        (lambda: qk.phase_distance_matrix(np.zeros(N)), 8 * N * N),
        (lambda: qk.pac_matrix_compute(np.zeros(N), np.ones(N), 1, N, 18), 8 * N * N),
        (lambda: qk.carrier_decode_fast(np.zeros(0), np.zeros(0), N), 8 * N * N),
        (lambda: qk.PyUPDEStepper(2**40), 8 * 12 * 2**40),
        (lambda: qk.recurrence_matrix_fast(np.zeros(N), N, 1, 0.1), N * N),
        (lambda: qk.cross_recurrence_matrix_fast(np.zeros(N), np.zeros(N), N, 1, 0.1), N * N),
        (lambda: qk.transfer_entropy_matrix_fast(np.zeros(N), N, 1, 8), 8 * N * N),
        (lambda: qk.delay_embed_fast(np.zeros(N), 1, 10**5), 8 * (N - 10**5 + 1) * 10**5),
    ],
    ids=["phase-distances", "pac-matrix", "carrier", "stepper-scratch", "recurrence", "cross-recurrence",
         "transfer-entropy", "delay-embedding"],
)
def test_a_result_beyond_physical_memory_is_a_memory_error_naming_its_size(call, size):
    with pytest.raises(MemoryError, match=rf"^cannot allocate {size} bytes \(\d+\.\d GiB\): more than the machine's "
                                          rf"\d+\.\d GiB of physical memory$"):
        call()


M = 10**5  # an m*m matrix of float64: 8e10 bytes
HUGE = 2**40  # a count of 2^40 float64 values: 8 TiB
I64 = np.int64


def _network(n=3):
    """omegas, knm and alpha of n oscillators."""
    return np.zeros(n), np.full(n * n, 0.5), np.zeros(n * n)


def _broadcast(count, dtype=np.float64):
    """A read-only view of `count` zeros that occupies one element."""
    return np.broadcast_to(np.zeros(1, dtype), (count,))


# Sizes chosen by a count or by the length of an array, past what the fuzzer
# reaches (it pairs every huge count with a broken argument that must be
# reported first).
SIZED = [
    ("coupling-builder", lambda: qk.PyCouplingBuilder().build(M, 1.0, 0.5), 16 * M * M),
    ("prior", lambda: qk.prior_distance_decay_fast(M, 1.0, 0.5), 8 * M * M),
    ("connectome", lambda: qk.load_hcp_connectome_fast(M, 42), 8 * M * M),
    ("hodge-triangles", lambda: qk.hodge_decomposition_fast(
        np.ones(9), np.zeros(3), 3, np.array([0, 1, 1, 2, 0, 2], I64), 3, np.tile(np.array([0, 1, 2], I64), M), M),
     24 * M * M),
    ("imprint", lambda: qk.PyImprintModel(HUGE, 0.1, 1.0), 8 * HUGE),
    ("lag-zeros", lambda: qk.PyLagModel.zeros(M), 8 * M * M),
    ("winding-numbers", lambda: qk.winding_numbers(np.zeros(4), HUGE), 8 * HUGE),
    ("coupling-estimate", lambda: qk.estimate_coupling_fast(np.zeros(0), np.zeros(0), 10**6, 5, 0.1), 8 * 10**12),
    ("koopman", lambda: qk.koopman_edmd_solve_fast(np.zeros(M), np.zeros(0), np.zeros(M), np.zeros(1), 1, M, 0, 1, 0.1),
     32 * M * (2 * M + 1)),
    ("basin-samples", lambda: qk.basin_stability_fast(*_network(), 3, 0.01, 5, 5, HUGE, 0.5, 7),
     8 * HUGE),
    ("sync-transition-grid", lambda: qk.trace_sync_transition_fast(
        *_network(), 3, np.zeros(3), 0.0, 2.0, HUGE, 0.01, 5, 5), 16 * HUGE),
    ("swarmalator-stepper", lambda: qk.PySwarmalatorStepper(HUGE, 1), 40 * HUGE),
    ("swarmalator-trajectory", lambda: qk.swarmalator_run_fast(
        np.zeros(8), np.zeros(4), np.zeros(4), 4, 2, 0.01, 1.0, 1.0, 0.5, 0.5, HUGE), 8 * 12 * HUGE),
    ("delay-history", lambda: qk.delayed_kuramoto_run_fast(
        np.zeros(4), np.zeros(4), np.zeros(16), np.zeros(16), 4, 0.0, 0.0, 0.01, HUGE, 2 * HUGE), 8 * (HUGE + 1) * 8),
    ("inertial-trajectory", lambda: qk.inertial_run_fast(
        np.zeros(4), np.zeros(4), np.zeros(4), np.zeros(16), np.ones(4), np.ones(4), 4, 0.01, HUGE), 2 * 8 * 4 * HUGE),
    ("sparse-stepper", lambda: qk.PySparseUPDEStepper(HUGE), 8 * 17 * HUGE),
    ("stuart-landau-stepper", lambda: qk.PyStuartLandauStepper(HUGE), 8 * 25 * HUGE),
    ("sheaf-stepper", lambda: qk.PySheafUPDEStepper(HUGE, 1), 8 * (13 * HUGE + 2)),
    ("lif-ensemble", lambda: qk.PyLIFEnsemble(2**20, 2**20), 32 * HUGE),
    # A broadcast view claims its length without holding it.
    ("broadcast-sequence", lambda: qk.PyImprintModel(2, 0.1, 1.0).update(_broadcast(HUGE), 0.1), 8 * HUGE),
    ("broadcast-sequence-items", lambda: qk.PyImprintModel(2, 0.1, 1.0).update(_broadcast(HUGE, np.float32), 0.1),
     48 * HUGE),
    ("broadcast-array-copy", lambda: qk.PyActiveInferenceAgent().control(_broadcast(HUGE), dt=0.1), 8 * HUGE),
]


@pytest.mark.parametrize("call, size", [c[1:] for c in SIZED], ids=[c[0] for c in SIZED])
def test_every_sized_buffer_is_checked_before_it_is_allocated(call, size):
    with pytest.raises(MemoryError, match=rf"^cannot allocate {size} bytes \(\d+\.\d GiB\): more than the machine's "
                                          rf"\d+\.\d GiB of physical memory$"):
        call()


def test_a_size_beyond_the_address_space_is_a_memory_error_too():
    with pytest.raises(MemoryError, match=r"^cannot allocate the requested buffer: its size exceeds 18446744073709551615 bytes$"):
        qk.PyUPDEStepper(2**62)
