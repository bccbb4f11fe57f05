"""Results do not depend on the number of threads: every entry point's valid
call, and calls large enough to take each parallel loop's parallel path, give
bit-identical results with OMP_NUM_THREADS = 1, 2 and 3."""

from __future__ import annotations

import json
import pathlib

import pytest

from conftest import run_python

TESTS = pathlib.Path(__file__).resolve().parent
# The documented exception: the correlation integral's sampling mode draws a
# fixed share of random pairs per worker.
THREAD_DEPENDENT = ("correlation_integral",)

# Runs in a fresh interpreter per thread count and prints {case: digest}.
SCRIPT = f"""
import hashlib, json, sys
sys.path.insert(0, {str(TESTS)!r})
import numpy as np
import qor_kernel as qk
from fuzz.cases import ENTRIES, VALID, entry_target


def digest(x):
    if isinstance(x, np.ndarray):
        return [x.dtype.str, list(x.shape), hashlib.sha256(np.ascontiguousarray(x).tobytes()).hexdigest()]
    if isinstance(x, float):
        return x.hex()
    if isinstance(x, (list, tuple)):
        return [digest(v) for v in x]
    if isinstance(x, dict):
        return [[str(k), digest(v)] for k, v in x.items()]
    if type(x).__module__ == "qor_kernel":
        return type(x).__name__
    return repr(x)


def run(fn):
    try:
        return digest(fn())
    except Exception as e:
        return "raised " + type(e).__name__ + ": " + str(e)


rng = np.random.default_rng(11)
out = {{}}
for name in sorted(VALID):
    if ENTRIES[name]["kind"] != "property":
        call = VALID[name]()
        out[name] = run(lambda: entry_target(name, call)(*call.args, **call.kwargs))


def upde(method, n=300, steps=12):
    phases = rng.uniform(0, 2 * np.pi, n)
    omegas = rng.normal(1.0, 0.5, n)
    knm = rng.uniform(0.0, 4.0 / n, n * n)
    alpha = rng.uniform(-0.3, 0.3, n * n)
    s = qk.PyUPDEStepper(n, dt=0.01, method=method)
    return lambda: s.run(phases, omegas, knm, 0.2, 0.1, alpha, steps)


def arr(n, scale=1.0):
    return rng.normal(0.0, scale, n)


n = 600
chimera_phases, chimera_knm = rng.uniform(0, 2 * np.pi, n), rng.uniform(0, 1, n * n)
market = rng.uniform(0, 2 * np.pi, 3000 * 40)
signal = np.sin(np.arange(4096) * 0.37) + 0.1 * arr(4096)
channels = np.sin(np.arange(8 * 512) * 0.21) + 0.1 * arr(8 * 512)
trajectory = np.cumsum(arr(70000 * 2, 0.3))
phase_series = np.cumsum(np.abs(arr(70000, 0.4)))
series = arr(200000)
sindy_phases = np.cumsum(rng.normal(0.1, 0.05, 400 * 20))
embedded = np.cumsum(arr(400 * 3, 0.2))
te_phases = np.cumsum(rng.normal(0.2, 0.3, 8 * 300))
wave = np.sin(np.arange(3000) * 0.11) + 0.05 * arr(3000)
rng_phases60 = rng.uniform(0, 2 * np.pi, 60)
knm60 = (np.ones((60, 60)) - np.eye(60)).ravel() * 0.05
rng_phases300 = rng.uniform(0, 2 * np.pi, 300)
knm300 = (np.ones((300, 300)) - np.eye(300)).ravel() * 0.01
SCALED = {{
    "PyUPDEStepper.run euler n=300": upde("euler"),
    "PyUPDEStepper.run rk4 n=300": upde("rk4"),
    "PyUPDEStepper.run rk45 n=300": upde("rk45"),
    "detect_chimera_fast n=600": lambda: qk.detect_chimera_fast(chimera_phases, chimera_knm, n),
    "market_order_parameter_fast t=3000": lambda: qk.market_order_parameter_fast(market, 3000, 40),
    "market_plv_fast t=300": lambda: qk.market_plv_fast(market[: 300 * 20], 300, 20, window=40),
    "extract_phases_fast n=4096": lambda: qk.extract_phases_fast(signal, 100.0),
    "identify_frequencies_fast 8x512": lambda: qk.identify_frequencies_fast(channels, 8, 512, 100.0),
    "poincare_section_fast T=70000": lambda: qk.poincare_section_fast(trajectory, 70000, 2, np.array([1.0, 0.2]),
                                                                       offset=0.0, direction="both"),
    "phase_poincare_fast T=70000": lambda: qk.phase_poincare_fast(phase_series, 70000, 1, oscillator_idx=0,
                                                                   section_phase=0.0),
    "transition_entropy T=200000": lambda: qk.transition_entropy(series, dimension=3, delay=1),
    "ordinal_pattern_sequence T=200000": lambda: qk.ordinal_pattern_sequence(series, dimension=4, delay=2),
    "sindy_fit_fast 20x400": lambda: qk.sindy_fit_fast(sindy_phases, 20, 400, 0.1, 0.05, 10),
    "recurrence_matrix_fast T=400": lambda: qk.recurrence_matrix_fast(embedded, 400, 3, 0.8),
    "recurrence_matrix_fast angular T=400": lambda: qk.recurrence_matrix_fast(embedded, 400, 3, 0.8, angular=True),
    "cross_recurrence_matrix_fast T=400": lambda: qk.cross_recurrence_matrix_fast(embedded, embedded[::-1].copy(),
                                                                                   400, 3, 0.8),
    "transfer_entropy_matrix_fast 8x300": lambda: qk.transfer_entropy_matrix_fast(te_phases, 8, 300, 8),
    "optimal_delay_fast T=3000": lambda: qk.optimal_delay_fast(wave, max_lag=30, n_bins=16),
    "optimal_dimension_fast T=3000": lambda: qk.optimal_dimension_fast(wave, 3, max_dim=5),
    "exact correlation_integral_fast T=300": lambda: qk.correlation_integral_fast(
        embedded[:600], 300, 2, np.array([0.1, 0.5, 1.0, 2.0]), max_pairs=10**6, seed=1),
    "lyapunov_spectrum_fast n=60": lambda: qk.lyapunov_spectrum_fast(
        rng_phases60, np.linspace(-1, 1, 60), knm60, np.zeros(3600), dt=0.01, n_steps=20,
        qr_interval=5, zeta=0.0, psi=0.0),
    "trace_sync_transition_fast 6 points": lambda: qk.trace_sync_transition_fast(
        np.linspace(-1, 1, 20), np.full(400, 0.05), np.zeros(400), 20, rng_phases60[:20], 0.0, 3.0, 6, 0.01, 20, 20),
    "swarmalator_run_fast n=300": lambda: qk.swarmalator_run_fast(
        arr(600), rng_phases300, np.full(300, 0.5), 300, 2, 0.01, 1.0, 1.0, 0.5, 0.5, 5),
    "delayed_kuramoto_run_fast n=300": lambda: qk.delayed_kuramoto_run_fast(
        rng_phases300, arr(300), knm300, np.zeros(90000), 300, 0.1, 0.0, 0.01, 2, 10),
    "torus_run_fast n=300": lambda: qk.torus_run_fast(
        rng_phases300, arr(300), knm300, np.zeros(90000), 300, 0.1, 0.0, 0.01, 10),
    "PyStuartLandauStepper.run n=300": lambda: qk.PyStuartLandauStepper(300, method="rk4").run(
        np.concatenate([rng_phases300, np.full(300, 0.5)]), arr(300), np.ones(300), knm300, np.full(90000, 0.1),
        0.1, 0.0, np.zeros(90000), 0.5, 5),
    "PyLIFEnsemble.step 40x40": lambda: qk.PyLIFEnsemble(40, 40, noise_std=0.0).step(np.linspace(0.0, 2.0, 40), 5),
    "attnres_modulate_fast n=200": lambda: qk.attnres_modulate_fast(
        arr(40000, 0.5), rng_phases300[:200], arr(256), arr(256), arr(256), arr(256), 200, 2, 30, 0.7, 0.5),
    "PyLIFEnsemble.step sliced 2x3": lambda: qk.PyLIFEnsemble(2, 3, noise_std=0.0).step(np.array([0.5, 0.2]),
                                                                                          2 * 10**6 + 3),
    "basin_stability_fast 6 samples": lambda: qk.basin_stability_fast(
        np.linspace(-1, 1, 20), np.full(400, 0.05), np.zeros(400), 20, 0.01, 20, 20, 6, 0.5, 7),
}}
for name, fn in SCALED.items():
    out[name] = run(fn)
print(json.dumps(out))
"""


@pytest.mark.slow
def test_results_are_bit_identical_for_one_two_and_three_threads():
    runs = {t: json.loads(run_python(SCRIPT, env={"OMP_NUM_THREADS": str(t)}, timeout=600)) for t in (1, 2, 3)}
    scaled_raised = {k: v for k, v in runs[1].items() if " " in k and isinstance(v, str) and v.startswith("raised")}
    assert scaled_raised == {}, "the large cases must be valid calls"
    for t in (2, 3):
        differing = sorted(k for k in runs[1] if runs[t].get(k) != runs[1][k] and not k.startswith(THREAD_DEPENDENT))
        assert differing == [], f"OMP_NUM_THREADS={t} changes these results"
