"""Hostile variants of the valid calls, and the property every call must keep.

Everything here is driven by the module's own registrations
(`qor_kernel._registrations`) and the valid calls of `tests/valid_calls/`:
an entry point registered tomorrow is fuzzed without a line of new code.

A case starts from the entry's valid call and breaks one to three arguments
(wrong types and dtypes, wrong lengths, strided, read-only, misaligned or
aliased arrays, NaN / inf / -0.0 / huge values, out-of-range integers,
malformed sequences, tuples, dicts and strings, objects whose conversion
raises, re-enters the module or mutates a container being converted), pairs
a huge count with a fault that the call must find before doing any work, or
changes a size argument and resizes the arrays that depend on it.

The property: the call returns or raises ValueError, TypeError or
OverflowError (RuntimeError "Already borrowed" / "Already mutably borrowed"
when a hostile argument re-entered the object, MemoryError only for a
deliberately huge count, the hostile object's own exception as it stands);
arguments other than the arrays the entry writes into are unchanged; no array
of the result shares memory with an argument.
"""

from __future__ import annotations

import ast
import dataclasses
import math
from typing import Any, Callable

import numpy as np
from hypothesis import strategies as st

import qor_kernel as qk
from valid_calls import Call, all_calls

ENTRIES: dict[str, dict] = {e["name"]: e for e in qk._registrations}
VALID: dict[str, Callable[[], Call]] = all_calls()

# Counts large enough that doing the work they ask for takes minutes or more
# memory than any machine has; only ever paired with a fault found first, or
# with a size whose refusal is expected.
HUGE_INTS = [2**31 - 1, 2**32 + 7, 2**40, 2**62, 2**63 - 1, 2**64 - 1]
FLOAT_SPECIALS = [math.nan, math.inf, -math.inf, -0.0, 0.0, 1e308, -1e308, 5e-324, -5e-324, 1e-300, 1.0, -1.0,
                  0.5, 2.0, 1e15, -1e15]
BORROW_MESSAGES = ("Already borrowed", "Already mutably borrowed")


class HostileError(Exception):
    """Raised by the hostile argument objects; the module passes it on as it stands."""


@dataclasses.dataclass
class Flags:
    """What a case deliberately contains, for judging its outcome."""

    huge: bool = False          # a huge count: MemoryError is an honest answer
    reentrant: bool = False     # an argument re-enters the module: borrow errors allowed
    mutating: bool = False      # an argument mutates a container while it is converted


class RaisingNumber:
    def __float__(self):
        raise HostileError("__float__ refused")

    def __index__(self):
        raise HostileError("__index__ refused")


class WrongNumber:
    """`__float__` / `__index__` returning the wrong type (CPython raises TypeError)."""

    def __float__(self):
        return "1.0"

    def __index__(self):
        return 1.5


class Reenter:
    """Runs `fn` (a call into the module) while the argument is converted."""

    def __init__(self, fn: Callable[[], Any], value: float = 0.0):
        self.fn, self.value = fn, value

    def __float__(self):
        try:
            self.fn()
        except (ValueError, TypeError, OverflowError, RuntimeError):
            pass
        return float(self.value)

    def __index__(self):
        self.__float__()
        return int(self.value)

    def __repr__(self):
        return "Reenter()"


class Mutate:
    """Clears or resizes a container of the call while it is being converted."""

    def __init__(self, action: Callable[[], Any], value: float = 0.0):
        self.action, self.value = action, value

    def __float__(self):
        self.action()
        return float(self.value)

    def __index__(self):
        self.action()
        return int(self.value)

    def __repr__(self):
        return "Mutate()"


