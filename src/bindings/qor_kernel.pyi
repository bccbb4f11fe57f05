# Type stubs of the qor_kernel extension module, written by hand and checked
# against the module by `python -m mypy.stubtest qor_kernel` in the tests.
from collections.abc import Sequence
from typing import TypeAlias, final

import numpy
import numpy.typing

_F64: TypeAlias = numpy.typing.NDArray[numpy.float64]

__all__ = [
    # supervisor decisions
    "PyRegimeManager",
    "PySupervisorPolicy",
    "PyRuleEngine",
    # synchrony measures
    "order_parameter",
    "plv",
    "phase_distance_matrix",
    # spectral graph tools
    "fiedler_value_fast",
    "fiedler_vector_fast",
    "spectral_gap_fast",
    # supervisor tools
    "PyPetriNet",
    "PyBoundaryObserver",
    "PyCoherenceMonitor",
    "PyActionProjector",
    "PyActiveInferenceAgent",
    # dense UPDE stepper
    "PyUPDEStepper",
    # oscillators
    "physical_extract",
    "event_phase",
    "ring_phase",
    "ring_phases_fast",
    "graph_walk_phase",
    "graph_walk_phases_fast",
    "transition_quality",
    "transition_qualities_fast",
    "PyPhaseQualityScorer",
    # costs
    "compute_ethical_cost_fast",
    "compute_ssgf_costs_fast",
    "boltzmann_weight_fast",
    "effective_temperature_fast",
    "add_langevin_noise_fast",
    "classify_sleep_stage_fast",
    "ultradian_phase_fast",
    "twin_divergence_fast",
    # identification
    "sindy_fit_fast",
    "koopman_edmd_solve_fast",
    "pid_decomposition_fast",
    # metrics
    "detect_chimera_fast",
    "layer_coherence",
    "compute_layer_coherence_fast",
    "detect_regimes_fast",
    "compute_itpc_fast",
    "itpc_persistence_fast",
    "frequency_specificity_fast",
    "pac_modulation_index",
    "pac_matrix_compute",
    "market_order_parameter_fast",
    "market_plv_fast",
    "winding_numbers",
    "compute_npe",
    "entropy_production_rate",
    "entropy_from_phases_fast",
    # signal
    "poincare_section_fast",
    "phase_poincare_fast",
    "identify_frequencies_fast",
    "extract_phases_fast",
    "extract_envelope_fast",
    "envelope_modulation_depth_fast",
    "carrier_decode_fast",
    "ordinal_pattern_sequence",
    "transition_entropy",
    # collective
    "steady_state_r_fast",
    "trace_sync_transition_fast",
    "find_critical_coupling_bif_fast",
    "basin_stability_fast",
    "lyapunov_spectrum_fast",
    "kaplan_yorke_dimension_fast",
    "critical_coupling_fast",
    "sync_convergence_rate_fast",
    "fit_lorentzian_fast",
    "steady_state_r_oa_fast",
    # timeseries
    "recurrence_matrix_fast",
    "cross_recurrence_matrix_fast",
    "rqa_fast",
    "phase_transfer_entropy_fast",
    "transfer_entropy_matrix_fast",
    "te_adapt_coupling_fast",
    "delay_embed_fast",
    "optimal_delay_fast",
    "optimal_dimension_fast",
    "correlation_integral_fast",
    # swarmalator
    "PySwarmalatorStepper",
    "swarmalator_run_fast",
    # delay
    "delayed_kuramoto_run_fast",
    # torus_oa
    "torus_run_fast",
    "oa_run_fast",
    # lif
    "PyLIFEnsemble",
    # sparse_upde
    "PySparseUPDEStepper",
    # stuart_landau
    "PyStuartLandauStepper",
    # sheaf_upde
    "PySheafUPDEStepper",
    # inertial
    "PyInertialStepper",
    "inertial_step_fast",
    "inertial_run_fast",
    # splitting
    "PySplittingStepper",
    "splitting_run_fast",
    # hypergraph
    "PyHypergraphStepper",
    "hypergraph_run_fast",
    # simplicial
    "PySimplicialStepper",
    "simplicial_run_fast",
    # coupling
    "attnres_modulate_fast",
    "spatial_modulate_fast",
    "PyCouplingBuilder",
    "reduce_coupling_fast",
    "prior_distance_decay_fast",
    "prior_log_probability_fast",
    "load_hcp_connectome_fast",
    "hodge_decomposition_fast",
    "estimate_coupling_fast",
    "compute_ei_balance_fast",
    "adjust_ei_ratio_fast",
    "PyImprintModel",
    "PyLagModel",
]

