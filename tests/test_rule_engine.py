"""Rule engine: construction checks and messages, conditions, firing, cooldown, caps,
the clock, and the metrics derived from layer order parameters."""

import inspect
import math
import sys
import unicodedata

import pytest
from hypothesis import given, settings, strategies as st

import qor_kernel as qk

BOOST = ("K", "global", 0.1, 5.0)


def rule(name="boost", regimes=("nominal",), conditions=(("R", "<", 0.5),), logic="and", actions=(BOOST,),
         cooldown_s=0.0, max_fires=0):
    return (name, list(regimes), list(conditions), logic, list(actions), cooldown_s, max_fires)


def fires(engine, ctx, regime="nominal"):
    return bool(engine.evaluate(regime, ctx))


# ---- a basic rule -----------------------------------------------------------------


@pytest.mark.parametrize("regime", ["nominal", "Nominal", "NOMINAL", "nOmInAl"])
def test_regime_matched_in_any_case(regime):
    engine = qk.PyRuleEngine([rule()])
    assert engine.evaluate(regime, {"R": 0.4}) == [("K", "global", 0.1, 5.0, "boost")]


def test_other_regime_or_unmet_condition_fires_nothing():
    engine = qk.PyRuleEngine([rule()])
    assert engine.evaluate("degraded", {"R": 0.4}) == []
    assert engine.evaluate("nominal", {"R": 0.6}) == []
    assert engine.evaluate("nominal", {}) == []
    assert engine.fire_counts == {} and engine.last_fire_times == {}


def test_result_shape_and_order():
    engine = qk.PyRuleEngine([
        rule("first", actions=[("zeta", "layer_2", -0.5, 1.0), ("free-form knob", "anywhere", 2, 0)]),
        rule("second", regimes=["degraded"]),
        rule("third", regimes=["degraded", "NOMINAL"], conditions=[("x", ">", 1.0)]),
    ])
    out = engine.evaluate("nominal", {"R": 0.1, "x": 2.0})
    assert out == [("zeta", "layer_2", -0.5, 1.0, "first"), ("free-form knob", "anywhere", 2.0, 0.0, "first"),
                   ("K", "global", 0.1, 5.0, "third")]
    assert all(type(t) is tuple and [type(v) for v in t] == [str, str, float, float, str] for t in out)
    out.clear()
    assert len(engine.evaluate("nominal", {"R": 0.1, "x": 2.0})) == 3
    assert engine.fire_counts == {"first": 2, "third": 2}


# ---- conditions ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "op, threshold, value, expected",
    [
        (">", 0.5, 0.6, True), (">", 0.5, 0.5, False),
        (">=", 0.5, 0.5, True), (">=", 0.5, 0.4, False),
        ("<", 0.5, 0.4, True), ("<", 0.5, 0.5, False),
        ("<=", 0.5, 0.5, True), ("<=", 0.5, 0.6, False),
        ("==", 0.3, 0.3, True), ("==", 0.3, 0.3 + 1e-13, True), ("==", 0.3, 0.3 - 1e-13, True),
        ("==", 0.3, 0.3 + 1e-11, False), ("==", 0.0, -0.0, True), ("==", 1e20, 1e20 * (1 + 1e-15), False),
        (">", -1e300, math.inf, False), ("<", 1e300, -math.inf, False), ("<=", 0.0, math.nan, False),
        ("==", 0.0, math.nan, False), (">", 0.0, True, True),
    ],
    ids=["gt", "gt-equal", "ge-equal", "ge-below", "lt", "lt-equal", "le-equal", "le-above", "eq", "eq-within",
         "eq-within-below", "eq-outside", "eq-signed-zero", "eq-absolute-tolerance", "inf-never", "minus-inf-never",
         "nan-never", "nan-never-eq", "bool-value"],
)
def test_operators(op, threshold, value, expected):
    engine = qk.PyRuleEngine([rule(conditions=[("m", op, threshold)])])
    assert fires(engine, {"m": value}) is expected


