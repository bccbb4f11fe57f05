"""Every example runs at its quick size and shows its figure or its reason to skip."""

from __future__ import annotations

import importlib.util
import re
import subprocess
import sys
from pathlib import Path

import pytest

import qor_kernel as qk

REPO = Path(__file__).resolve().parents[1]
EXAMPLES = sorted((REPO / "examples").glob("plot_*.py"))
HAS_MATPLOTLIB = importlib.util.find_spec("matplotlib") is not None
SKIPPED = re.compile(r"this example needs (.+), which qor_kernel \S+ does not have yet: skipped")


def run_example(path: Path, *args: str, prelude: str = "") -> subprocess.CompletedProcess[str]:
    code = prelude + "import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n"
    return subprocess.run(
        [sys.executable, "-c", code, str(path), *args],
        capture_output=True, text=True, timeout=600, cwd=REPO,
    )


def test_examples_exist_and_carry_a_gallery_title():
    assert EXAMPLES
    for path in EXAMPLES:
        text = path.read_text(encoding="utf-8")
        # The gallery reads the module docstring as the page: a title with its underline.
        title = re.match(r'"""\n(.+)\n(=+)\n', text)
        assert title and len(title.group(2)) == len(title.group(1)), path.name
        assert "--quick" in text and "--output" in text, path.name


def test_readme_demonstration_runs_an_example():
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    demo = readme.split("## Demonstration", 1)[1].split("\n## ", 1)[0]
    scripts = re.findall(r"examples/(\w+\.py)", demo)
    assert scripts and all((REPO / "examples" / s) in EXAMPLES for s in scripts)


@pytest.mark.slow
@pytest.mark.parametrize("path", EXAMPLES, ids=[p.stem for p in EXAMPLES])
def test_example_runs_quick(path, tmp_path):
    proc = run_example(path, "--quick", "--output", str(tmp_path))
    assert proc.returncode == 0, proc.stdout + proc.stderr
    skipped = SKIPPED.search(proc.stdout)
    if skipped:
        # A skip is honest only while a named function is really missing.
        needed = skipped.group(1).split(", ")
        assert any(not hasattr(qk, name) for name in needed), proc.stdout
        assert list(tmp_path.iterdir()) == []
        return
    figures = list(tmp_path.glob("*.png"))
    if HAS_MATPLOTLIB:
        assert len(figures) == 1 and figures[0].stat().st_size > 10_000, proc.stdout
        assert f"figure saved to {figures[0]}" in proc.stdout
    else:
        assert figures == [] and "matplotlib is not installed: no figure" in proc.stdout


@pytest.mark.slow
def test_examples_summarise_in_text_without_matplotlib(tmp_path):
    # Importing matplotlib fails as on a machine without it.
    proc = run_example(REPO / "examples" / "plot_sync_transition.py", "--quick", "--output", str(tmp_path),
                       prelude="import sys\nsys.modules['matplotlib'] = None\n")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "R Ott-Antonsen" in proc.stdout
    assert proc.stdout.rstrip().endswith("matplotlib is not installed: no figure")
    assert list(tmp_path.iterdir()) == []
