"""The module frame: registration, argument and result conversion, errors.

Rules that first become reachable through later functions (writable borrows,
counts, per-object borrowing, thread pool) are tested beside those functions.
"""

import inspect
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import qor_kernel as qk


def test_all_lists_every_public_name():
    public = {name for name in dir(qk) if not name.startswith("_")}
    assert set(qk.__all__) == public
    assert len(qk.__all__) == len(set(qk.__all__))


def test_every_callable_has_a_text_signature():
    for name in qk.__all__:
        obj = getattr(qk, name)
        members = [obj]
        if isinstance(obj, type):
            members += [m for k, m in vars(obj).items() if not k.startswith("_") and callable(m)]
        for member in members:
            if isinstance(obj, type) and member is obj and obj.__text_signature__ is None:
                continue  # classes without a public constructor
            inspect.signature(member)


def test_signature_names():
    assert str(inspect.signature(qk.plv)) == "(phases_a, phases_b)"
    assert str(inspect.signature(qk.order_parameter)) == "(phases)"


@pytest.mark.parametrize(
    "bad, got",
    [
        ([0.0, 1.0], "got list"),
        (np.zeros(3, np.float32), "dtype float32"),
        (np.zeros(3, np.int64), "dtype int64"),
        (np.zeros((2, 2)), "2-dimensional"),
        (np.zeros(3, ">f8"), "dtype >f8"),
        (3.0, "got float"),
        (None, "got NoneType"),
    ],
    ids=["list", "float32", "int64", "2d", "big-endian", "scalar", "none"],
)
def test_float_array_type_errors_name_the_argument(bad, got):
    with pytest.raises(TypeError, match=r"^phases: expected a one-dimensional numpy.ndarray of dtype float64") as e:
        qk.order_parameter(bad)
    assert got in str(e.value)
    with pytest.raises(TypeError, match=r"^phases_b: "):
        qk.plv(np.zeros(2), bad)


def test_type_errors_come_before_contiguity():
    with pytest.raises(TypeError, match="^phases_b"):
        qk.plv(np.zeros(4)[::2], [1.0])


def test_subclasses_and_views_are_accepted():
    class Sub(np.ndarray):
        pass

    x = np.linspace(0, 1, 5)
    assert qk.order_parameter(x.view(Sub)) == qk.order_parameter(x)
    assert qk.order_parameter(np.zeros(6)[1:4]) == (1.0, 0.0)  # contiguous slice
    assert qk.order_parameter(np.zeros(6)[::-1][:1]) == (1.0, 0.0)  # one element, any stride


def test_misaligned_array_is_rejected():
    raw = np.zeros(8 * 4 + 1, np.uint8)
    misaligned = raw[1:].view(np.float64)
    assert not misaligned.flags.aligned
    with pytest.raises(ValueError, match=r"^The given array is not contiguous or is misaligned\.$"):
        qk.order_parameter(misaligned)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: qk.plv(np.zeros(1)), r"^plv\(\) missing required argument 'phases_b' \(pos 2\)$"),
        (lambda: qk.plv(np.zeros(1), np.zeros(1), np.zeros(1)), r"^plv\(\) takes 2 positional arguments but 3 were given$"),
        (lambda: qk.plv(np.zeros(1), phases_a=np.zeros(1)), r"^plv\(\) got multiple values for argument 'phases_a'$"),
        (lambda: qk.plv(np.zeros(1), phases_c=np.zeros(1)), r"^plv\(\) got an unexpected keyword argument 'phases_c'$"),
    ],
    ids=["missing", "too-many", "duplicate", "unknown-keyword"],
)
def test_argument_matching(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_keywords_in_any_order():
    a, b = np.array([0.0, 1.0]), np.array([0.5, 0.2])
    assert qk.plv(phases_b=b, phases_a=a) == qk.plv(a, b)


def test_results_own_their_buffer_and_are_writable():
    x = np.linspace(0, 3, 4)
    d1 = qk.phase_distance_matrix(x)
    d2 = qk.phase_distance_matrix(x)
    assert d1.flags.writeable and d1.flags.c_contiguous and d1.dtype == np.float64
    assert not np.shares_memory(d1, x) and not np.shares_memory(d1, d2)
    assert d1.base is not None and not isinstance(d1.base, np.ndarray)
    d1[:] = -1.0
    assert np.all(d2 >= 0.0)
    del d2
    assert d1.sum() == -16.0


def test_engine_errors_carry_their_kind_prefix():
    with pytest.raises(ValueError) as e:
        qk.plv(np.zeros(3), np.zeros(4))
    assert str(e.value).startswith("invalid dimension: ")
    assert type(e.value) is ValueError


@pytest.mark.slow
def test_only_the_init_symbol_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not available")
    out = subprocess.run([nm, "-D", "--defined-only", qk.__file__], capture_output=True, text=True, check=True).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit_qor_kernel"]


@pytest.mark.slow
def test_stub_matches_module(tmp_path):
    pytest.importorskip("mypy")
    stub = pathlib.Path(qk.__file__).with_name("qor_kernel.pyi")
    assert stub.exists(), "the stub is installed beside the module"
    stub_dir = tmp_path / "stubs"
    stub_dir.mkdir()
    shutil.copy(stub, stub_dir / "qor_kernel.pyi")
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n")
    module_dir = str(pathlib.Path(qk.__file__).parent)
    env = dict(os.environ, MYPYPATH=str(stub_dir),
               PYTHONPATH=os.pathsep.join(filter(None, [module_dir, os.environ.get("PYTHONPATH")])))
    proc = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "qor_kernel", "--mypy-config-file", str(config)],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr


# ---- the frame's rules over every entry point ---------------------------------
#
# Every function, constructor and method the module registers is called once as
# declared in tests/valid_calls/, then with one argument broken at a time.

import ast  # noqa: E402

from valid_calls import all_calls  # noqa: E402

ENTRIES = {e["name"]: e for e in qk._registrations}
CALLABLE = sorted(name for name, e in ENTRIES.items() if e["kind"] != "property")
VALID = all_calls()
GENERIC_CONTIGUITY = "The given array is not contiguous or is misaligned."


def test_every_entry_point_has_a_valid_call():
    assert sorted(set(CALLABLE) - VALID.keys()) == [], "declare a valid call in tests/valid_calls/"
    assert sorted(VALID.keys() - set(CALLABLE)) == [], "valid calls of names the module does not register"


def test_every_public_name_is_registered():
    registered = {name.split(".")[0] for name in ENTRIES}
    assert registered == set(qk.__all__)


def entry_target(name, call):
    entry = ENTRIES[name]
    if entry["kind"] in ("function", "constructor"):
        return getattr(qk, name)
    cls, member = name.split(".")
    return getattr(call.obj if entry["kind"] == "method" else getattr(qk, cls), member)


def with_argument(entry, call, param, value):
    """The call's (args, kwargs) with `param` replaced by `value`."""
    args, kwargs = list(call.args), dict(call.kwargs)
    index = [p["name"] for p in entry["params"]].index(param)
    if index < len(args):
        args[index] = value
    else:
        kwargs[param] = value
    return args, kwargs


def given(entry, call):
    """(param, value) of every argument the valid call passes."""
    names = [p["name"] for p in entry["params"]]
    return list(zip(names, call.args)) + [(k, v) for k, v in call.kwargs.items()]


def param_info(entry, name):
    return next(p for p in entry["params"] if p["name"] == name)


@pytest.mark.parametrize("name", CALLABLE)
def test_valid_call_succeeds(name):
    call = VALID[name]()
    entry_target(name, call)(*call.args, **call.kwargs)


@pytest.mark.parametrize("name", CALLABLE)
def test_argument_matching_everywhere(name):
    call = VALID[name]()
    target = entry_target(name, call)
    with pytest.raises(TypeError, match=r"got an unexpected keyword argument 'no_such_argument'$"):
        target(*call.args, no_such_argument=1, **call.kwargs)
    n = len(ENTRIES[name]["params"])
    with pytest.raises(TypeError, match=rf"takes {n or 'no'} positional argument"):
        target(*([None] * (n + 1)))
    required = [p["name"] for p in ENTRIES[name]["params"] if p["default"] is None]
    if required:
        with pytest.raises(TypeError, match=rf"missing required argument '{required[0]}' \(pos 1\)$"):
            target()


def wrong_dtype(array):
    return array.astype(np.int32 if array.dtype == np.float64 else np.float64)


