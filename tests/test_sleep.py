"""Sleep-stage classification and ultradian phase."""

from __future__ import annotations

import math

import numpy as np
import pytest

import qor_kernel as qk


@pytest.mark.parametrize(
    "r, desync, code",
    [
        (0.7, False, 3), (0.7, True, 3), (1.0, True, 3),
        (0.5, True, 2), (0.4, False, 2),
        (0.35, True, 4), (0.35, False, 1), (0.3, False, 1),
        (0.25, True, 4), (0.2, True, 4), (0.25, False, 0),
        (0.1, True, 0), (0.0, False, 0), (-1.0, True, 0), (math.nan, True, 0), (math.inf, False, 3),
    ],
    ids=lambda v: str(v),
)
def test_stage_codes(r, desync, code):
    assert qk.classify_sleep_stage_fast(r, desync) == code


def test_stage_flag_accepts_numpy_bool():
    assert qk.classify_sleep_stage_fast(0.35, np.True_) == 4


def phase(t, s):
    return qk.ultradian_phase_fast(np.array(t, float), np.array(s, np.uint8))


@pytest.mark.parametrize(
    "timestamps, stages, expected",
    [
        ([0, 1800, 3600], [3, 2, 2], 3600 / 5400),
        ([0, 1800, 3600], [2, 2, 3], 0.0),
        ([0, 100, 7300], [1, 3, 2], 1 / 3),
        ([0, 100, 200], [0, 1, 2], 0.0),
        ([], [], 0.0),
        # The last stage-3 epoch counts, and 5400 s is a whole cycle.
        ([0, 600, 6000], [3, 3, 1], 0.0),
        # Lengths differ: the shorter array bounds the search and the last timestamp.
        ([0, 1800, 3600, 9000], [3, 1, 1], 3600 / 5400),
        ([0, 1800], [3, 1, 1, 3], 1800 / 5400),
        # fmod keeps the sign of a negative difference.
        ([600, 0], [3, 1], -600 / 5400),
    ],
    ids=["doc-example", "last-is-deep", "gap-7200", "no-deep-sleep", "empty", "whole-cycle", "short-stages",
         "short-timestamps", "decreasing"],
)
def test_ultradian_phase(timestamps, stages, expected):
    assert phase(timestamps, stages) == pytest.approx(expected, rel=1e-15, abs=0)