@pytest.mark.parametrize(
    "logic, ctx, expected",
    [
        ("AND", {"a": 1.0, "b": 1.0}, True),
        ("AND", {"a": 1.0, "b": -1.0}, False),
        ("AND", {"a": 1.0}, False),
        ("OR", {"a": -1.0, "b": 1.0}, True),
        ("OR", {"a": -1.0, "b": -1.0}, False),
        ("OR", {"c": 1.0}, False),
        ("or", {"a": math.nan, "b": 1.0}, True),
        ("And", {"a": 1.0, "b": math.inf}, False),
    ],
    ids=["and-all", "and-one-false", "and-one-absent", "or-one", "or-none", "or-all-absent", "or-lower-case",
         "and-mixed-case-inf"],
)
def test_compound_logic(logic, ctx, expected):
    engine = qk.PyRuleEngine([rule(conditions=[("a", ">", 0.0), ("b", ">", 0.0)], logic=logic)])
    assert fires(engine, ctx) is expected


def test_single_condition_ignores_which_logic():
    engine = qk.PyRuleEngine([rule(logic="or", conditions=[("a", ">", 0.0)])])
    assert fires(engine, {"a": 1.0}) and not fires(engine, {"a": -1.0})


# ---- firing state ---------------------------------------------------------------------


def test_max_fires_caps_until_reset():
    engine = qk.PyRuleEngine([rule(max_fires=2)])
    assert [fires(engine, {"R": 0.4}) for _ in range(5)] == [True, True, False, False, False]
    assert engine.fire_count("boost") == 2
    engine.reset()
    assert engine.fire_counts == {} and engine.fire_count("boost") == 0
    assert [fires(engine, {"R": 0.4}) for _ in range(3)] == [True, True, False]


def test_unlimited_without_cap():
    engine = qk.PyRuleEngine([rule(max_fires=0)])
    for _ in range(1000):
        assert fires(engine, {"R": 0.4})
    assert engine.fire_count("boost") == 1000


def test_cooldown_on_the_engine_clock():
    engine = qk.PyRuleEngine([rule(cooldown_s=1.0)])
    assert fires(engine, {"R": 0.4})
    assert engine.last_fire_time("boost") == 0.0
    engine.advance_clock(0.5)
    assert not fires(engine, {"R": 0.4})
    engine.advance_clock(0.5)  # clock - L = 1.0, not below 1.0
    assert fires(engine, {"R": 0.4})
    assert engine.last_fire_time("boost") == 1.0 and engine.fire_count("boost") == 2
    assert engine.last_fire_times == {"boost": 1.0}


def test_without_clock_a_cooled_rule_fires_once():
    engine = qk.PyRuleEngine([rule(cooldown_s=1e-300)])
    assert [fires(engine, {"R": 0.4}) for _ in range(4)] == [True, False, False, False]


def test_a_skipped_evaluation_changes_no_counter():
    engine = qk.PyRuleEngine([rule(cooldown_s=2.0, max_fires=3)])
    fires(engine, {"R": 0.4})
    engine.advance_clock(1.0)
    assert not fires(engine, {"R": 0.4})  # cooling down: the time of the last firing stays 0.0
    engine.advance_clock(1.0)
    assert fires(engine, {"R": 0.4})
    assert engine.fire_count("boost") == 2 and engine.last_fire_time("boost") == 2.0


@pytest.mark.parametrize("dt", [-1.0, math.nan, math.inf, -math.inf, -1e-300],
                         ids=["negative", "nan", "inf", "minus-inf", "tiny-negative"])
def test_invalid_clock_steps_are_ignored(dt):
    engine = qk.PyRuleEngine([rule()])
    engine.advance_clock(0.25)
    engine.advance_clock(dt)
    assert engine.clock == 0.25


