"""One valid call per entry point of the module, declared once.

Each subsystem's module here defines ``CALLS``: a dict from the entry's name
(``"plv"`` for a function, ``"PyUPDEStepper"`` for a constructor,
``"PyUPDEStepper.step"`` for a method) to a factory returning a fresh `Call`.
The frame tests in ``test_frame.py`` start from these calls and break one
argument at a time (wrong dtype, list, strided view, hostile ``__float__``),
for every entry point the module registers.
"""

from __future__ import annotations

import dataclasses
import importlib
import pkgutil
from typing import Any, Callable


@dataclasses.dataclass
class Call:
    """Arguments of one valid call; `obj` is the instance for a method."""

    args: tuple[Any, ...] = ()
    kwargs: dict[str, Any] = dataclasses.field(default_factory=dict)
    obj: Any = None


def all_calls() -> dict[str, Callable[[], Call]]:
    """The CALLS of every module of this package, merged."""
    merged: dict[str, Callable[[], Call]] = {}
    for info in pkgutil.iter_modules(__path__):
        module = importlib.import_module(f"{__name__}.{info.name}")
        for name, factory in module.CALLS.items():
            if name in merged:
                raise AssertionError(f"valid call for {name} declared twice")
            merged[name] = factory
    return merged
