"""Fuzzing of every registered entry point (see cases.py and runner.py)."""