# ---- supervisor decisions ----------------------------------------------------

_Regime: TypeAlias = str
_ActionDict: TypeAlias = dict[str, str | float]
_RuleCondition: TypeAlias = tuple[str, str, float]
_RuleActionTuple: TypeAlias = tuple[str, str, float, float]
_Rule: TypeAlias = tuple[str, Sequence[str], Sequence[_RuleCondition], str, Sequence[_RuleActionTuple], float, int]
_FiredAction: TypeAlias = tuple[str, str, float, float, str]

@final
class PyRegimeManager:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyRegimeManager: ...
    def __new__(cls, hysteresis: float = 0.05, cooldown_steps: int = 10, hysteresis_hold_steps: int = 0) -> PyRegimeManager: ...
    def evaluate(self, layer_rs: Sequence[float], hard_violations: Sequence[str]) -> _Regime: ...
    def transition(self, proposed: _Regime) -> _Regime: ...
    def force_transition(self, regime: _Regime) -> _Regime: ...
    @property
    def current(self) -> _Regime: ...
    @property
    def transition_log(self) -> list[tuple[int, _Regime, _Regime]]: ...

@final
class PySupervisorPolicy:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PySupervisorPolicy: ...
    def __new__(cls, hysteresis: float = 0.05, cooldown_steps: int = 10) -> PySupervisorPolicy: ...
    def decide(self, layer_rs: Sequence[float], hard_violations: Sequence[str]) -> list[_ActionDict]: ...

@final
class PyRuleEngine:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyRuleEngine: ...
    def __new__(cls, rules: Sequence[_Rule]) -> PyRuleEngine: ...
    def evaluate(self, regime: str, ctx: dict[str, float]) -> list[_FiredAction]: ...
    def evaluate_state(
        self,
        regime: str,
        layer_rs: Sequence[float],
        good_layers: Sequence[int],
        bad_layers: Sequence[int],
        extra: dict[str, float] | None = None,
    ) -> list[_FiredAction]: ...
    def advance_clock(self, dt: float) -> None: ...
    def reset(self) -> None: ...
    def fire_count(self, rule_name: str) -> int: ...
    def last_fire_time(self, rule_name: str) -> float | None: ...
    @property
    def clock(self) -> float: ...
    @property
    def rule_names(self) -> list[str]: ...
    @property
    def fire_counts(self) -> dict[str, int]: ...
    @property
    def last_fire_times(self) -> dict[str, float]: ...

# ---- synchrony measures ------------------------------------------------------

def order_parameter(phases: _F64) -> tuple[float, float]: ...
def plv(phases_a: _F64, phases_b: _F64) -> float: ...
def phase_distance_matrix(phases: _F64) -> _F64: ...

# ---- spectral graph tools ----------------------------------------------------

def fiedler_value_fast(knm: _F64, n: int) -> float: ...
def fiedler_vector_fast(knm: _F64, n: int) -> _F64: ...
def spectral_gap_fast(knm: _F64, n: int) -> float: ...
# ---- supervisor tools --------------------------------------------------------

_Arc: TypeAlias = tuple[str, int]
_TransitionSpec: TypeAlias = tuple[str, Sequence[_Arc], Sequence[_Arc], str | None]
_BoundaryDef: TypeAlias = tuple[str, str, float | None, float | None, str]

@final
class PyPetriNet:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyPetriNet: ...
    def __new__(cls, places: Sequence[str], transitions: Sequence[_TransitionSpec]) -> PyPetriNet: ...
    def step(self, tokens: dict[str, int], ctx: dict[str, float]) -> tuple[dict[str, int], str | None]: ...
    def enabled(self, tokens: dict[str, int], ctx: dict[str, float]) -> list[str]: ...
    def active_places(self, tokens: dict[str, int]) -> list[str]: ...
    @property
    def place_names(self) -> list[str]: ...
    @property
    def transition_names(self) -> list[str]: ...

@final
class PyBoundaryObserver:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyBoundaryObserver: ...
    def __new__(cls) -> PyBoundaryObserver: ...
    def observe(self, defs: Sequence[_BoundaryDef], values: dict[str, float]) -> dict[str, list[str]]: ...