@pytest.mark.parametrize("name", CALLABLE)
def test_array_arguments_are_checked_by_name(name):
    entry = ENTRIES[name]
    for param, value in given(entry, VALID[name]()):
        if not isinstance(value, np.ndarray):
            continue
        for bad, what in ((value.tolist(), "got list"), (wrong_dtype(value), "dtype")):
            call = VALID[name]()
            args, kwargs = with_argument(entry, call, param, bad)
            with pytest.raises(TypeError, match=rf"^{param}: expected a one-dimensional numpy.ndarray") as e:
                entry_target(name, call)(*args, **kwargs)
            assert what in str(e.value)


@pytest.mark.parametrize("name", CALLABLE)
def test_strided_arrays_are_refused_where_contiguity_is_required(name):
    entry = ENTRIES[name]
    for param, value in given(entry, VALID[name]()):
        info = param_info(entry, param)
        if not isinstance(value, np.ndarray) or not info["contiguous"] or value.size < 2:
            continue
        strided = np.repeat(value, 2)[::2]
        assert not strided.flags.c_contiguous and np.array_equal(strided, value)
        call = VALID[name]()
        args, kwargs = with_argument(entry, call, param, strided)
        message = info["noncontiguous_message"] or GENERIC_CONTIGUITY
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            entry_target(name, call)(*args, **kwargs)


class Reenter:
    """Calls `fn` from inside the conversion of the argument it stands for."""

    def __init__(self, fn):
        self.fn = fn

    def __float__(self):
        self.fn()
        return 0.0

    def __index__(self):
        self.fn()
        return 0


def hostile_argument(value, fn):
    """`value` with a number in it replaced by a Reenter, or None when it holds no number."""
    if type(value) in (float, int):
        return Reenter(fn)
    if isinstance(value, list) and value and type(value[0]) in (float, int):
        return [Reenter(fn)] + value[1:]
    if isinstance(value, dict) and value and type(next(iter(value.values()))) in (float, int):
        key = next(iter(value))
        return {**value, key: Reenter(fn)}
    return None


def reentrant_parameter(name):
    """The first argument of the valid call that can run Python code while it is converted."""
    entry = ENTRIES[name]
    for param, value in given(entry, VALID[name]()):
        if hostile_argument(value, None) is not None:
            return param
    return None


# Mutating methods whose arguments can run Python code during conversion (the
# others, such as reset(), cannot be re-entered through their arguments).
REENTRANT = [name for name in CALLABLE if ENTRIES[name]["exclusive"] and reentrant_parameter(name)]


@pytest.mark.parametrize("name", REENTRANT)
def test_mutating_methods_refuse_reentrant_calls(name):
    entry = ENTRIES[name]
    call = VALID[name]()
    again = VALID[name]()
    method = entry_target(name, call)
    param = reentrant_parameter(name)
    hostile = hostile_argument(dict(given(entry, call))[param], lambda: method(*again.args, **again.kwargs))
    args, kwargs = with_argument(entry, call, param, hostile)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        method(*args, **kwargs)
    method(*call.args, **call.kwargs)  # the object is usable afterwards


def properties_of(cls_name):
    return [name.split(".")[1] for name, e in ENTRIES.items() if e["kind"] == "property" and name.startswith(cls_name + ".")]


@pytest.mark.parametrize("name", [n for n in REENTRANT if properties_of(n.split(".")[0])])
def test_properties_cannot_be_read_during_a_mutating_call(name):
    entry = ENTRIES[name]
    call = VALID[name]()
    method = entry_target(name, call)
    prop = properties_of(name.split(".")[0])[0]
    param = reentrant_parameter(name)
    hostile = hostile_argument(dict(given(entry, call))[param], lambda: getattr(call.obj, prop))
    args, kwargs = with_argument(entry, call, param, hostile)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        method(*args, **kwargs)


SHARED_REENTRANT = [
    name for name in CALLABLE
    if ENTRIES[name]["kind"] == "method" and not ENTRIES[name]["exclusive"] and reentrant_parameter(name)
    and any(n.startswith(name.split(".")[0] + ".") for n in CALLABLE if ENTRIES[n]["exclusive"])
]


@pytest.mark.parametrize("name", SHARED_REENTRANT)
def test_reading_methods_share_the_object_but_refuse_a_mutating_call(name):
    entry = ENTRIES[name]
    call = VALID[name]()
    reader = entry_target(name, call)
    mutator = next(n for n in CALLABLE if ENTRIES[n]["exclusive"] and n.startswith(name.split(".")[0] + "."))
    mutating = VALID[mutator]()
    seen = []

    def inner():
        seen.append(reader(*VALID[name]().args, **VALID[name]().kwargs))  # shared with the running reader
        getattr(call.obj, mutator.split(".")[1])(*mutating.args, **mutating.kwargs)

    param = reentrant_parameter(name)
    args, kwargs = with_argument(entry, call, param, hostile_argument(dict(given(entry, call))[param], inner))
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        reader(*args, **kwargs)
    assert len(seen) == 1


