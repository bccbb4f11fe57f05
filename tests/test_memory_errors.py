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



def test_a_size_beyond_the_address_space_is_a_memory_error_too():
    with pytest.raises(MemoryError, match=r"^cannot allocate the requested buffer: its size exceeds 18446744073709551615 bytes$"):
        qk.PyUPDEStepper(2**62)