@final
class PyCoherenceMonitor:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyCoherenceMonitor: ...
    def __new__(cls, good_layers: Sequence[int], bad_layers: Sequence[int]) -> PyCoherenceMonitor: ...
    def compute_r_good(self, layer_rs: Sequence[float]) -> float: ...
    def compute_r_bad(self, layer_rs: Sequence[float]) -> float: ...
    def detect_phase_lock(
        self,
        layer_rs: Sequence[float],
        psi_values: Sequence[float],
        cross_layer_alignment: Sequence[float],
        threshold: float,
    ) -> list[tuple[int, int]]: ...

@final
class PyActionProjector:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyActionProjector: ...
    def __new__(cls, rate_limits: dict[str, float], value_bounds: dict[str, tuple[float, float]]) -> PyActionProjector: ...
    def project(self, knob: str, value: float, previous_value: float) -> float: ...

@final
class PyActiveInferenceAgent:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyActiveInferenceAgent: ...
    def __new__(cls, n_hidden: int = 4, target_r: float = 0.5, lr: float = 1.0) -> PyActiveInferenceAgent: ...
    def control(
        self,
        phases: _F64 | None = None,
        r_obs: float | None = None,
        psi_obs: float | None = None,
        dt: float = 0.0,
    ) -> tuple[float, float]: ...
    @property
    def target_r(self) -> float: ...
    @target_r.setter
    def target_r(self, value: float) -> None: ...
# ---- dense UPDE stepper ------------------------------------------------------

@final
class PyUPDEStepper:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyUPDEStepper: ...
    def __new__(
        cls,
        n: int,
        dt: float = 0.01,
        method: str = "euler",
        n_substeps: int = 1,
        atol: float = 1e-06,
        rtol: float = 0.001,
    ) -> PyUPDEStepper: ...
    @property
    def n(self) -> int: ...
    @property
    def last_dt(self) -> float: ...
    def step(self, phases: _F64, omegas: _F64, knm: _F64, zeta: float, psi: float, alpha: _F64) -> _F64: ...
    def run(
        self, phases: _F64, omegas: _F64, knm: _F64, zeta: float, psi: float, alpha: _F64, n_steps: int
    ) -> _F64: ...
    def run_omega_schedule(
        self, phases: _F64, omega_schedule: _F64, knm: _F64, zeta: float, psi: float, alpha: _F64, n_steps: int
    ) -> _F64: ...
    def run_doppler_schedule(
        self,
        phases: _F64,
        omega_schedule: _F64,
        knm: _F64,
        zeta: float,
        psi: float,
        alpha: _F64,
        velocity_schedule: _F64,
        doppler_strength: float,
        doppler_epsilon: float,
        n_steps: int,
    ) -> _F64: ...
    def run_moving_frame_schedule(
        self,
        phases: _F64,
        positions: _F64,
        omega_schedule: _F64,
        knm: _F64,
        zeta: float,
        psi: float,
        alpha: _F64,
        velocity_schedule: _F64,
        spatial_k_base: float,
        spatial_decay_form: int,
        spatial_decay_exponent: float,
        spatial_decay_length_scale: float,
        spatial_epsilon: float,
        doppler_strength: float,
        doppler_epsilon: float,
        n_steps: int,
    ) -> _F64: ...
    def set_plasticity(self, lr: float, decay: float = 0.0, modulator: float = 1.0) -> None: ...
    def disable_plasticity(self) -> None: ...
    def order_parameter(self) -> tuple[float, float]: ...

# ---- oscillators -------------------------------------------------------------

def physical_extract(real: _F64, imag: _F64, sample_rate: float) -> tuple[float, float, float, float]: ...
def event_phase(timestamps: _F64) -> tuple[float, float, float]: ...
def ring_phase(state_index: int, n_states: int) -> float: ...
def ring_phases_fast(state_indices: numpy.typing.NDArray[numpy.int64], n_states: int) -> _F64: ...
def graph_walk_phase(position: int, walk_length: int) -> float: ...
def graph_walk_phases_fast(state_indices: numpy.typing.NDArray[numpy.int64], n_states: int) -> _F64: ...
def transition_quality(step_size: int, n_states: int) -> float: ...
def transition_qualities_fast(
    state_indices: numpy.typing.NDArray[numpy.int64], n_states: int, initial_quality: float
) -> _F64: ...
@final
class PyPhaseQualityScorer:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyPhaseQualityScorer: ...
    def __new__(cls, collapse_threshold: float = 0.1, min_quality: float = 0.3) -> PyPhaseQualityScorer: ...
    def score(self, qualities: Sequence[float], amplitudes: Sequence[float]) -> float: ...
    def is_collapsed(self, qualities: Sequence[float]) -> bool: ...
    def downweight_mask(self, qualities: Sequence[float]) -> list[float]: ...