def test_writable_properties_refuse_a_reentrant_assignment():
    for name, e in ENTRIES.items():
        if e["kind"] != "property" or not e["exclusive"]:
            continue
        cls, prop = name.split(".")
        obj = VALID[cls]()
        instance = getattr(qk, cls)(*obj.args, **obj.kwargs)
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            setattr(instance, prop, Reenter(lambda: setattr(instance, prop, 0.5)))
        # The frame's own setter refuses deletion, the same on every Python version.
        with pytest.raises(TypeError, match="^cannot delete attribute "):
            delattr(instance, prop)


@pytest.mark.parametrize("name", CALLABLE)
def test_empty_strided_views_are_accepted_as_empty_arrays(name):
    """Contiguity is a property of the data that is read: an empty view has none."""
    entry = ENTRIES[name]
    for param, value in given(entry, VALID[name]()):
        if not isinstance(value, np.ndarray) or not param_info(entry, param)["contiguous"]:
            continue
        call = VALID[name]()
        empty = np.repeat(value[:1], 2)[::2][:0]
        args, kwargs = with_argument(entry, call, param, empty)
        try:
            entry_target(name, call)(*args, **kwargs)
        except ValueError as e:  # the entry's own length checks may refuse an empty array
            assert GENERIC_CONTIGUITY not in str(e) and "not contiguous" not in str(e)


@pytest.mark.parametrize("name", sorted(ENTRIES))
def test_every_entry_point_is_documented(name):
    entry = ENTRIES[name]
    if "." in name:
        cls, member = name.split(".")
        obj = vars(getattr(qk, cls))[member]
    else:
        obj = getattr(qk, name)
    if entry["kind"] == "constructor":
        assert obj.__text_signature__ is not None
    assert obj.__doc__ and obj.__doc__.strip()
    if entry["kind"] != "property":
        inspect.signature(obj)


# ---- the stub's types against the frame's rendering ----------------------------


def stub_tree():
    return ast.parse(pathlib.Path(qk.__file__).with_name("qor_kernel.pyi").read_text())


def stub_aliases(tree):
    return {
        node.target.id: node.value
        for node in tree.body
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name)
        and ast.unparse(node.annotation) in ("TypeAlias", "typing.TypeAlias")
    }


def expand(node, aliases):
    """The annotation with every alias replaced by what it stands for."""

    class Expand(ast.NodeTransformer):
        def visit_Name(self, n):
            return self.visit(aliases[n.id]) if n.id in aliases else n

    return Expand().visit(ast.parse(ast.unparse(node), mode="eval").body)


def same_type(rendered, stub):
    """Structural equality; `Any` in the rendering accepts whatever the stub says."""
    if isinstance(rendered, ast.Name) and rendered.id == "Any":
        return True
    if type(rendered) is not type(stub):
        return False
    for field in rendered._fields:
        if field == "ctx":
            continue
        a, b = getattr(rendered, field), getattr(stub, field)
        if isinstance(a, list):
            if len(a) != len(b) or not all(same_type(x, y) for x, y in zip(a, b)):
                return False
        elif isinstance(a, ast.AST):
            if not same_type(a, b):
                return False
        elif a != b:
            return False
    return True


def stub_functions(tree):
    """{entry name: FunctionDef} for the stub's functions, __new__, methods and property getters/setters."""
    out = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            out[node.name] = node
        elif isinstance(node, ast.ClassDef):
            for member in node.body:
                if not isinstance(member, ast.FunctionDef):
                    continue
                decorators = [ast.unparse(d) for d in member.decorator_list]
                if member.name == "__new__":
                    out[node.name] = member
                elif any(d.endswith(".setter") for d in decorators):
                    out[f"{node.name}.{member.name}.setter"] = member
                else:
                    out[f"{node.name}.{member.name}"] = member
    return out