def test_clock_accumulates_and_resets():
    engine = qk.PyRuleEngine([rule()])
    assert engine.clock == 0.0 and type(engine.clock) is float
    for dt in (0.1, 0.2, -0.0, 0.0, 3):
        engine.advance_clock(dt)
    assert engine.clock == 0.1 + 0.2 + 3
    fires(engine, {"R": 0.4})
    engine.reset()
    assert engine.clock == 0.0
    assert engine.fire_counts == {} and engine.last_fire_times == {}
    assert engine.last_fire_time("boost") is None
    assert engine.rule_names == ["boost"]


def test_rules_sharing_a_name_share_their_state():
    engine = qk.PyRuleEngine([rule("dup"), rule("dup", actions=[("zeta", "global", 1.0, 1.0)])])
    assert [t[0] for t in engine.evaluate("nominal", {"R": 0.1})] == ["K", "zeta"]
    assert engine.fire_counts == {"dup": 2}

    cooled = qk.PyRuleEngine([rule("dup", cooldown_s=0.5), rule("dup", cooldown_s=0.5, actions=[("zeta", "g", 1, 1)])])
    # The second rule sees the first one's firing at the same clock value: 0.5 > 0 - 0.
    assert [t[0] for t in cooled.evaluate("nominal", {"R": 0.1})] == ["K"]

    capped = qk.PyRuleEngine([rule("dup", max_fires=1), rule("dup", max_fires=2, actions=[("zeta", "g", 1, 1)])])
    assert [t[0] for t in capped.evaluate("nominal", {"R": 0.1})] == ["K", "zeta"]
    assert capped.evaluate("nominal", {"R": 0.1}) == []
    assert capped.fire_count("dup") == 2


def test_reading_names_and_counts():
    engine = qk.PyRuleEngine([rule("a"), rule("b", regimes=["critical"]), rule("a")])
    assert engine.rule_names == ["a", "b", "a"]
    engine.evaluate("nominal", {"R": 0.0})
    assert engine.fire_counts == {"a": 2}
    assert engine.fire_count("b") == 0 and engine.fire_count("nope") == 0
    assert engine.last_fire_time("b") is None and engine.last_fire_time("nope") is None
    names = engine.rule_names
    names.append("c")
    assert engine.rule_names == ["a", "b", "a"]


def test_an_engine_without_rules():
    engine = qk.PyRuleEngine([])
    assert engine.evaluate("nominal", {"R": 1.0}) == [] and engine.rule_names == []
    assert engine.evaluate_state("nominal", [0.5], [0], [0], {"x": 1.0}) == []


# ---- regime texts: trimming and upper-casing --------------------------------------------

BLANKS = ["", " ", "\t\n\r\v\f", "\u3000", "\u00a0\u2003", "\u0085", "\u1680\u2028\u2029\u202f\u205f",
          "".join(chr(c) for c in range(0x2000, 0x200B))]


@pytest.mark.parametrize("regime", BLANKS, ids=["empty", "space", "ascii-controls", "ideographic", "nbsp-em",
                                                 "next-line", "other-spaces", "general-punctuation-spaces"])
def test_blank_regime_fires_nothing(regime):
    # The rule is active in exactly that blank regime, so only the blank check stops it.
    engine = qk.PyRuleEngine([rule(regimes=[regime, "nominal"], conditions=[("R", ">=", 0.0)])])
    assert engine.evaluate(regime, {"R": 1.0}) == []
    assert engine.fire_counts == {}
    assert len(engine.evaluate("nominal", {"R": 1.0})) == 1


def test_non_space_format_characters_are_not_blank():
    engine = qk.PyRuleEngine([rule(regimes=["\u200b"], conditions=[("R", ">=", 0.0)])])
    assert len(engine.evaluate("\u200b", {"R": 1.0})) == 1