# ---- costs -------------------------------------------------------------------

def compute_ethical_cost_fast(
    phases: _F64,
    knm: _F64,
    n: int,
    alpha_r: float,
    beta_k: float,
    gamma_q: float,
    nu_s: float,
    kappa: float,
    r_min: float,
    connectivity_min: float,
    max_coupling: float,
) -> tuple[float, float, float, int]: ...
def compute_ssgf_costs_fast(
    w_flat: _F64, phases: _F64, n: int, w1: float = 1.0, w2: float = 0.5, w3: float = 0.1, w4: float = 0.1
) -> tuple[float, float, float, float, float]: ...
def boltzmann_weight_fast(u_total: float, temperature: float) -> float: ...
def effective_temperature_fast(costs: _F64) -> float: ...
def add_langevin_noise_fast(z: _F64, temperature: float, dt: float, seed: int) -> _F64: ...
def classify_sleep_stage_fast(r: float, functional_desync: bool) -> int: ...
def ultradian_phase_fast(timestamps: _F64, stages: numpy.typing.NDArray[numpy.uint8]) -> float: ...
def twin_divergence_fast(
    model_phases: _F64, observed_phases: _F64, model_order: _F64, observed_order: _F64, n: int, w: int, n_bins: int
) -> _F64: ...
# ---- identification ----------------------------------------------------------

def sindy_fit_fast(phases: _F64, n_osc: int, n_time: int, dt: float, threshold: float, max_iter: int) -> _F64: ...
def koopman_edmd_solve_fast(
    x_lift: _F64,
    inputs: _F64,
    y_lift: _F64,
    states: _F64,
    k: int,
    n_lift: int,
    m: int,
    n_state: int,
    regularisation: float,
) -> tuple[_F64, _F64, _F64]: ...
def pid_decomposition_fast(
    phase_history: _F64,
    t: int,
    n: int,
    group_a: numpy.typing.NDArray[numpy.int64],
    group_b: numpy.typing.NDArray[numpy.int64],
    n_bins: int = 32,
) -> tuple[float, float]: ...

# ---- metrics -----------------------------------------------------------------

_I64: TypeAlias = numpy.typing.NDArray[numpy.int64]

def detect_chimera_fast(phases: _F64, knm: _F64, n: int) -> tuple[list[int], list[int], float, _F64]: ...
def layer_coherence(phases: _F64, indices: Sequence[int]) -> float: ...
def compute_layer_coherence_fast(phases: _F64, indices: _I64) -> float: ...
def detect_regimes_fast(
    r: _F64, sync_threshold: float = 0.7, desync_threshold: float = 0.3
) -> numpy.typing.NDArray[numpy.int32]: ...
def compute_itpc_fast(phases_flat: _F64, n_trials: int, n_timepoints: int) -> _F64: ...
def itpc_persistence_fast(phases_flat: _F64, n_trials: int, n_timepoints: int, pause_indices: _I64) -> float: ...
def frequency_specificity_fast(
    phases: _F64, n_trials: int, n_timepoints: int, target_freq: float, control_freq: float
) -> float: ...
def pac_modulation_index(theta_low: _F64, amp_high: _F64, n_bins: int) -> float: ...
def pac_matrix_compute(phases: _F64, amplitudes: _F64, t: int, n: int, n_bins: int) -> _F64: ...
def market_order_parameter_fast(phases_flat: _F64, t: int, n: int) -> _F64: ...
def market_plv_fast(phases_flat: _F64, t: int, n: int, window: int = 50) -> _F64: ...
def winding_numbers(phases_history: _F64, n_oscillators: int) -> _I64: ...
def compute_npe(phases: _F64, max_radius: float = 3.141592653589793) -> float: ...
def entropy_production_rate(phases: _F64, omegas: _F64, knm: _F64, alpha: float, dt: float) -> float: ...
def entropy_from_phases_fast(phases: _F64, n_bins: int = 36) -> float: ...
# ---- signal ------------------------------------------------------------------

