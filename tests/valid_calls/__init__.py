"""One valid call per entry point, declared per subsystem in valid_calls/<subsystem>.py."""

from __future__ import annotations

import dataclasses
from typing import Any


@dataclasses.dataclass
class Call:
    args: tuple = ()
    kwargs: dict[str, Any] = dataclasses.field(default_factory=dict)
    obj: Any = None