@pytest.mark.parametrize(
    "rule_regime, given",
    [
        ("crıtıcal", "critical"),      # dotless i upper-cases to I
        ("straße", "STRASSE"),         # one-to-many mapping
        ("STRASSE", "straße"),
        ("ﬁne", "FINE"),               # ligature
        ("ǆ", "ǅ"),                    # title case upper-cases to upper case
        ("ﬀ", "ff"),
        ("σ", "ς"),                    # final sigma: both upper-case to Σ
        ("ŉ", "ʼn"),
        ("custom regime", "Custom Regime"),
    ],
    ids=["dotless-i", "sharp-s", "sharp-s-given", "fi-ligature", "dz-digraph", "ff-ligature", "sigma",
         "n-apostrophe", "any-text"],
)
def test_regimes_compared_after_full_upper_casing(rule_regime, given):
    engine = qk.PyRuleEngine([rule(regimes=[rule_regime], conditions=[("R", ">=", 0.0)])])
    assert len(engine.evaluate(given, {"R": 1.0})) == 1


def test_regime_is_matched_untrimmed():
    engine = qk.PyRuleEngine([rule(conditions=[("R", ">=", 0.0)])])
    assert engine.evaluate(" nominal", {"R": 1.0}) == []
    assert engine.evaluate("nominal\u3000", {"R": 1.0}) == []
    padded = qk.PyRuleEngine([rule(regimes=[" nominal "], conditions=[("R", ">=", 0.0)])])
    assert len(padded.evaluate(" Nominal ", {"R": 1.0})) == 1


# The module's case table is generated from Unicode 14.0 (tools/gen_unicode_upper.py);
# Pythons of another Unicode version map a few newer characters differently.
@pytest.mark.skipif(unicodedata.unidata_version != "14.0.0", reason="Python's Unicode version differs from the table's")
def test_upper_casing_matches_python_for_every_code_point():
    # The logic message shows the upper-cased text, so it exposes the mapping.
    chars = [chr(c) for c in range(sys.maxunicode + 1) if not 0xD800 <= c <= 0xDFFF]
    for start in range(0, len(chars), 4096):
        text = "".join(chars[start:start + 4096])
        with pytest.raises(ValueError) as info:
            qk.PyRuleEngine([rule(logic=text)])
        assert str(info.value) == "unknown rule logic: " + text.upper(), hex(ord(chars[start]))


# ---- construction messages ----------------------------------------------------------------