def poincare_section_fast(
    traj_flat: _F64, t: int, d: int, normal: _F64, offset: float = 0.0, direction: str = "positive"
) -> tuple[_F64, _F64, int]: ...
def phase_poincare_fast(
    phases_flat: _F64, t: int, n: int, oscillator_idx: int = 0, section_phase: float = 0.0
) -> tuple[_F64, _F64, int]: ...
def identify_frequencies_fast(data: _F64, n_ch: int, n_samples: int, fs: float) -> _F64: ...
def extract_phases_fast(signal: _F64, fs: float) -> tuple[_F64, _F64, _F64, float]: ...
def extract_envelope_fast(amplitudes: _F64, window: int) -> _F64: ...
def envelope_modulation_depth_fast(envelope_arr: _F64) -> float: ...
def carrier_decode_fast(z: _F64, a: _F64, n: int) -> _F64: ...
def ordinal_pattern_sequence(
    series: _F64, dimension: int = 3, delay: int = 1
) -> numpy.typing.NDArray[numpy.int64]: ...
def transition_entropy(series: _F64, dimension: int = 3, delay: int = 1) -> float: ...
# ---- collective dynamics -------------------------------------------------------

def steady_state_r_fast(
    phases_init: _F64,
    omegas: _F64,
    knm_flat: _F64,
    alpha_flat: _F64,
    n: int,
    k_scale: float,
    dt: float,
    n_transient: int,
    n_measure: int,
) -> float: ...
def trace_sync_transition_fast(
    omegas: _F64,
    knm_flat: _F64,
    alpha_flat: _F64,
    n: int,
    phases_init: _F64,
    k_min: float,
    k_max: float,
    n_points: int,
    dt: float,
    n_transient: int,
    n_measure: int,
) -> tuple[_F64, _F64, float]: ...
def find_critical_coupling_bif_fast(
    omegas: _F64,
    knm_flat: _F64,
    alpha_flat: _F64,
    n: int,
    phases_init: _F64,
    dt: float,
    n_transient: int,
    n_measure: int,
    tol: float,
) -> float: ...
def basin_stability_fast(
    omegas: _F64,
    knm_flat: _F64,
    alpha_flat: _F64,
    n: int,
    dt: float,
    n_transient: int,
    n_measure: int,
    n_samples: int,
    r_threshold: float,
    seed: int,
) -> tuple[float, _F64, int]: ...
def lyapunov_spectrum_fast(
    phases_init: _F64,
    omegas: _F64,
    knm: _F64,
    alpha: _F64,
    dt: float = 0.01,
    n_steps: int = 1000,
    qr_interval: int = 10,
    zeta: float = 0.0,
    psi: float = 0.0,
) -> _F64: ...
def kaplan_yorke_dimension_fast(exponents: _F64) -> float: ...
def critical_coupling_fast(omegas: _F64, knm: _F64, n: int) -> float: ...
def sync_convergence_rate_fast(knm: _F64, omegas: _F64, n: int, gamma_max: float) -> float: ...
def fit_lorentzian_fast(omegas: _F64) -> tuple[float, float]: ...
def steady_state_r_oa_fast(delta: float, k_coupling: float) -> float: ...
# ---- timeseries ----------------------------------------------------------------

_U8: TypeAlias = numpy.typing.NDArray[numpy.uint8]

def recurrence_matrix_fast(trajectory: _F64, t: int, d: int, epsilon: float, angular: bool = False) -> _U8: ...
def cross_recurrence_matrix_fast(
    traj_a: _F64, traj_b: _F64, t: int, d: int, epsilon: float, angular: bool = False
) -> _U8: ...
def rqa_fast(
    recurrence_flat: _U8, t: int, l_min: int = 2, v_min: int = 2, exclude_main_diagonal: bool = True
) -> tuple[float, float, float, int, float, float, float, int]: ...
def phase_transfer_entropy_fast(source: _F64, target: _F64, n_bins: int) -> float: ...
def transfer_entropy_matrix_fast(phase_series: _F64, n_osc: int, n_time: int, n_bins: int) -> _F64: ...
def te_adapt_coupling_fast(knm: _F64, te: _F64, n: int, lr: float, decay: float) -> _F64: ...
def delay_embed_fast(signal: _F64, delay: int, dimension: int) -> _F64: ...
def optimal_delay_fast(signal: _F64, max_lag: int = 100, n_bins: int = 32) -> int: ...
def optimal_dimension_fast(
    signal: _F64, delay: int, max_dim: int = 10, rtol: float = 15.0, atol: float = 2.0
) -> int: ...
def correlation_integral_fast(
    trajectory: _F64, t: int, d: int, epsilons: _F64, max_pairs: int = 50000, seed: int = 42
) -> _F64: ...

