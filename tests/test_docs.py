"""The documentation builds without warnings and its API reference is complete."""

from __future__ import annotations

import importlib.util
import subprocess
import sys
from pathlib import Path

import pytest

import qor_kernel as qk

REPO = Path(__file__).resolve().parents[1]
DOCS = REPO / "docs"

needs_sphinx = pytest.mark.skipif(
    importlib.util.find_spec("sphinx") is None or importlib.util.find_spec("sphinx_gallery") is None,
    reason="the docs extra (sphinx, sphinx-gallery) is not installed",
)


@pytest.fixture
def apiref():
    """The reference generator of docs/_ext, imported as Sphinx would."""
    spec = importlib.util.spec_from_file_location("qor_apiref", DOCS / "_ext" / "qor_apiref.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_version_is_a_dunder_attribute_only():
    assert isinstance(qk.__version__, str)
    assert qk.__version__.count(".") >= 2
    assert "__version__" not in qk.__all__


def test_the_stub_package_is_the_stub_itself():
    # Type checkers find the types of the single-module distribution in the
    # stub-only package; it must never drift from the checked stub.
    package = REPO / "stubs" / "qor_kernel-stubs" / "__init__.pyi"
    assert package.resolve() == (REPO / "src" / "bindings" / "qor_kernel.pyi").resolve()


@needs_sphinx
def test_every_public_name_is_in_one_reference_page(apiref):
    groups = apiref.stub_groups((REPO / "src" / "bindings" / "qor_kernel.pyi").read_text(encoding="utf-8"))
    assert apiref.check_reference(groups) == []
    listed = [name for _, names in groups for name in names]
    assert sorted(listed) == sorted(qk.__all__)


@needs_sphinx
def test_a_name_left_out_of_the_reference_stops_the_build(apiref):
    stub = (REPO / "src" / "bindings" / "qor_kernel.pyi").read_text(encoding="utf-8")
    missing = qk.__all__[-1]
    groups = apiref.stub_groups(stub.replace(f'    "{missing}",\n', "", 1))
    assert apiref.check_reference(groups) == [
        f"{missing} is public but no subsystem of qor_kernel.pyi's __all__ lists it"
    ]
    extra = apiref.stub_groups(stub.replace("__all__ = [\n", '__all__ = [\n    # ghosts\n    "no_such_fast",\n', 1))
    assert apiref.check_reference(extra) == [
        "no_such_fast is listed in qor_kernel.pyi's __all__ but the module does not export it"
    ]


@needs_sphinx
def test_plain_text_docstrings_are_escaped_for_restructuredtext(apiref):
    lines = ["|mean exp(i theta)| over K_ij *weights*, see `x` [1]_ :math:"]
    apiref.escape_docstring(None, "function", "qor_kernel.f", None, None, lines)
    assert lines == [r"\|mean exp(i theta)\| over K\_ij \*weights\*, see \`x\` \[1\]\_ \:math\:"]


@pytest.mark.slow
@needs_sphinx
def test_docs_build_with_warnings_as_errors(tmp_path):
    # The gallery runs every example at its quick size, so this also proves
    # that each example page gets built.
    proc = subprocess.run(
        [sys.executable, "-m", "sphinx", "-W", "--keep-going", "-q", "-E", "-b", "html",
         str(DOCS), str(tmp_path / "html"), "-d", str(tmp_path / "doctrees")],
        capture_output=True, text=True, timeout=1200, cwd=REPO,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    html = tmp_path / "html"
    reference = (html / "reference" / "index.html").read_text(encoding="utf-8")
    pages = "".join(p.read_text(encoding="utf-8") for p in (html / "reference").glob("*.html"))
    for name in qk.__all__:
        assert f'id="qor_kernel.{name}"' in pages, name
    assert "API reference" in reference
    assert (html / "auto_examples" / "index.html").exists()