@pytest.mark.parametrize(
    "rules, message",
    [
        ([rule(conditions=[("R", "=>", 0.5)])], "unknown op: =>"),
        ([rule(conditions=[("R", " <", 0.5)])], "unknown op:  <"),
        ([rule(conditions=[("R", "<", 0.5), ("R", "=", 0.5)])], "unknown op: ="),
        ([rule(conditions=[("R", '"<"', 0.5)])], 'unknown op: "<"'),
        ([rule(logic="xor")], "unknown rule logic: XOR"),
        ([rule(logic="")], "unknown rule logic: "),
        ([rule(logic=" and")], "unknown rule logic:  AND"),
        ([rule(logic="straße")], "unknown rule logic: STRASSE"),
        ([rule(logic="ﬀ")], "unknown rule logic: FF"),
        ([rule(name="")], "policy rule name must not be empty"),
        ([rule(conditions=[], logic="AND")], "compound policy condition must not be empty"),
        ([rule(conditions=[], logic="or")], "compound policy condition must not be empty"),
        ([rule(conditions=[("", ">", 0.0)])], "policy condition metric must not be empty"),
        ([rule(conditions=[("R", ">", 0.0), ("", ">", 0.0)])], "policy condition metric must not be empty"),
        ([rule(conditions=[("R", ">", math.nan)])], 'policy condition "R": threshold must be finite'),
        ([rule(conditions=[("a", ">", 0.0), ("R.1", "<", -math.inf)])],
         'policy condition "R.1": threshold must be finite'),
        ([rule(name="r1", cooldown_s=-1.0)], 'policy rule "r1": cooldown_s must be finite and >= 0'),
        ([rule(name="r1", cooldown_s=math.nan)], 'policy rule "r1": cooldown_s must be finite and >= 0'),
        ([rule(name="r1", cooldown_s=math.inf)], 'policy rule "r1": cooldown_s must be finite and >= 0'),
        ([rule(name="r1", actions=[])], 'policy rule "r1": actions must not be empty'),
        ([rule(name="r1", actions=[("", "global", 0.1, 1.0)])], 'policy rule "r1": action knob must not be empty'),
        ([rule(name="r1", actions=[BOOST, ("K", "", 0.1, 1.0)])], 'policy rule "r1": action scope must not be empty'),
        ([rule(name="r1", actions=[("K", "g", math.inf, 1.0)])], 'policy rule "r1": action value must be finite'),
        ([rule(name="r1", actions=[("K", "g", 0.1, -1.0)])], 'policy rule "r1": action ttl_s must be finite and >= 0'),
        ([rule(name="r1", actions=[("K", "g", 0.1, math.inf)])],
         'policy rule "r1": action ttl_s must be finite and >= 0'),
        ([rule(name="r1", actions=[("K", "g", 0.1, math.nan)])],
         'policy rule "r1": action ttl_s must be finite and >= 0'),
    ],
    ids=["op-arrow", "op-blank", "op-second-condition", "op-quotes-unescaped", "logic-xor", "logic-empty",
         "logic-untrimmed", "logic-sharp-s", "logic-ligature", "name-empty", "compound-empty-and", "compound-empty-or",
         "metric-empty", "metric-empty-second", "threshold-nan", "threshold-minus-inf", "cooldown-negative",
         "cooldown-nan", "cooldown-inf", "actions-empty", "knob-empty", "scope-empty-second", "value-inf",
         "ttl-negative", "ttl-inf", "ttl-nan"],
)
def test_construction_messages(rules, message):
    with pytest.raises(ValueError) as info:
        qk.PyRuleEngine(rules)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "name, shown",
    [
        ('say "hi"', r'"say \"hi\""'),
        ("back\\slash", r'"back\\slash"'),
        ("line\nbreak\ttab\rcr", r'"line\nbreak\ttab\rcr"'),
        ("nul\0", r'"nul\0"'),
        ("bell\x07del\x7f", r'"bell\u{7}del\u{7f}"'),
        ("c1\x85\x9f", r'"c1\u{85}\u{9f}"'),
        ("ünïcødé ✓ ☃", '"ünïcødé ✓ ☃"'),
        ("  ", '"  "'),
    ],
    ids=["quotes", "backslash", "whitespace-controls", "nul", "c0-and-del", "c1", "unicode-kept", "blank-name"],
)
def test_rule_names_are_quoted_and_escaped(name, shown):
    with pytest.raises(ValueError) as info:
        qk.PyRuleEngine([rule(name=name, actions=[])])
    assert str(info.value) == f"policy rule {shown}: actions must not be empty"
    with pytest.raises(ValueError) as info:
        qk.PyRuleEngine([rule(conditions=[(name, ">", math.nan)])])
    assert str(info.value) == f"policy condition {shown}: threshold must be finite"


