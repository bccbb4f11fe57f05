"""LIF ensemble: membrane updates, spikes, cumulative rates, reset, checks."""

import math

import numpy as np
import pytest
import qor_kernel as qk
from numpy.testing import assert_allclose, assert_array_equal

from conftest import run_python

L = qk.PyLIFEnsemble


def reference(currents, per_layer, substeps, v=None, spikes=None):
    """Voltages and spike counts after `substeps` substeps, as written."""
    inputs = np.repeat(currents, per_layer)
    v = np.zeros(inputs.size) if v is None else v.copy()
    spikes = np.zeros(inputs.size, dtype=np.uint64) if spikes is None else spikes.copy()
    for _ in range(substeps):
        v = (inputs - (v - 0.0) * 0.05) + v
        fired = v >= 1.0
        spikes += fired
        v[fired] = 0.0
    return v, spikes


def test_single_neuron_fires_at_once():
    e = L(1, 1)
    assert_array_equal(e.step(np.array([1.0]), 1), [1000.0])
    assert_array_equal(e.voltages(), [0.0])
    assert_array_equal(e.spike_counts(), [1])


def test_worked_half_current_trajectory():
    e = L(1, 1)
    seen = []
    for _ in range(3):
        rate = e.step(np.array([0.5]), 1)
        seen.append(e.voltages()[0])
    assert_allclose(seen[:2], [0.5, 0.975], rtol=0, atol=1e-15)
    assert seen[2] == 0.0  # 1.42625 crossed the threshold and was reset
    assert rate[0] == pytest.approx(1 / 0.003)
    assert e.step_count == 3
    # Counts and time are cumulative: a silent step lowers the rate.
    assert e.step(np.array([0.0]), 1)[0] == pytest.approx(1 / 0.004)


def test_small_current_never_fires():
    e = L(1, 2)
    assert_array_equal(e.step(np.array([0.05]), 5000), [0.0])
    v = e.voltages()
    assert np.all(v < 1.0) and v[0] == pytest.approx(1.0, abs=1e-9)  # steady state 20 * I


def test_layers_match_reference(rng):
    layers, per = 5, 7
    currents = rng.uniform(-0.1, 0.9, layers)
    e = L(layers, per)
    rates = e.step(currents, 40)
    v, spikes = reference(currents, per, 40)
    # The compiler may fuse the leak's multiply and subtract: one rounding apart.
    assert_allclose(e.voltages(), v, rtol=1e-14, atol=1e-15)
    assert_array_equal(e.spike_counts(), spikes)
    assert e.spike_counts().dtype == np.uint64
    assert_allclose(rates, spikes.reshape(layers, per).sum(axis=1) / (0.040 * per), rtol=1e-15)
    v_first = e.voltages()
    rates = e.step(currents[::-1].copy(), 25)
    v, spikes = reference(currents[::-1], per, 25, v_first, spikes)
    assert_allclose(e.voltages(), v, rtol=1e-14, atol=1e-15)
    assert_array_equal(e.spike_counts(), spikes)
    assert_allclose(rates, spikes.reshape(layers, per).sum(axis=1) / (0.065 * per), rtol=1e-15)


def test_reset_and_states():
    e = L(2, 3, noise_std=-1.0)
    assert (e.n_layers, e.neurons_per_layer, e.n_total, e.step_count) == (2, 3, 6, 0)
    assert e.get_neuron_states() == [{"v": 0.0, "refractory": 0}] * 6
    e.step(np.array([0.7, 0.3]), 3)
    states = e.get_neuron_states()
    assert [s["v"] for s in states] == list(e.voltages())
    assert all(type(s["refractory"]) is int and s["refractory"] == 0 for s in states)
    assert e.reset() is None
    assert e.step_count == 0
    assert_array_equal(e.spike_counts(), np.zeros(6))
    assert_array_equal(e.voltages(), np.zeros(6))
    assert_array_equal(e.step(np.array([0.0, 0.0]), 2), [0.0, 0.0])


def test_noise_std_does_not_enter_the_dynamics():
    currents = np.array([0.3, 0.6, 0.2])
    quiet, noisy = L(3, 4), L(3, 4, noise_std=5.0)
    assert_array_equal(quiet.step(currents, 30), noisy.step(currents, 30))
    assert_array_equal(quiet.voltages(), noisy.voltages())


@pytest.mark.parametrize(
    "args, message",
    [
        ((0, 3), "invalid config: n_layers and neurons_per_layer must be > 0"),
        ((3, 0, math.nan), "invalid config: n_layers and neurons_per_layer must be > 0"),
        ((2, 2, math.inf), "invalid config: LIF params must be finite, dt>0, refractory_period>=0"),
        ((2, 2, math.nan), "invalid config: LIF params must be finite, dt>0, refractory_period>=0"),
        ((2**33, 2**33), "invalid config: n_layers*neurons_per_layer = 8589934592*8589934592 does not fit in memory"),
    ],
    ids=["no-layers", "zero-before-noise", "noise-inf", "noise-nan", "overflow"],
)
def test_constructor_checks(args, message):
    with pytest.raises(ValueError) as info:
        L(*args)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "currents, substeps, message",
    [
        (np.zeros(3), 0, "invalid config: expected 2 currents, got 3"),
        (np.array([math.nan]), 0, "invalid config: expected 2 currents, got 1"),
        (np.array([math.nan, 0.0]), 0, "invalid config: n_substeps must be > 0"),
        (np.array([0.0, -math.inf]), 1, "invalid config: currents must be finite per layer"),
    ],
    ids=["length", "length-first", "substeps-before-finite", "non-finite"],
)
def test_step_checks_change_nothing(currents, substeps, message):
    e = L(2, 2)
    e.step(np.array([0.6, 0.4]), 3)
    before = (e.voltages(), e.spike_counts(), e.step_count)
    with pytest.raises(ValueError) as info:
        e.step(currents, substeps)
    assert str(info.value) == message
    assert_array_equal(e.voltages(), before[0])
    assert_array_equal(e.spike_counts(), before[1])
    assert e.step_count == before[2]


def test_strided_currents_message():
    with pytest.raises(ValueError) as info:
        L(2, 2).step(np.zeros(4)[::2], 1)
    assert str(info.value) == "currents array not contiguous: The given array is not contiguous or is misaligned."


@pytest.mark.slow
def test_thread_count_independence():
    code = """
        import numpy as np, qor_kernel as qk
        e = qk.PyLIFEnsemble(40, 1000)
        rates = e.step(np.linspace(0.0, 0.5, 40), 60)
        print(np.concatenate([rates, e.voltages(), e.spike_counts().astype(float)]).tobytes().hex())
    """
    outs = {run_python(code, env={"OMP_NUM_THREADS": t}) for t in ("1", "2", "3")}
    assert len(outs) == 1