def test_stub_types_match_the_registrations():
    tree = stub_tree()
    aliases = stub_aliases(tree)
    functions = stub_functions(tree)
    problems = []

    def compare(where, rendered, annotation):
        if annotation is None:
            problems.append(f"{where}: no annotation in the stub (expected {rendered})")
            return
        stub = expand(annotation, aliases)
        if not same_type(ast.parse(rendered, mode="eval").body, stub):
            problems.append(f"{where}: stub says {ast.unparse(stub)}, the module {rendered}")

    for name, entry in ENTRIES.items():
        fn = functions.get(name)
        if fn is None:
            problems.append(f"{name}: missing from the stub")
            continue
        stub_params = [a for a in fn.args.args if a.arg not in ("self", "cls")]
        if entry["kind"] == "property":
            compare(f"{name} (getter)", entry["returns"], fn.returns)
            setter = functions.get(f"{name}.setter")
            if entry["exclusive"] != (setter is not None):
                problems.append(f"{name}: writable in the module is {entry['exclusive']}, in the stub {setter is not None}")
            elif setter is not None:
                compare(f"{name} (setter)", entry["params"][0]["type"], setter.args.args[1].annotation)
            continue
        if [a.arg for a in stub_params] != [p["name"] for p in entry["params"]]:
            problems.append(f"{name}: parameters differ")
            continue
        for a, p in zip(stub_params, entry["params"]):
            compare(f"{name}({p['name']})", p["type"], a.annotation)
        compare(f"{name} (result)", entry["returns"], fn.returns)
    assert problems == []


def test_a_wrong_stub_type_is_caught():
    """The comparison itself: a stub declaring other types than the module fails."""
    tree = ast.parse("def plv(phases_a: list[str], phases_b: _F64) -> dict[str, int]: ...")
    aliases = stub_aliases(stub_tree())
    fn = tree.body[0]
    entry = ENTRIES["plv"]
    assert not same_type(ast.parse(entry["params"][0]["type"], mode="eval").body, expand(fn.args.args[0].annotation, aliases))
    assert same_type(ast.parse(entry["params"][1]["type"], mode="eval").body, expand(fn.args.args[1].annotation, aliases))
    assert not same_type(ast.parse(entry["returns"], mode="eval").body, expand(fn.returns, aliases))


# ---- registrations that must not build ------------------------------------------

REGISTRATION_SNIPPET = """
#include "frame/frame.hpp"
namespace {
double two(double a, double b) { return a + b; }
double none() { return 1.0; }
}
void registrations(qor::py::Module& m) {
    REGISTRATION;
}
"""


def compile_registration(tmp_path, registration):
    root = pathlib.Path(__file__).resolve().parent.parent
    compiler = shutil.which("g++") or shutil.which("c++")
    if not (root / "src" / "bindings" / "frame" / "frame.hpp").exists() or compiler is None:
        pytest.skip("needs the source tree and a C++ compiler")
    import sysconfig

    source = tmp_path / "registration.cpp"
    source.write_text(REGISTRATION_SNIPPET.replace("REGISTRATION", registration))
    proc = subprocess.run(
        [compiler, "-std=c++20", "-fsyntax-only", f"-I{root / 'src' / 'bindings'}", f"-I{root / 'src'}",
         f"-I{sysconfig.get_paths()['include']}", f"-I{np.get_include()}", str(source)],
        capture_output=True, text=True, timeout=300,
    )
    return proc.returncode, proc.stderr


@pytest.mark.slow
@pytest.mark.parametrize(
    "registration, error",
    [
        ('m.def<&two>("two", {"a", "b"}, "Sum.")', None),
        ('m.def<&none>("none", {}, "One.")', None),
        ('m.def<&two>("two", {"a"}, "Sum.")', "must name every parameter"),
        ('m.def<&two>("two", {"a", "b", "c"}, "Sum.")', "must name every parameter"),
        ('m.def<&none>("none", {"a"}, "One.")', "must name every parameter"),
        ('m.def<&two>("two", {"a", "b"}, "")', "docstring is required"),
        ('m.def<&two>("two", {"a", "b"})', "no matching function"),
    ],
    ids=["valid", "valid-no-args", "missing-name", "surplus-name", "name-for-no-parameter", "empty-doc", "no-doc"],
)
def test_faulty_registrations_do_not_build(tmp_path, registration, error):
    code, stderr = compile_registration(tmp_path, registration)
    if error is None:
        assert code == 0, stderr
    else:
        assert code != 0 and error in stderr, stderr