@pytest.mark.parametrize(
    "rules, message",
    [
        # Within a rule: ops before logic.
        ([rule(conditions=[("R", "!", 0.0)], logic="xor")], "unknown op: !"),
        # Every rule is parsed before any is checked.
        ([rule(name=""), rule(logic="nand")], "unknown rule logic: NAND"),
        # Checks run rule by rule.
        ([rule(name="a", actions=[]), rule(name="")], 'policy rule "a": actions must not be empty'),
        # Within a rule: name, conditions, cooldown, actions.
        ([rule(name="", conditions=[("", ">", 0.0)])], "policy rule name must not be empty"),
        ([rule(conditions=[("R", ">", math.nan)], cooldown_s=-1.0)], 'policy condition "R": threshold must be finite'),
        ([rule(conditions=[("", ">", math.nan)])], "policy condition metric must not be empty"),
        ([rule(cooldown_s=-1.0, actions=[])], 'policy rule "boost": cooldown_s must be finite and >= 0'),
        ([rule(actions=[("K", "", math.nan, -1.0)])], 'policy rule "boost": action scope must not be empty'),
        ([rule(actions=[("K", "g", math.nan, -1.0)])], 'policy rule "boost": action value must be finite'),
    ],
    ids=["op-before-logic", "parse-before-check", "rule-order", "name-first", "threshold-before-cooldown",
         "metric-before-threshold", "cooldown-before-actions", "scope-before-value", "value-before-ttl"],
)
def test_construction_check_order(rules, message):
    with pytest.raises(ValueError) as info:
        qk.PyRuleEngine(rules)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "rules",
    [
        [rule(cooldown_s=-0.0)],
        [rule(actions=[("K", "g", 0.0, -0.0)])],
        [rule(name=" ", regimes=[], conditions=[(" ", "==", 0.0)], actions=[(" ", " ", -1e308, 0.0)])],
        [rule(max_fires=2**32 - 1, cooldown_s=1e308)],
        [rule(regimes=["Not a regime", ""])],
    ],
    ids=["minus-zero-cooldown", "minus-zero-ttl", "blanks-not-trimmed", "extremes", "any-regime-text"],
)
def test_accepted_rules(rules):
    assert qk.PyRuleEngine(rules).rule_names == [r[0] for r in rules]


@pytest.mark.parametrize(
    "rules, error, where",
    [
        ("rules", TypeError, "rules"),
        ({"a": 1}, TypeError, "rules"),
        ([["boost", ["nominal"], [], "and", [BOOST], 0.0, 0]], TypeError, "rules[0]"),
        ([rule()[:6]], TypeError, "rules[0]"),
        ([rule() + (1,)], TypeError, "rules[0]"),
        ([rule(), (1,) + rule()[1:]], TypeError, "rules[1][0]"),
        ([("boost", "nominal") + rule()[2:]], TypeError, "rules[0][1]"),
        ([rule(regimes=["nominal", 3])], TypeError, "rules[0][1][1]"),
        ([rule(conditions=[("R", "<")])], TypeError, "rules[0][2][0]"),
        ([rule(conditions=["R < 0.5"])], TypeError, "rules[0][2][0]"),
        ([rule(conditions=[("R", "<", "0.5")])], TypeError, "rules[0][2][0][2]"),
        ([rule(logic=None)], TypeError, "rules[0][3]"),
        ([rule(actions=[("K", "global", 0.1)])], TypeError, "rules[0][4][0]"),
        ([rule(actions=[("K", "global", 0.1, None)])], TypeError, "rules[0][4][0][3]"),
        ([rule(cooldown_s="1")], TypeError, "rules[0][5]"),
        ([rule(max_fires=-1)], OverflowError, "rules[0][6]"),
        ([rule(max_fires=2**32)], OverflowError, "rules[0][6]"),
        ([rule(max_fires=1.0)], TypeError, "rules[0][6]"),
        # Conversion errors come before any message of the rules' own.
        ([rule(logic="xor"), rule(max_fires=-1)], OverflowError, "rules[1][6]"),
    ],
    ids=["str", "dict", "list-not-tuple", "six-items", "eight-items", "int-name", "str-regimes", "int-regime",
         "short-condition", "str-condition", "str-threshold", "none-logic", "short-action", "none-ttl",
         "str-cooldown", "negative-max-fires", "max-fires-33-bits", "float-max-fires", "conversion-first"],
)
def test_construction_conversion_errors(rules, error, where):
    with pytest.raises(error) as info:
        qk.PyRuleEngine(rules)
    assert str(info.value).startswith(where + ":")


# ---- evaluate argument errors ------------------------------------------------------------