class LyingSequence:
    """Says it has more items than it gives."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items) + 3

    def __getitem__(self, i):
        if isinstance(i, slice):
            return self.items[i]
        if i >= len(self.items):
            raise IndexError(i)
        return self.items[i]

    def __iter__(self):
        return iter(self.items)


# ---- entry points ---------------------------------------------------------------


def entry_target(name: str, call: Call):
    entry = ENTRIES[name]
    if entry["kind"] in ("function", "constructor"):
        return getattr(qk, name)
    cls, member = name.split(".")
    return getattr(call.obj if entry["kind"] == "method" else getattr(qk, cls), member)


def fuzzable_entries() -> list[str]:
    """Every callable entry with a valid call, and every writable property."""
    names = [n for n, e in ENTRIES.items() if e["kind"] != "property" and n in VALID]
    names += [n for n, e in ENTRIES.items() if e["kind"] == "property" and e["exclusive"] and n.split(".")[0] in VALID]
    return sorted(names)


def _default_value(param: dict):
    default = param["default"]
    if default is None:
        return None, False
    try:
        return ast.literal_eval(default), True
    except (ValueError, SyntaxError):
        return None, False


@dataclasses.dataclass
class Base:
    """An entry's valid call spelt out per parameter."""

    name: str
    params: list[str]
    values: dict[str, Any]           # every parameter with a known value (given or default)
    given: list[str]                  # the parameters the valid call passes
    make: Callable[[], Call]
    setter: bool = False              # a writable property: values = {"value": current}


def base_call(name: str) -> Base:
    entry = ENTRIES[name]
    if entry["kind"] == "property":
        cls, prop = name.split(".")
        factory = VALID[cls]

        def make():
            c = factory()
            return Call(obj=getattr(qk, cls)(*c.args, **c.kwargs))

        current = getattr(make().obj, prop)
        return Base(name, ["value"], {"value": current}, ["value"], make, setter=True)
    call = VALID[name]()
    names = [p["name"] for p in entry["params"]]
    values = dict(zip(names, call.args))
    values.update(call.kwargs)
    given = list(values)
    for p in entry["params"]:
        if p["name"] not in values:
            value, ok = _default_value(p)
            if ok and value is not None:
                values[p["name"]] = value
    return Base(name, names, values, given, VALID[name])


def invoke(base: Base, call: Call, values: dict[str, Any]):
    """Calls the entry with `values` (positional up to the first gap, keywords after)."""
    if base.setter:
        setattr(call.obj, base.name.split(".")[1], values["value"])
        return None
    target = entry_target(base.name, call)
    args, kwargs, positional = [], {}, True
    for p in base.params:
        if p not in values:
            positional = False
            continue
        if positional:
            args.append(values[p])
        else:
            kwargs[p] = values[p]
    return target(*args, **kwargs)


_WRITABLE: dict[str, frozenset[str]] = {}


def writable_params(base: Base) -> frozenset[str]:
    """The array parameters the entry writes into: those that refuse a read-only array as such."""
    if base.name in _WRITABLE:
        return _WRITABLE[base.name]
    found = set()
    for p, v in base.values.items():
        if isinstance(v, np.ndarray) and v.size:
            call = base.make()
            fresh = fresh_values(base, call)
            ro = fresh[p].copy()
            ro.flags.writeable = False
            fresh[p] = ro
            try:
                invoke(base, call, fresh)
            except ValueError as e:
                if "read-only" in str(e):
                    found.add(p)
            except Exception:
                pass
    _WRITABLE[base.name] = frozenset(found)
    return _WRITABLE[base.name]


def fresh_values(base: Base, call: Call) -> dict[str, Any]:
    """The valid values of a new instance of the valid call."""
    if base.setter:
        return {"value": base.values["value"]}
    values = dict(zip(base.params, call.args))
    values.update(call.kwargs)
    for p, v in base.values.items():
        values.setdefault(p, v)
    return values


# ---- mutations --------------------------------------------------------------------
#
# Each mutation strategy draws a function value -> hostile value, so that it can
# be applied to the fresh valid value of every example.


