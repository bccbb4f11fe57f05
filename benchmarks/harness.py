"""Benchmark entries, their checks and their timing.

An entry module ``bench_<subsystem>.py`` registers cases with ``@case``: a
function that prepares its inputs and returns ``(ours, reference)``, two
zero-argument callables doing the same work, ours through qor_kernel and the
reference the way a user would otherwise write it.

    @case("order_parameter", size="N=16", reference="np.exp(1j*x).mean()",
          target=(">=", 5.0), max_time=1e-6, rtol=1e-12)
    def _():
        x = rng.uniform(0, 2 * np.pi, 16)
        return (lambda: qk.order_parameter(x)), (lambda: ref(x))

Before anything is timed, both callables run once and their results must
agree: numbers and arrays to ``rtol``/``atol`` (``numpy.testing``), other
values exactly, recursively through tuples, lists and dicts. ``compare``
replaces that check for a case whose two sides return different forms (it
raises AssertionError on a mismatch); ``Unchecked("why")`` states that a
reference does other work on purpose (a memory-bandwidth probe).

The target is data: ``target=(">=", x)`` asks for ratio reference/ours at
least x (``"<="`` at most x), ``max_time`` for at most that many seconds per
unit; a case with neither is reported only. ``per`` divides both times (for
example the number of steps of a run), so the table shows time per step. The
two callables are timed interleaved in the same process, and the medians of
the repeats are reported.
"""

from __future__ import annotations

import dataclasses
import math
import statistics
import time
from typing import Any, Callable

import numpy as np

Timed = Callable[[], object]


@dataclasses.dataclass(frozen=True)
class Unchecked:
    """The reference does different work on purpose; `why` says what it measures."""

    why: str


def same_result(ours: Any, ref: Any, rtol: float, atol: float, where: str = "result") -> None:
    """Raises AssertionError unless the two results agree (see the module docstring)."""
    numeric = (int, float, np.number, np.ndarray)
    if isinstance(ours, dict) or isinstance(ref, dict):
        assert isinstance(ours, dict) and isinstance(ref, dict), f"{where}: {type(ours)} vs {type(ref)}"
        assert list(ours) == list(ref), f"{where}: keys {list(ours)} vs {list(ref)}"
        for key in ours:
            same_result(ours[key], ref[key], rtol, atol, f"{where}[{key!r}]")
        return
    if isinstance(ours, np.ndarray) or isinstance(ref, np.ndarray) or (
        isinstance(ours, numeric) and not isinstance(ours, bool) and isinstance(ref, numeric)
    ):
        np.testing.assert_allclose(np.asarray(ours, dtype=float), np.asarray(ref, dtype=float), rtol=rtol, atol=atol,
                                   err_msg=where)
        return
    if isinstance(ours, (list, tuple)) and isinstance(ref, (list, tuple)):
        assert len(ours) == len(ref), f"{where}: length {len(ours)} vs {len(ref)}"
        for i, (a, b) in enumerate(zip(ours, ref)):
            same_result(a, b, rtol, atol, f"{where}[{i}]")
        return
    assert ours == ref, f"{where}: {ours!r} vs {ref!r}"


Compare = Callable[[Any, Any], None]


@dataclasses.dataclass
class Case:
    name: str
    size: str
    setup: Callable[[], tuple[Timed, Timed]]
    reference: str
    target: tuple[str, float] | None = None
    max_time: float | None = None
    per: float = 1.0
    unit: str = "call"
    rtol: float = 1e-9
    atol: float = 1e-12
    compare: Compare | Unchecked | None = None

    def describe_target(self) -> str:
        parts = []
        if self.target:
            parts.append(f"ratio {self.target[0]} {self.target[1]:g}")
        if self.max_time is not None:
            parts.append(f"<= {fmt_time(self.max_time).strip()}/{self.unit}")
        return ", ".join(parts) or "report"

    def met(self, ours: float, ref: float) -> bool | None:
        """Whether the timings meet the target; None for a case that only reports."""
        if not self.target and self.max_time is None:
            return None
        ok = True
        if self.target:
            op, x = self.target
            ratio = ref / ours
            ok = ratio >= x if op == ">=" else ratio <= x
        if self.max_time is not None:
            ok = ok and ours <= self.max_time
        return ok


CASES: list[Case] = []


def case(name: str, *, size: str, reference: str, target: tuple[str, float] | None = None,
         max_time: float | None = None, per: float = 1.0, unit: str = "call", rtol: float = 1e-9,
         atol: float = 1e-12, compare: Compare | Unchecked | None = None):
    if target is not None:
        op, x = target
        if op not in (">=", "<=") or not (isinstance(x, (int, float)) and math.isfinite(x) and x > 0):
            raise ValueError(f"{name}: target must be ('>=' or '<=', a positive ratio), got {target!r}")

    def register(setup: Callable[[], tuple[Timed, Timed]]):
        CASES.append(Case(name, size, setup, reference, target, max_time, per, unit, rtol, atol, compare))
        return setup

    return register


def check(c: Case, ours: Timed, ref: Timed) -> None:
    """Runs both sides once and raises AssertionError when their results disagree."""
    a, b = ours(), ref()
    if isinstance(c.compare, Unchecked):
        return
    if c.compare is not None:
        c.compare(a, b)
    else:
        same_result(a, b, c.rtol, c.atol)


def _loops_for(fn: Timed, budget: float) -> int:
    """Number of calls that take about `budget` seconds."""
    loops = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(loops):
            fn()
        elapsed = time.perf_counter() - t0
        if elapsed >= budget / 4 or loops >= 1 << 24:
            return max(1, int(loops * budget / max(elapsed, 1e-9)))
        loops *= 4


def _time(fn: Timed, loops: int) -> float:
    t0 = time.perf_counter()
    for _ in range(loops):
        fn()
    return (time.perf_counter() - t0) / loops


def measure(c: Case, repeats: int = 7, budget: float = 0.05, settle: float = 0.2) -> tuple[float, float]:
    """Medians of `repeats` interleaved batches of about `budget` seconds each.

    Before every batch the process idles for `settle` seconds: thread pools
    (OpenMP's, OpenBLAS's) keep their workers spinning for a while after
    each parallel call, and on a machine with few cores those spinning
    workers would slow down whichever side is timed next.
    """
    ours, ref = c.setup()
    check(c, ours, ref)
    n_ours, n_ref = _loops_for(ours, budget), _loops_for(ref, budget)
    t_ours, t_ref = [], []
    for _ in range(repeats):
        time.sleep(settle)
        t_ours.append(_time(ours, n_ours))
        time.sleep(settle)
        t_ref.append(_time(ref, n_ref))
    return statistics.median(t_ours) / c.per, statistics.median(t_ref) / c.per


def fmt_time(seconds: float) -> str:
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale or unit == "ns":
            return f"{seconds / scale:8.3f} {unit}"
    return f"{seconds:g} s"