@pytest.mark.parametrize(
    "call, error, where",
    [
        (lambda e: e.evaluate("nominal", [("R", 0.4)]), TypeError, "ctx"),
        (lambda e: e.evaluate("nominal", {1: 0.4}), TypeError, "ctx"),
        (lambda e: e.evaluate("nominal", {"R": "0.4"}), TypeError, "ctx['R']"),
        (lambda e: e.evaluate("nominal", {"R": 0.4, "x": None}), TypeError, "ctx['x']"),
        (lambda e: e.evaluate(None, {"R": 0.4}), TypeError, "regime"),
        (lambda e: e.evaluate_state("nominal", "0.4", [], []), TypeError, "layer_rs"),
        (lambda e: e.evaluate_state("nominal", [0.4], [-1], []), OverflowError, "good_layers[0]"),
        (lambda e: e.evaluate_state("nominal", [0.4], [], [0, -2]), OverflowError, "bad_layers[1]"),
        (lambda e: e.evaluate_state("nominal", [0.4], [0.0], []), TypeError, "good_layers[0]"),
        (lambda e: e.evaluate_state("nominal", [0.4], "0", []), TypeError, "good_layers"),
        (lambda e: e.evaluate_state("nominal", [0.4], [], [], {"R": None}), TypeError, "extra['R']"),
        (lambda e: e.evaluate_state("nominal", [0.4], [], [], [("R", 0.1)]), TypeError, "extra"),
        (lambda e: e.fire_count(1), TypeError, "rule_name"),
        (lambda e: e.last_fire_time(None), TypeError, "rule_name"),
        (lambda e: e.advance_clock("1"), TypeError, "dt"),
    ],
    ids=["ctx-list", "ctx-int-key", "ctx-str-value", "ctx-none-value", "regime-none", "layer-rs-str",
         "good-negative", "bad-negative", "good-float", "good-str", "extra-none-value", "extra-list", "fire-count-int",
         "last-fire-none", "dt-str"],
)
def test_argument_conversion_errors(call, error, where):
    engine = qk.PyRuleEngine([rule()])
    with pytest.raises(error) as info:
        call(engine)
    assert str(info.value).startswith(where + ":")
    assert engine.fire_counts == {} and engine.clock == 0.0


# ---- metrics derived from layer order parameters -----------------------------------------


def probes(names):
    """An engine that reports which metrics are present and with what value: rule
    "name=v" fires when the metric equals v; rule "name?" fires when it is present
    at all."""
    rules = []
    for name, value in names.items():
        rules.append((f"{name}?", ["X"], [(name, ">=", -1e308)], "AND", [("K", "g", 0.0, 0.0)], 0.0, 0))
        if value is not None:
            rules.append((f"{name}={value}", ["X"], [(name, "==", value)], "AND", [("K", "g", 0.0, 0.0)], 0.0, 0))
    return qk.PyRuleEngine(rules)


def fired_names(engine, *args):
    return {t[4] for t in engine.evaluate_state("X", *args)}


def test_evaluate_state_context_example():
    expected = {"R": 0.5, "stability_proxy": 0.5, "R.0": 0.2, "R_0": 0.2, "R.1": 0.8, "R_1": 0.8,
                "psi.0": 0.0, "psi_0": 0.0, "psi.1": 0.0, "psi_1": 0.0,
                "R_good.0": 0.8, "R_good_0": 0.8, "R_bad.0": 0.2, "R_bad_0": 0.2}
    absent = ["R_good.1", "R_good_1", "R_bad.1", "R.2", "R_2", "psi.2", "R.00", "R.01", "R_+1", "R_good.00",
              "psi", "R_", "R.", "r.0", "R_bad.0 ", "Rgood.0", "R_good", "R.1.0"]
    engine = probes({**expected, **{name: None for name in absent}})
    fired = fired_names(engine, [0.2, 0.8], [1, 5], [0])
    assert fired == {f"{n}?" for n in expected} | {f"{n}={v}" for n, v in expected.items()}


