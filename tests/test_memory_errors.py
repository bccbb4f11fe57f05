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
    ],
    ids=["phase-distances", "pac-matrix", "carrier", "stepper-scratch"],
)
def test_a_result_beyond_physical_memory_is_a_memory_error_naming_its_size(call, size):
    with pytest.raises(MemoryError, match=rf"^cannot allocate {size} bytes \(\d+\.\d GiB\): more than the machine's "
                                          rf"\d+\.\d GiB of physical memory$"):
        call()



def test_a_size_beyond_the_address_space_is_a_memory_error_too():
    with pytest.raises(MemoryError, match=r"^cannot allocate the requested buffer: its size exceeds 18446744073709551615 bytes$"):
        qk.PyUPDEStepper(2**62)