def _specials_like(a: np.ndarray, data) -> np.ndarray:
    out = a.copy()
    if out.size == 0:
        return out
    if out.dtype.kind == "f":
        pool = FLOAT_SPECIALS
    elif out.dtype.kind in "iu":
        info = np.iinfo(out.dtype)
        pool = sorted({int(info.min), int(info.max), 0, 1, -1 if info.min < 0 else 0, out.size, out.size + 1,
                       2**31 - 1 if info.max >= 2**31 else int(info.max), int(info.max) // 2})
    else:
        return out
    how = data.draw(st.sampled_from(["all", "some", "one"]), label="specials")
    if how == "all":
        out[:] = data.draw(st.sampled_from(pool), label="fill")
    else:
        count = 1 if how == "one" else data.draw(st.integers(1, max(1, out.size)), label="count")
        for _ in range(count):
            i = data.draw(st.integers(0, out.size - 1), label="index")
            out[i] = data.draw(st.sampled_from(pool), label="value")
    return out


def _misaligned(a: np.ndarray) -> np.ndarray:
    raw = np.zeros(a.nbytes + 1, np.uint8)
    view = raw[1:].view(a.dtype)
    view[:] = a
    return view


def _readonly(a: np.ndarray) -> np.ndarray:
    b = a.copy()
    b.flags.writeable = False
    return b


def array_mutation(a: np.ndarray, data) -> Callable[[np.ndarray], Any]:
    kind = data.draw(st.sampled_from([
        "dtype", "dtype", "list", "2d", "0d", "none", "scalar", "big-endian",
        "strided", "reversed", "readonly", "misaligned",
        "empty", "one", "shorter", "longer", "doubled", "squared",
        "specials", "specials", "specials", "random",
    ]), label="array mutation")
    if kind == "dtype":
        dtype = data.draw(st.sampled_from([np.float32, np.float64, np.int32, np.int64, np.uint64, np.uint8,
                                           np.complex128, np.bool_, object]), label="dtype")
        return lambda v: v.astype(dtype) if v.dtype != dtype else v.astype(np.float16)
    if kind == "list":
        return lambda v: v.tolist()
    if kind == "2d":
        return lambda v: v.reshape(1, -1)
    if kind == "0d":
        return lambda v: np.array(v[0] if v.size else 0, dtype=v.dtype)
    if kind == "none":
        return lambda v: None
    if kind == "scalar":
        return lambda v: 1.0
    if kind == "big-endian":
        return lambda v: v.astype(v.dtype.newbyteorder(">")) if v.dtype.itemsize > 1 else v.astype(">i4")
    if kind == "strided":
        return lambda v: np.repeat(v, 2)[::2]
    if kind == "reversed":
        return lambda v: v[::-1]
    if kind == "readonly":
        return _readonly
    if kind == "misaligned":
        return _misaligned
    if kind == "empty":
        return lambda v: v[:0].copy()
    if kind == "one":
        return lambda v: v[:1].copy()
    if kind == "shorter":
        return lambda v: v[:-1].copy()
    if kind == "longer":
        return lambda v: np.concatenate([v, v[:1]])
    if kind == "doubled":
        return lambda v: np.tile(v, 2)
    if kind == "squared":
        return lambda v: np.resize(v, min(v.size * v.size, 4096)) if v.size else v
    if kind == "specials":
        mutated = _specials_like(a, data)
        return lambda v: mutated.copy() if v.shape == mutated.shape else v
    # random values of the dtype at the same length
    seed = data.draw(st.integers(0, 2**32 - 1), label="seed")

    def random_values(v):
        rng = np.random.default_rng(seed)
        if v.dtype.kind == "f":
            return rng.normal(0.0, 10.0 ** rng.integers(-3, 6), v.size)
        if v.dtype.kind in "iu":
            info = np.iinfo(v.dtype)
            hi = min(int(info.max), 2 * v.size + 4)
            lo = max(int(info.min), -hi)
            return rng.integers(lo, hi, v.size, dtype=v.dtype, endpoint=True)
        return v.copy()

    return random_values


def float_mutation(data) -> Callable[[Any], Any]:
    value = data.draw(st.one_of(
        st.sampled_from(FLOAT_SPECIALS),
        st.floats(allow_nan=True, allow_infinity=True),
        st.sampled_from([10**400, 2**53 + 1, -(2**70), True, None, "1.0", 1j, np.float32(1.5), np.float64("nan"),
                         np.int64(3), [1.0], (), "hostile-raise", "hostile-wrong"]),
    ), label="float")
    return lambda v: _hostile(value)


def _hostile(value):
    if value == "hostile-raise":
        return RaisingNumber()
    if value == "hostile-wrong":
        return WrongNumber()
    return value


def int_mutation(base: int, data) -> Callable[[Any], Any]:
    value = data.draw(st.one_of(
        st.sampled_from([0, 1, 2, 3, -1, -2, 2**64, -(2**63) - 1, 2**100, -(2**100), 1.0, 1.5, math.nan, None, "3",
                         True, False, np.int64(-1), np.uint8(7), [1], "hostile-raise", "hostile-wrong"]),
        st.integers(-40, 40),
        st.sampled_from(["base+1", "base-1", "-base"]),
    ), label="int")
    if value == "base+1":
        return lambda v: v + 1
    if value == "base-1":
        return lambda v: v - 1
    if value == "-base":
        return lambda v: -v
    return lambda v: _hostile(value)


def str_mutation(data) -> Callable[[Any], Any]:
    value = data.draw(st.one_of(
        st.sampled_from(["", " ", "x" * 5000, "\x00", "a\x00b", "\ud800", "é\u2028", "NaN", "-1", None, 3, 1.5,
                         b"bytes", ["a"], ("a",), "upper", "suffix"]),
        st.text(max_size=12),
    ), label="str")
    if value == "upper":
        return lambda v: v.upper()
    if value == "suffix":
        return lambda v: v + " "
    return lambda v: value


def bool_mutation(data) -> Callable[[Any], Any]:
    value = data.draw(st.sampled_from([0, 1, 2, None, "True", 1.0, np.bool_(True), np.bool_(False), "not"]),
                      label="bool")
    if value == "not":
        return lambda v: not v
    return lambda v: value


def sequence_mutation(base, data, depth: int) -> Callable[[Any], Any]:
    kind = data.draw(st.sampled_from([
        "str", "empty", "shorter", "longer", "none-item", "nested", "tuple", "list", "array", "iterator", "dict",
        "set", "lying", "element", "element", "element", "none", "doubled",
    ]), label="sequence mutation")
    if kind == "element" and len(base) > 0:
        i = data.draw(st.integers(0, len(base) - 1), label="element")
        inner = mutation(base[i], data, depth + 1)

        def element(v):
            items = list(v)
            if i < len(items):
                items[i] = inner(items[i])
            return type(v)(items) if isinstance(v, (list, tuple)) else items

        return element
    table = {
        "str": lambda v: "abc",
        "empty": lambda v: type(v)() if isinstance(v, (list, tuple)) else [],
        "shorter": lambda v: v[:-1],
        "longer": lambda v: (list(v) + list(v[:1])) if len(v) else [0.0],
        "none-item": lambda v: list(v) + [None],
        "nested": lambda v: [list(v)],
        "tuple": lambda v: tuple(v),
        "list": lambda v: list(v),
        "array": lambda v: np.asarray(list(v), dtype=object) if len(v) else np.zeros(0),
        "iterator": lambda v: iter(list(v)),
        "dict": lambda v: {i: x for i, x in enumerate(v)},
        "set": lambda v: {1, 2},
        "lying": lambda v: LyingSequence(v),
        "none": lambda v: None,
        "doubled": lambda v: list(v) * 2,
        "element": lambda v: v,
    }
    return table[kind]


def dict_mutation(base: dict, data, depth: int) -> Callable[[Any], Any]:
    kind = data.draw(st.sampled_from([
        "empty", "int-key", "nul-key", "extra", "drop", "list", "none", "value", "value", "value", "surrogate-key",
    ]), label="dict mutation")
    if kind == "value" and base:
        key = data.draw(st.sampled_from(list(base)), label="key")
        inner = mutation(base[key], data, depth + 1)
        return lambda v: {**v, key: inner(v[key])} if key in v else v
    table = {
        "empty": lambda v: {},
        "int-key": lambda v: {**v, 1: 0.5},
        "nul-key": lambda v: {**v, "a\x00": 0.5},
        "surrogate-key": lambda v: {**v, "\ud800": 0.5},
        "extra": lambda v: {**v, "no_such_key": 0.5},
        "drop": lambda v: dict(list(v.items())[1:]),
        "list": lambda v: list(v.items()),
        "none": lambda v: None,
        "value": lambda v: v,
    }
    return table[kind]


def mutation(base, data, depth: int = 0) -> Callable[[Any], Any]:
    """A hostile replacement for a value like `base`, chosen by its Python type."""
    if isinstance(base, np.ndarray):
        return array_mutation(base, data)
    if isinstance(base, bool) or isinstance(base, np.bool_):
        return bool_mutation(data)
    if isinstance(base, (int, np.integer)):
        return int_mutation(int(base), data)
    if isinstance(base, (float, np.floating)):
        return float_mutation(data)
    if isinstance(base, str):
        return str_mutation(data)
    if isinstance(base, dict) and depth < 4:
        return dict_mutation(base, data, depth)
    if isinstance(base, (list, tuple)) and depth < 4:
        return sequence_mutation(base, data, depth)
    if base is None:
        value = data.draw(st.sampled_from([0.5, 1, "x", [], np.zeros(3), -1.0, math.nan]), label="for None")
        return lambda v: value
    value = data.draw(st.sampled_from([None, 1, "x", object()]), label="other")
    return lambda v: value


# ---- one case ---------------------------------------------------------------------


@dataclasses.dataclass
class Case:
    """A drawn case: how to build the arguments from a fresh valid call."""

    base: Base
    build: Callable[[Call, dict[str, Any], Flags], dict[str, Any]]
    description: list[str]
    precheck: Callable[[], bool] | None = None  # for a paired fault: the fault alone must be refused


def _reentrant_fn(base: Base, call: Call, data_choice: str) -> Callable[[], Any]:
    """A call into the module from inside argument conversion."""
    if base.setter:
        cls, prop = base.name.split(".")
        if data_choice == "read":
            return lambda: getattr(call.obj, prop)
        return lambda: setattr(call.obj, prop, base.values["value"])
    kind = ENTRIES[base.name]["kind"]
    if kind == "method" and data_choice == "read":
        cls = base.name.split(".")[0]
        props = [n.split(".")[1] for n, e in ENTRIES.items() if e["kind"] == "property" and n.startswith(cls + ".")]
        if props:
            return lambda: getattr(call.obj, props[0])
    again = base.make()
    if kind == "method":
        again.obj = call.obj  # the same object, borrowed by the outer call
    return lambda: entry_target(base.name, again)(*again.args, **again.kwargs)


def _number_slot(value) -> bool:
    return type(value) in (float, int)


def draw_case(data, name: str) -> Case:
    base = base_call(name)
    params = [p for p in base.params if p in base.values]
    if not params:
        return Case(base, lambda call, values, flags: values, ["no arguments"])
    mode = data.draw(st.sampled_from(["mutate"] * 8 + ["hostile"] * 2 + ["resize"] * 2 + ["alias", "huge"]),
                     label="mode")
    description: list[str] = [f"mode={mode}"]

    if mode == "alias":
        arrays = [p for p in params if isinstance(base.values[p], np.ndarray)]
        pairs = [(a, b) for a in arrays for b in arrays if a != b and base.values[a].dtype == base.values[b].dtype]
        if pairs:
            a, b = data.draw(st.sampled_from(pairs), label="alias")
            view = data.draw(st.booleans(), label="as view")
            description.append(f"{b} is {'a view of ' if view else ''}{a}")

            def alias(call, values, flags, a=a, b=b, view=view):
                src = values[a]
                if values[b].size == src.size:
                    values[b] = src[:] if view else src
                return values

            return Case(base, alias, description)
        mode = "mutate"

    if mode == "huge":
        ints = [p for p in params if type(base.values[p]) is int]
        others = [p for p in params if p not in ints or len(ints) > 1]
        if ints and others:
            count = data.draw(st.sampled_from(ints), label="count")
            huge = data.draw(st.sampled_from(HUGE_INTS), label="huge")
            faults = [p for p in others if p != count]
            if faults:
                fault = data.draw(st.sampled_from(faults), label="fault")
                broken = mutation(base.values[fault], data)
                description.append(f"{count}={huge} with {fault} broken")

                def alone(fault=fault, broken=broken) -> bool:
                    call = base.make()
                    values = fresh_values(base, call)
                    values[fault] = broken(values[fault])
                    try:
                        invoke(base, call, values)
                    except (ValueError, TypeError, OverflowError):
                        return True
                    except BaseException:
                        return False
                    return False

                def paired(call, values, flags, count=count, huge=huge, fault=fault, broken=broken):
                    values[fault] = broken(values[fault])
                    values[count] = huge
                    flags.huge = True
                    return values

                return Case(base, paired, description, precheck=alone)
        mode = "mutate"

    if mode == "resize":
        ints = [p for p in params if type(base.values[p]) is int and base.values[p] >= 1]
        if ints:
            p = data.draw(st.sampled_from(ints), label="size")
            b = base.values[p]
            new = data.draw(st.sampled_from(sorted({0, 1, 2, b - 1, b + 1, 2 * b, 3 * b + 1} - {b})), label="to")
            description.append(f"{p}: {b} -> {new}, arrays resized to match")

            def resize(call, values, flags, p=p, b=b, new=new):
                values[p] = new
                for q, v in values.items():
                    if not isinstance(v, np.ndarray) or q == p:
                        continue
                    if v.size == b * b and b > 1:
                        values[q] = np.resize(v, new * new)
                    elif b and v.size % b == 0 and v.size:
                        values[q] = np.resize(v, v.size // b * new)
                return values

            return Case(base, resize, description)
        mode = "mutate"

    if mode == "hostile":
        slots = [p for p in params if _number_slot(base.values[p]) or (
            isinstance(base.values[p], list) and base.values[p] and _number_slot(base.values[p][0]))]
        if slots:
            p = data.draw(st.sampled_from(slots), label="hostile slot")
            how = data.draw(st.sampled_from(["reenter", "read", "clear", "resize", "readonly"]), label="hostile")
            description.append(f"{p} runs {how} during conversion")

            def hostile(call, values, flags, p=p, how=how):
                value = values[p]
                inner_value = value[0] if isinstance(value, list) else value
                if how in ("reenter", "read"):
                    obj = Reenter(_reentrant_fn(base, call, how), inner_value)
                    flags.reentrant = True
                else:
                    flags.mutating = True
                    arrays = [q for q in values if isinstance(values[q], np.ndarray) and q != p]
                    if how == "clear" and isinstance(value, list):
                        holder = list(value)
                        obj = Mutate(holder.clear, inner_value)
                        holder[0] = obj
                        values[p] = holder
                        return values
                    if how == "resize" and arrays:
                        victim = values[arrays[0]] = values[arrays[0]].copy()
                        obj = Mutate(lambda: victim.resize(max(victim.size * 64, 1024), refcheck=False), inner_value)
                    elif how == "readonly" and arrays:
                        victim = values[arrays[0]] = values[arrays[0]].copy()
                        obj = Mutate(lambda: setattr(victim.flags, "writeable", False), inner_value)
                    else:
                        obj = Mutate(lambda: None, inner_value)
                values[p] = [obj] + list(value[1:]) if isinstance(value, list) else obj
                return values

            return Case(base, hostile, description)

    # one to three arguments broken at once
    k = data.draw(st.sampled_from([1, 1, 1, 2, 3]), label="how many")
    chosen = data.draw(st.lists(st.sampled_from(params), min_size=1, max_size=k, unique=True), label="params")
    mutations = {p: mutation(base.values[p], data) for p in chosen}
    description[0] = "mode=mutate"  # also where the drawn mode did not apply to this entry
    description.append("broken: " + ", ".join(chosen))

    def mutate(call, values, flags, mutations=mutations):
        for p, fn in mutations.items():
            values[p] = fn(values[p])
        return values

    return Case(base, mutate, description)


# ---- the property -----------------------------------------------------------------


def snapshot(value, depth: int = 0):
    """A comparable image of an argument (bytes of arrays, so that -0.0 and NaNs count)."""
    if isinstance(value, np.ndarray):
        data = value.tobytes() if value.dtype != object else repr(value.tolist())
        return ("ndarray", value.dtype.str, value.shape, value.strides, bool(value.flags.writeable), data)
    if depth > 6:
        return ("deep",)
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, tuple(snapshot(x, depth + 1) for x in value))
    if isinstance(value, dict):
        return ("dict", tuple((repr(k), snapshot(v, depth + 1)) for k, v in value.items()))
    if isinstance(value, float):
        return ("float", value.hex() if math.isfinite(value) or math.isinf(value) else "nan")
    return ("other", id(value))


def arrays_in(value, depth: int = 0):
    if isinstance(value, np.ndarray):
        yield value
    elif depth < 6 and isinstance(value, (list, tuple)):
        for x in value:
            yield from arrays_in(x, depth + 1)
    elif depth < 6 and isinstance(value, dict):
        for x in value.values():
            yield from arrays_in(x, depth + 1)


def describe(value, depth: int = 0) -> str:
    if isinstance(value, np.ndarray):
        head = np.array2string(value.ravel()[:8], precision=6, threshold=8) if value.dtype != object else "objects"
        return (f"ndarray({value.dtype.str}, shape={value.shape}, strides={value.strides}, "
                f"writeable={value.flags.writeable}, aligned={value.flags.aligned}, {head})")
    if depth < 3 and isinstance(value, (list, tuple)):
        inner = ", ".join(describe(x, depth + 1) for x in list(value)[:6])
        more = ", ..." if len(value) > 6 else ""
        return f"{type(value).__name__}[{inner}{more}]"
    if depth < 3 and isinstance(value, dict):
        return "{" + ", ".join(f"{k!r}: {describe(v, depth + 1)}" for k, v in list(value.items())[:6]) + "}"
    text = repr(value)
    return text if len(text) <= 80 else text[:77] + "..."


class Violation(AssertionError):
    pass


def run_case(case: Case, on_start: Callable[[str], None] | None = None) -> str:
    """Runs the case; returns its outcome ("returned" or the exception type), raises Violation."""
    base = case.base
    if case.precheck is not None and not case.precheck():
        return "skipped"
    call = base.make()
    flags = Flags()
    values = case.build(call, fresh_values(base, call), flags)
    text = f"{base.name}: " + "; ".join(case.description) + " | " + ", ".join(
        f"{p}={describe(v)}" for p, v in values.items())
    if on_start:
        on_start(text)
    writable = writable_params(base)
    before = {p: snapshot(v) for p, v in values.items() if p not in writable}
    outcome = "returned"
    result = None
    try:
        result = invoke(base, call, values)
    except (ValueError, TypeError, OverflowError, HostileError) as e:
        outcome = type(e).__name__
        if not str(e) and not isinstance(e, HostileError):
            raise Violation(f"{type(e).__name__} without a message\n{text}") from e
    except RuntimeError as e:
        if not (flags.reentrant and str(e) in BORROW_MESSAGES):
            raise Violation(f"RuntimeError {e!s}\n{text}") from e
        outcome = "RuntimeError"
    except MemoryError as e:
        if not flags.huge:
            raise Violation(f"MemoryError without a huge size: {e!s}\n{text}") from e
        outcome = "MemoryError"
    except BaseException as e:  # the internal fault and anything else unexpected
        if isinstance(e, KeyboardInterrupt):
            raise
        raise Violation(f"{type(e).__module__}.{type(e).__name__}: {e!s}\n{text}") from e
    if not flags.mutating:
        for p, image in before.items():
            if snapshot(values[p]) != image:
                raise Violation(f"argument {p} was changed by the call ({outcome})\n{text}")
    results = list(arrays_in(result))
    for r in results:
        for p, v in values.items():
            for a in arrays_in(v):
                if np.may_share_memory(r, a):
                    raise Violation(f"the result shares memory with argument {p}\n{text}")
    return outcome
