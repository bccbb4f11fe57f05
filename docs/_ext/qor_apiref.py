"""Generates the API reference of qor_kernel from the module itself.

One page per subsystem. The subsystems and their order come from the
``__all__`` list of the typed stub ``qor_kernel.pyi``, where every name is
listed under a ``# <subsystem>`` comment; the names themselves are checked
against the imported module. A public name of the module that no subsystem
lists, a listed name the module lacks, or a public function, class, method or
property without a docstring stops the build, so that a merge cannot leave a
name out of the reference silently.
"""

from __future__ import annotations

import inspect
import re
import tempfile
from pathlib import Path

from sphinx.application import Sphinx
from sphinx.errors import ExtensionError

import qor_kernel

REPO = Path(__file__).resolve().parents[2]


def gallery_argv(gallery_conf: dict, script_vars: dict) -> list[str]:
    """Command-line arguments of every example run by the gallery.

    The quick size keeps the build short; the files the scripts save go to a
    scratch directory (the gallery takes its figures from matplotlib itself),
    not into the source tree.
    """
    return ["--quick", "--output", str(Path(tempfile.gettempdir()) / "qor_kernel_gallery")]


def _stub_path() -> Path:
    source = REPO / "src" / "bindings" / "qor_kernel.pyi"
    if source.exists():
        return source
    return Path(qor_kernel.__file__).with_name("qor_kernel.pyi")


def stub_groups(stub_text: str) -> list[tuple[str, list[str]]]:
    """The (subsystem, names) groups of the stub's ``__all__`` in order."""
    match = re.search(r"^__all__\s*=\s*\[(.*?)^\]", stub_text, re.S | re.M)
    if match is None:
        raise ExtensionError("qor_kernel.pyi has no __all__ list")
    groups: list[tuple[str, list[str]]] = []
    for line in match.group(1).splitlines():
        line = line.strip()
        if line.startswith("#"):
            title = line.lstrip("#").strip()
            groups.append((title[:1].upper() + title[1:], []))
        elif line:
            name = line.rstrip(",").strip().strip("\"'")
            if not groups:
                raise ExtensionError(f"qor_kernel.pyi: {name} is listed before any subsystem comment")
            groups[-1][1].append(name)
    # Two sections of the stub may carry one subsystem title: merge them.
    merged: dict[str, list[str]] = {}
    for title, names in groups:
        merged.setdefault(title, []).extend(names)
    return [(title, names) for title, names in merged.items() if names]


def _slug(title: str) -> str:
    return re.sub(r"[^a-z0-9]+", "_", title.lower()).strip("_")


def _has_doc(obj: object) -> bool:
    doc = inspect.getdoc(obj)
    return bool(doc and doc.strip())


def check_reference(groups: list[tuple[str, list[str]]]) -> list[str]:
    """Problems that keep the reference from documenting every public name."""
    public = list(qor_kernel.__all__)
    listed = [name for _, names in groups for name in names]
    problems = []
    for name in public:
        if name not in listed:
            problems.append(f"{name} is public but no subsystem of qor_kernel.pyi's __all__ lists it")
    for name in listed:
        if name not in public:
            problems.append(f"{name} is listed in qor_kernel.pyi's __all__ but the module does not export it")
    seen: set[str] = set()
    for name in listed:
        if name in seen:
            problems.append(f"{name} is listed twice in qor_kernel.pyi's __all__")
        seen.add(name)
    for name in public:
        obj = getattr(qor_kernel, name)
        if not _has_doc(obj):
            problems.append(f"{name} has no docstring")
        if inspect.isclass(obj):
            for attr, member in vars(obj).items():
                if not attr.startswith("_") and not _has_doc(member):
                    problems.append(f"{name}.{attr} has no docstring")
    return problems


def _page(title: str, names: list[str]) -> str:
    lines = [title, "=" * len(title), "", ".. currentmodule:: qor_kernel", "", ".. autosummary::", ""]
    lines += [f"   {name}" for name in names]
    lines.append("")
    for name in names:
        directive = "autoclass" if inspect.isclass(getattr(qor_kernel, name)) else "autofunction"
        lines += [f".. {directive}:: {name}", ""]
    return "\n".join(lines)


def _index(groups: list[tuple[str, list[str]]], total: int) -> str:
    functions = sum(1 for n in qor_kernel.__all__ if not inspect.isclass(getattr(qor_kernel, n)))
    classes = total - functions
    lines = [
        "API reference",
        "=============",
        "",
        f"``qor_kernel`` {qor_kernel.__version__} exports {functions} functions and {classes} classes,",
        "grouped here by subsystem. Every entry shows the call signature, the shapes,",
        "dtypes and layouts of its arguments and results, and the errors it raises.",
        "Flat matrices are row-major (see :doc:`/guide/concepts`).",
        "",
        ".. toctree::",
        "   :maxdepth: 1",
        "",
    ]
    lines += [f"   {_slug(title)}" for title, _ in groups]
    lines.append("")
    return "\n".join(lines)


def _write_if_changed(path: Path, text: str) -> None:
    # Rewriting an unchanged page would make Sphinx read it again.
    if not path.exists() or path.read_text(encoding="utf-8") != text:
        path.write_text(text, encoding="utf-8")


def generate(app: Sphinx) -> None:
    groups = stub_groups(_stub_path().read_text(encoding="utf-8"))
    problems = check_reference(groups)
    if problems:
        raise ExtensionError("the API reference would be incomplete:\n  " + "\n  ".join(problems))
    out = Path(app.srcdir) / "reference"
    out.mkdir(exist_ok=True)
    wanted = {f"{_slug(title)}.rst" for title, _ in groups} | {"index.rst"}
    for stale in out.glob("*.rst"):
        if stale.name not in wanted:
            stale.unlink()
    _write_if_changed(out / "index.rst", _index(groups, len(qor_kernel.__all__)))
    for title, names in groups:
        _write_if_changed(out / f"{_slug(title)}.rst", _page(title, names))


# The module's docstrings are plain text written for help() and IDEs, full of
# formulas such as |mean exp(i theta)| and K_ij that reStructuredText would
# read as substitutions, references or emphasis. Inline markup characters are
# escaped so that the text shows as written; line structure (paragraphs,
# "- " lists) still renders.
_MARKUP = re.compile(r"([\\`*_|\[\]<>:])")


def escape_docstring(app: Sphinx, what: str, name: str, obj: object, options: object, lines: list[str]) -> None:
    if name.startswith("qor_kernel."):
        lines[:] = [_MARKUP.sub(r"\\\1", line) for line in lines]


def setup(app: Sphinx) -> dict[str, object]:
    app.connect("builder-inited", generate)
    app.connect("autodoc-process-docstring", escape_docstring)
    return {"version": "1", "parallel_read_safe": True, "parallel_write_safe": True}
