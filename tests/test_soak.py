"""Soak: 10^5 calls per family of entry points (one module of tests/valid_calls/),
valid and invalid, must not grow resident memory, the reference counts of
their arguments or the number of objects the collector tracks."""

from __future__ import annotations

import gc
import importlib
import math
import pathlib
import pkgutil
import sys

import numpy as np
import pytest

import valid_calls
from fuzz.cases import ENTRIES, entry_target

CALLS_PER_FAMILY = 100_000
WARMUP = 5_000
# A leak of 32 bytes per call would add 3 MB; the allocator's own caches stay below.
RSS_SLACK = 2 * 1024 * 1024
# AddressSanitizer keeps freed memory in quarantine, so resident memory grows
# by design there; the reference and object counts still tell.
SANITIZED = sys.platform.startswith("linux") and "libasan" in pathlib.Path("/proc/self/maps").read_text()
FAMILIES = sorted(info.name for info in pkgutil.iter_modules(valid_calls.__path__))
ALLOWED = (ValueError, TypeError, OverflowError)


def resident_bytes() -> int:
    pages = int(pathlib.Path("/proc/self/statm").read_text().split()[1])
    import resource

    return pages * resource.getpagesize()


def variants(name: str, factory):
    """(target, args, kwargs) of the valid call and of invalid ones built from it, made once."""
    call = factory()
    entry = ENTRIES[name]
    target = entry_target(name, call)
    out = [(target, tuple(call.args), dict(call.kwargs))]
    params = [p["name"] for p in entry["params"]]
    for index, value in enumerate(call.args):
        replacements = []
        if isinstance(value, np.ndarray):
            replacements = [value.tolist(), value[:0].copy(), np.repeat(value, 2)[::2] if value.size > 1 else None]
        elif type(value) is float:
            replacements = ["x", math.nan]
        elif type(value) is int:
            replacements = [-1, 2**70]
        elif isinstance(value, (list, tuple)):
            replacements = [list(value) + [None], "abc"]
        elif isinstance(value, str):
            replacements = [value + "\x00", 3]
        for bad in replacements:
            args = list(call.args)
            args[index] = bad
            out.append((target, tuple(args), dict(call.kwargs)))
    for key, value in call.kwargs.items():
        if key in params and type(value) in (float, int):
            out.append((target, tuple(call.args), {**call.kwargs, key: "x"}))
    return out


def argument_objects(cases):
    """Every argument object (and the items of list and tuple arguments) of the cases."""
    seen = {}
    for _, args, kwargs in cases:
        for value in list(args) + list(kwargs.values()):
            seen[id(value)] = value
            if isinstance(value, (list, tuple)):
                for item in value:
                    seen[id(item)] = item
    # Small ints, strs and None are shared with the rest of the interpreter,
    # whose own references come and go.
    return [o for o in seen.values() if not isinstance(o, (int, str, type(None)))]


def run_calls(cases, count: int) -> None:
    n = len(cases)
    for i in range(count):
        target, args, kwargs = cases[i % n]
        try:
            target(*args, **kwargs)
        except ALLOWED:
            pass


@pytest.mark.slow
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
@pytest.mark.parametrize("family", FAMILIES)
def test_repeated_calls_do_not_leak(family):
    module = importlib.import_module(f"valid_calls.{family}")
    cases = [c for name, factory in sorted(module.CALLS.items()) for c in variants(name, factory)]
    objects = argument_objects(cases)
    run_calls(cases, WARMUP)
    gc.collect()
    refcounts = [sys.getrefcount(o) for o in objects]
    tracked = len(gc.get_objects())
    rss = resident_bytes()

    run_calls(cases, CALLS_PER_FAMILY)

    gc.collect()
    growth = resident_bytes() - rss
    assert SANITIZED or growth < RSS_SLACK, f"resident memory grew by {growth} bytes over {CALLS_PER_FAMILY} calls"
    after = [sys.getrefcount(o) for o in objects]
    changed = [(type(o).__name__, b, a) for o, b, a in zip(objects, refcounts, after) if a != b]
    assert changed == []
    assert len(gc.get_objects()) - tracked < 50