# ---- swarmalator -------------------------------------------------------------

@final
class PySwarmalatorStepper:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PySwarmalatorStepper: ...
    def __new__(cls, n: int, dim: int, dt: float = 0.01) -> PySwarmalatorStepper: ...
    def step(
        self, pos: _F64, phases: _F64, omegas: _F64, a: float, b: float, j: float, k: float
    ) -> tuple[_F64, _F64]: ...
    def order_parameter(self) -> tuple[float, float]: ...

def swarmalator_run_fast(
    pos_init: _F64,
    phases_init: _F64,
    omegas: _F64,
    n: int,
    dim: int,
    dt: float,
    a: float,
    b: float,
    j: float,
    k: float,
    n_steps: int,
) -> tuple[_F64, _F64, _F64, _F64]: ...

# ---- delay -------------------------------------------------------------------

def delayed_kuramoto_run_fast(
    phases_init: _F64,
    omegas: _F64,
    knm_flat: _F64,
    alpha_flat: _F64,
    n: int,
    zeta: float,
    psi: float,
    dt: float,
    delay_steps: int,
    n_steps: int,
) -> _F64: ...

# ---- torus_oa ----------------------------------------------------------------

def torus_run_fast(
    phases: _F64, omegas: _F64, knm: _F64, alpha: _F64, _n: int, zeta: float, psi: float, dt: float, n_steps: int
) -> _F64: ...
def oa_run_fast(
    z_re: float, z_im: float, omega_0: float, delta: float, k_coupling: float, dt: float, n_steps: int
) -> tuple[float, float, float, float]: ...

# ---- lif ---------------------------------------------------------------------

@final
class PyLIFEnsemble:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyLIFEnsemble: ...
    def __new__(cls, n_layers: int, neurons_per_layer: int, noise_std: float = 0.0) -> PyLIFEnsemble: ...
    @property
    def n_total(self) -> int: ...
    @property
    def n_layers(self) -> int: ...
    @property
    def neurons_per_layer(self) -> int: ...
    @property
    def step_count(self) -> int: ...
    def step(self, currents: _F64, n_substeps: int) -> _F64: ...
    def reset(self) -> None: ...
    def get_neuron_states(self) -> list[dict[str, float | int]]: ...
    def voltages(self) -> _F64: ...
    def spike_counts(self) -> numpy.typing.NDArray[numpy.uint64]: ...

# ---- sparse UPDE, Stuart-Landau and sheaf steppers ----------------------------

_U64: TypeAlias = numpy.typing.NDArray[numpy.uint64]

@final
class PySparseUPDEStepper:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PySparseUPDEStepper: ...
    def __new__(
        cls,
        n: int,
        dt: float = 0.01,
        method: str = "euler",
        n_substeps: int = 1,
        atol: float = 1e-06,
        rtol: float = 0.001,
    ) -> PySparseUPDEStepper: ...
    @property
    def n(self) -> int: ...
    @property
    def last_dt(self) -> float: ...
    def step(
        self,
        phases: _F64,
        omegas: _F64,
        row_ptr: _U64,
        col_indices: _U64,
        knm_values: _F64,
        zeta: float,
        psi: float,
        alpha_values: _F64,
    ) -> _F64: ...
    def run(
        self,
        phases: _F64,
        omegas: _F64,
        row_ptr: _U64,
        col_indices: _U64,
        knm_values: _F64,
        zeta: float,
        psi: float,
        alpha_values: _F64,
        n_steps: int,
    ) -> _F64: ...
    def set_plasticity(self, lr: float, decay: float = 0.0, modulator: float = 1.0) -> None: ...
    def disable_plasticity(self) -> None: ...
    def order_parameter(self) -> tuple[float, float]: ...

