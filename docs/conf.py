"""Sphinx configuration of the qor_kernel documentation.

Build with ``python -m sphinx -W -b html docs docs/_build/html`` from the
repository root, with the module importable (installed, or a build directory
on PYTHONPATH) and the ``docs`` extra installed.
"""

from __future__ import annotations

import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "_ext"))

import qor_kernel  # noqa: E402  (the reference documents the installed module)

project = "qor_kernel"
author = "The qor_kernel developers"
copyright = "the qor_kernel developers"
release = qor_kernel.__version__
version = ".".join(release.split(".")[:2])

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "sphinx.ext.mathjax",
    "sphinx_gallery.gen_gallery",
    "qor_apiref",
]

exclude_patterns = ["_build", "**/GALLERY_HEADER.rst", "architecture.md"]
templates_path: list[str] = []
html_theme = "alabaster"
html_static_path: list[str] = []
html_title = f"qor_kernel {release}"

# Every cross-reference must resolve; a broken one is a warning, and the
# documented build turns warnings into errors (-W).
nitpicky = True
autosummary_generate = False
autodoc_default_options = {"members": True, "undoc-members": True}
autodoc_member_order = "bysource"
autoclass_content = "class"

# The gallery runs every example at its quick size, so that the build stays
# short; the scripts themselves default to the full size. QOR_DOCS_GALLERY=0
# skips running them (the pages then show the code without figures).
sphinx_gallery_conf = {
    "examples_dirs": [str(HERE.parent / "examples")],
    "gallery_dirs": ["auto_examples"],
    "filename_pattern": r"/plot_",
    "reset_argv": "qor_apiref.gallery_argv",
    "plot_gallery": os.environ.get("QOR_DOCS_GALLERY", "1") != "0",
    "abort_on_example_error": True,
    "download_all_examples": False,
    "within_subsection_order": "sphinx_gallery.sorting.FileNameSortKey",
    "remove_config_comments": True,
}