def test_extra_is_overwritten_only_by_computed_names():
    extra = {"R": 9.0, "psi.0": 9.0, "R_good.1": 7.0, "R.5": 6.0, "custom": 3.0, "R.00": 2.0}
    engine = probes({"R": 0.5, "psi.0": 0.0, "R_good.1": 7.0, "R.5": 6.0, "custom": 3.0, "R.00": 2.0})
    fired = fired_names(engine, [0.2, 0.8], [1, 5], [0], extra)
    assert fired == {"R?", "R=0.5", "psi.0?", "psi.0=0.0", "R_good.1?", "R_good.1=7.0", "R.5?", "R.5=6.0",
                     "custom?", "custom=3.0", "R.00?", "R.00=2.0"}
    # extra=None and no layers: only the means exist, and they are 0.0.
    assert fired_names(probes({"R": 0.0, "stability_proxy": 0.0, "psi.0": None}), [], [0], [0], None) == {
        "R?", "R=0.0", "stability_proxy?", "stability_proxy=0.0"}


def reference_context(layer_rs, good, bad, extra):
    ctx = dict(extra or {})
    n = len(layer_rs)
    mean = 0.0
    for r in layer_rs:
        mean += r
    mean = mean / n if n else 0.0
    ctx["stability_proxy"] = ctx["R"] = mean
    for i, r in enumerate(layer_rs):
        ctx[f"R.{i}"] = ctx[f"R_{i}"] = r
        ctx[f"psi.{i}"] = ctx[f"psi_{i}"] = 0.0
    for family, positions in (("R_good", good), ("R_bad", bad)):
        for k, g in enumerate(positions):
            if g < n:
                ctx[f"{family}.{k}"] = ctx[f"{family}_{k}"] = layer_rs[g]
    return ctx


NAMES = (["R", "stability_proxy", "other"]
         + [f"{family}{sep}{i}" for family in ("R", "psi", "R_good", "R_bad") for sep in "._" for i in range(5)])


@settings(max_examples=60, deadline=None)
@given(
    layer_rs=st.lists(st.floats(0.0, 1.0), max_size=4),
    good=st.lists(st.integers(0, 5), max_size=4),
    bad=st.lists(st.integers(0, 5), max_size=4),
    extra=st.none() | st.dictionaries(st.sampled_from(NAMES), st.floats(-2.0, 2.0), max_size=8),
)
def test_evaluate_state_matches_reference_context(layer_rs, good, bad, extra):
    ctx = reference_context(layer_rs, good, bad, extra)
    # The context evaluate_state builds behaves exactly like the reference passed to evaluate.
    rules = [(name, ["X"], [(name, op, t)], "AND", [("K", "g", 0.0, 0.0)], 0.0, 0)
             for name in NAMES for op, t in ((">", 0.5), ("<=", 0.5), ("==", 0.0))]
    via_state = qk.PyRuleEngine(rules).evaluate_state("X", layer_rs, good, bad, extra)
    via_ctx = qk.PyRuleEngine(rules).evaluate("X", ctx)
    assert via_state == via_ctx


def test_signatures_and_docstrings():
    assert str(inspect.signature(qk.PyRuleEngine)) == "(rules)"
    assert str(inspect.signature(qk.PyRuleEngine.evaluate)) == "(self, /, regime, ctx)"
    assert str(inspect.signature(qk.PyRuleEngine.evaluate_state)) == (
        "(self, /, regime, layer_rs, good_layers, bad_layers, extra=None)")
    assert qk.PyRuleEngine.evaluate.__doc__ == "Evaluate rules. Returns list of (knob, scope, value, ttl_s, rule_name)."
    assert qk.PyRuleEngine.evaluate_state.__doc__ == "Evaluate rules against UPDE layer order parameters and partitions."
    engine = qk.PyRuleEngine([rule()])
    assert engine.advance_clock(1.0) is None and engine.reset() is None
    for name in ("clock", "rule_names", "fire_counts", "last_fire_times"):
        with pytest.raises(AttributeError):
            setattr(engine, name, None)
