"""Builds and runs a C++ check program against the core library of the build
that provides the imported module (for engine operations the module does not
expose directly)."""

from __future__ import annotations

import pathlib
import re
import shutil
import subprocess

import pytest

import qor_kernel as qk

ROOT = pathlib.Path(__file__).resolve().parent.parent


def _compiler(build_dir: pathlib.Path) -> str | None:
    cache = build_dir / "CMakeCache.txt"
    if cache.exists():
        m = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.+)$", cache.read_text(), re.MULTILINE)
        if m and pathlib.Path(m.group(1)).exists():
            return m.group(1)
    return shutil.which("c++") or shutil.which("g++")


def _sanitizer_flags(build_dir: pathlib.Path) -> list[str]:
    """The sanitizer flags the core library was built with: a program linking it needs them too."""
    cache = build_dir / "CMakeCache.txt"
    if cache.exists() and re.search(r"^QOR_SANITIZE:\w+=(ON|TRUE|1|YES)$", cache.read_text(), re.MULTILINE | re.IGNORECASE):
        return ["-fsanitize=address,undefined", "-fno-omit-frame-pointer", "-fno-sanitize-recover=undefined"]
    return []


def _core_library() -> pathlib.Path | None:
    beside = pathlib.Path(qk.__file__).resolve().parent / "libqor_core.a"
    if beside.exists():
        return beside
    candidates = sorted(ROOT.glob("build/*/libqor_core.a"), key=lambda p: p.stat().st_mtime, reverse=True)
    # The build that made the imported module (an installed copy has the same
    # bytes), so that a sanitizer build is checked with its own library.
    module = pathlib.Path(qk.__file__).resolve()
    for library in candidates:
        built = library.parent / module.name
        if built.exists() and built.stat().st_size == module.stat().st_size and built.read_bytes() == module.read_bytes():
            return library
    return candidates[0] if candidates else None


def build_and_run(source: pathlib.Path, tmp_path: pathlib.Path) -> str:
    """Compiles `source` with the core library, runs it and returns its output;
    skips the test when no core library or compiler is at hand."""
    library = _core_library()
    compiler = _compiler(library.parent) if library else None
    if library is None or compiler is None:
        pytest.skip("no core library or C++ compiler for the imported module")
    exe = tmp_path / source.stem
    build = subprocess.run(
        [compiler, "-std=c++20", "-O2", "-fopenmp", *_sanitizer_flags(library.parent), f"-I{ROOT / 'src'}",
         str(source), str(library), "-lmvec", "-lm", "-o", str(exe)],
        capture_output=True, text=True, timeout=300,
    )
    if build.returncode != 0:
        pytest.fail(f"building {source.name} failed:\n{build.stderr}")
    run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    return run.stdout
