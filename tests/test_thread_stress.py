"""Eight Python threads calling every entry point at once, on separate objects and
on shared ones, with arguments that re-enter the module while they are
converted: no crash, results equal to the single-threaded ones, and only the
documented RuntimeError when a borrow conflicts."""

from __future__ import annotations

import math
import random
import sys
import threading

import numpy as np
import pytest

from fuzz.cases import ENTRIES, VALID, Reenter, entry_target

THREADS = 8
ROUNDS = 4
BORROW_MESSAGES = ("Already borrowed", "Already mutably borrowed")
NAMES = sorted(n for n, e in ENTRIES.items() if e["kind"] != "property" and n in VALID)


def same(a, b) -> bool:
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return (isinstance(a, np.ndarray) and isinstance(b, np.ndarray) and a.dtype == b.dtype
                and a.shape == b.shape and np.array_equal(a, b, equal_nan=a.dtype.kind in "fc"))
    if isinstance(a, float) and isinstance(b, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if type(a).__module__ == "qor_kernel":  # a new instance: its identity differs by nature
        return type(a) is type(b)
    return a == b


def call_fresh(name: str):
    call = VALID[name]()
    return entry_target(name, call)(*call.args, **call.kwargs)


def reference_results() -> dict[str, object]:
    out = {}
    for name in NAMES:
        try:
            out[name] = ("returned", call_fresh(name))
        except Exception as e:  # a valid call is not expected to fail; the frame tests say why
            out[name] = ("raised", type(e))
    return out


@pytest.mark.slow
def test_threads_calling_every_entry_point_at_once():
    reference = reference_results()
    # Shared objects: one instance per method's valid call, used by every thread.
    shared = {name: VALID[name]() for name in NAMES if ENTRIES[name]["kind"] == "method"}
    problems: list[str] = []
    start = threading.Barrier(THREADS)

    def worker(seed: int) -> None:
        order = list(NAMES)
        rng = random.Random(seed)
        start.wait()
        for _ in range(ROUNDS):
            rng.shuffle(order)
            for name in order:
                # A fresh call gives the single-threaded result, whatever the other threads do.
                try:
                    result = ("returned", call_fresh(name))
                except Exception as e:
                    result = ("raised", type(e))
                expected = reference[name]
                if result[0] != expected[0] or not same(result[1], expected[1]):
                    problems.append(f"{name}: {result!r} differs from {expected!r}")
                if name in shared:
                    shared_call(name, rng)

    def shared_call(name: str, rng: random.Random) -> None:
        call = shared[name]
        method = entry_target(name, call)
        args = list(call.args)
        reentrant = [i for i, v in enumerate(args) if type(v) in (float, int)]
        if reentrant and rng.random() < 0.3:
            i = rng.choice(reentrant)
            args[i] = Reenter(lambda: method(*call.args, **call.kwargs), args[i])
        try:
            method(*args, **call.kwargs)
        except RuntimeError as e:
            if str(e) not in BORROW_MESSAGES:
                problems.append(f"{name} (shared): RuntimeError {e}")
        except (ValueError, TypeError, OverflowError):
            pass  # the shared object's state, moved on by the other threads, may refuse the call
        except BaseException as e:
            problems.append(f"{name} (shared): {type(e).__name__}: {e}")

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert problems == []