@final
class PyStuartLandauStepper:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyStuartLandauStepper: ...
    def __new__(
        cls,
        n: int,
        dt: float = 0.01,
        method: str = "euler",
        n_substeps: int = 1,
        atol: float = 1e-06,
        rtol: float = 0.001,
    ) -> PyStuartLandauStepper: ...
    @property
    def n(self) -> int: ...
    @property
    def last_dt(self) -> float: ...
    def step(
        self,
        state: _F64,
        omegas: _F64,
        mu: _F64,
        knm: _F64,
        knm_r: _F64,
        zeta: float,
        psi: float,
        alpha: _F64,
        epsilon: float,
    ) -> list[float]: ...
    def run(
        self,
        state: _F64,
        omegas: _F64,
        mu: _F64,
        knm: _F64,
        knm_r: _F64,
        zeta: float,
        psi: float,
        alpha: _F64,
        epsilon: float,
        n_steps: int,
    ) -> list[float]: ...

@final
class PySheafUPDEStepper:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PySheafUPDEStepper: ...
    def __new__(
        cls,
        n: int,
        d: int,
        dt: float = 0.01,
        method: str = "euler",
        n_substeps: int = 1,
        atol: float = 1e-06,
        rtol: float = 0.001,
    ) -> PySheafUPDEStepper: ...
    @property
    def n(self) -> int: ...
    @property
    def d(self) -> int: ...
    @property
    def last_dt(self) -> float: ...
    def step(self, phases: _F64, omegas: _F64, restriction_maps: _F64, zeta: float, psi: _F64) -> _F64: ...
    def run(
        self, phases: _F64, omegas: _F64, restriction_maps: _F64, zeta: float, psi: _F64, n_steps: int
    ) -> _F64: ...

# ---- inertial ----------------------------------------------------------------

@final
class PyInertialStepper:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyInertialStepper: ...
    def __new__(cls, n: int, dt: float = 0.01) -> PyInertialStepper: ...
    def step(
        self, theta: _F64, omega_dot: _F64, power: _F64, knm: _F64, inertia: _F64, damping: _F64
    ) -> tuple[_F64, _F64]: ...

def inertial_step_fast(
    theta: _F64, omega_dot: _F64, power: _F64, knm_flat: _F64, inertia: _F64, damping: _F64, n: int, dt: float
) -> tuple[_F64, _F64]: ...
def inertial_run_fast(
    theta: _F64,
    omega_dot: _F64,
    power: _F64,
    knm_flat: _F64,
    inertia: _F64,
    damping: _F64,
    n: int,
    dt: float,
    n_steps: int,
) -> tuple[_F64, _F64, _F64, _F64]: ...

# ---- splitting ---------------------------------------------------------------

@final
class PySplittingStepper:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PySplittingStepper: ...
    def __new__(cls, n: int, dt: float = 0.01) -> PySplittingStepper: ...
    def step(self, phases: _F64, omegas: _F64, knm: _F64, alpha: _F64, zeta: float, psi: float) -> _F64: ...
    def run(
        self, phases: _F64, omegas: _F64, knm: _F64, alpha: _F64, zeta: float, psi: float, n_steps: int
    ) -> _F64: ...
    def order_parameter(self) -> tuple[float, float]: ...

def splitting_run_fast(
    phases: _F64,
    omegas: _F64,
    knm: _F64,
    alpha: _F64,
    _n: int,
    zeta: float,
    psi: float,
    dt: float,
    n_steps: int,
) -> _F64: ...

# ---- hypergraph --------------------------------------------------------------

_Hyperedge: TypeAlias = tuple[Sequence[int], float]

@final
class PyHypergraphStepper:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyHypergraphStepper: ...
    def __new__(cls, n: int, dt: float = 0.01) -> PyHypergraphStepper: ...
    def step(
        self,
        phases: _F64,
        omegas: _F64,
        edges: Sequence[_Hyperedge],
        knm: _F64,
        alpha: _F64,
        zeta: float,
        psi: float,
    ) -> _F64: ...
    def run(
        self,
        phases: _F64,
        omegas: _F64,
        edges: Sequence[_Hyperedge],
        knm: _F64,
        alpha: _F64,
        zeta: float,
        psi: float,
        n_steps: int,
    ) -> _F64: ...
    def order_parameter(self) -> tuple[float, float]: ...

def hypergraph_run_fast(
    phases: _F64,
    omegas: _F64,
    n: int,
    edge_nodes: numpy.typing.NDArray[numpy.int64],
    edge_offsets: numpy.typing.NDArray[numpy.int64],
    edge_strengths: _F64,
    pairwise_knm: _F64,
    alpha: _F64,
    zeta: float,
    psi: float,
    dt: float,
    n_steps: int,
) -> _F64: ...

# ---- simplicial --------------------------------------------------------------

@final
class PySimplicialStepper:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PySimplicialStepper: ...
    def __new__(cls, n: int, dt: float = 0.01) -> PySimplicialStepper: ...
    def step(
        self, phases: _F64, omegas: _F64, knm: _F64, alpha: _F64, zeta: float, psi: float, sigma2: float
    ) -> _F64: ...
    def run(
        self,
        phases: _F64,
        omegas: _F64,
        knm: _F64,
        alpha: _F64,
        zeta: float,
        psi: float,
        sigma2: float,
        n_steps: int,
    ) -> _F64: ...
    def order_parameter(self) -> tuple[float, float]: ...

def simplicial_run_fast(
    phases: _F64,
    omegas: _F64,
    knm: _F64,
    alpha: _F64,
    n: int,
    zeta: float,
    psi: float,
    sigma2: float,
    dt: float,
    n_steps: int,
) -> _F64: ...

# ---- package metadata ---------------------------------------------------------

__version__: str

# ---- coupling ----------------------------------------------------------------

def attnres_modulate_fast(
    knm: _F64,
    theta: _F64,
    w_q: _F64,
    w_k: _F64,
    w_v: _F64,
    w_o: _F64,
    n: int,
    n_heads: int,
    block_size: int,
    temperature: float,
    lambda_: float,
) -> _F64: ...
def spatial_modulate_fast(
    knm: Sequence[float],
    positions: Sequence[float],
    n: int,
    dim: int,
    k_base: float,
    decay_form_code: int,
    decay_exponent: float,
    decay_length_scale: float,
    epsilon: float,
) -> list[float]: ...
@final
class PyCouplingBuilder:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyCouplingBuilder: ...
    def __new__(cls) -> PyCouplingBuilder: ...
    def build(self, n: int, base_strength: float, decay_alpha: float) -> dict[str, list[float] | int]: ...
    @staticmethod
    def project(knm: Sequence[float], n: int) -> list[float]: ...

def reduce_coupling_fast(knm: _F64, reduction_factor: float) -> _F64: ...
def prior_distance_decay_fast(n: int, k_base: float, decay_alpha: float) -> _F64: ...
def prior_log_probability_fast(
    k_base: float, decay_alpha: float, k_mean: float, k_std: float, alpha_mean: float, alpha_std: float
) -> float: ...
def load_hcp_connectome_fast(n_regions: int, seed: int) -> _F64: ...
def hodge_decomposition_fast(
    knm_flat: _F64, phases: _F64, n: int, edges_flat: _I64, n_edges: int, tris_flat: _I64, n_tris: int
) -> tuple[_F64, _F64, _F64]: ...
def estimate_coupling_fast(phases: _F64, omegas: _F64, n: int, t: int, dt: float) -> _F64: ...
def compute_ei_balance_fast(
    knm_flat: _F64, n: int, excitatory_indices: _I64, inhibitory_indices: _I64
) -> tuple[float, float, float, bool, float, float, float, float]: ...
def adjust_ei_ratio_fast(
    knm_flat: _F64, n: int, excitatory_indices: _I64, inhibitory_indices: _I64, target_ratio: float = 1.0
) -> _F64: ...
@final
class PyImprintModel:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyImprintModel: ...
    def __new__(cls, n: int, decay_rate: float, saturation: float) -> PyImprintModel: ...
    def update(self, exposure: Sequence[float], dt: float) -> None: ...
    def modulate_coupling(self, knm: Sequence[float]) -> list[float]: ...
    def modulate_lag(self, alpha: Sequence[float]) -> list[float]: ...
    def reset(self) -> None: ...
    @property
    def m(self) -> list[float]: ...

@final
class PyLagModel:
    @classmethod
    def __from_state__(cls, state: tuple[object, ...], /) -> PyLagModel: ...
    @staticmethod
    def zeros(n: int) -> PyLagModel: ...
    @staticmethod
    def estimate(distances: Sequence[float], n: int, speed: float) -> PyLagModel: ...
    @property
    def n(self) -> int: ...
    @property
    def alpha(self) -> list[float]: ...
