// The supervisor's decision makers: the regime manager, the built-in
// supervisor policy and the rule engine.
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "qor/supervisor/policy.hpp"
#include "qor/supervisor/regime.hpp"
#include "qor/supervisor/rule_engine.hpp"
#include "registry.hpp"
#include "supervisor_vocab.hpp"

namespace qor::bindings {
namespace {

// ---- regime manager ----------------------------------------------------------

RegimeManager make_regime_manager(double hysteresis, std::uint64_t cooldown_steps,
                                  std::uint64_t hysteresis_hold_steps) {
    // Plain constructor wrapper. Per the class docs, hysteresis is the band applied on the way
    // back to nominal, cooldown_steps counts calls between changes, and a hysteresis_hold_steps of
    // 0 leaves the hold off.
    return RegimeManager(hysteresis, cooldown_steps, hysteresis_hold_steps);
}

// The manager is taken const and both snapshots are built from Python values, so evaluating
// proposes a regime without moving the counters or the log.
Regime regime_evaluate(const RegimeManager& m, std::vector<double> layer_rs, std::vector<std::string> hard_violations) {
    return m.evaluate(make_upde_state(layer_rs), make_boundary_state(std::move(hard_violations)));
}

// An unknown regime text fails while the argument is converted, before the
// step counter moves.
Regime regime_transition(RegimeManager& m, Regime proposed) { return m.transition(proposed); }
// Unlike transition, this bypasses cooldown and the hysteresis hold; the regime text is already
// validated during argument conversion.
Regime regime_force_transition(RegimeManager& m, Regime regime) { return m.force_transition(regime); }

// Backs the read-only current property.
Regime regime_current(const RegimeManager& m) { return m.current(); }

// Copies the log by index, from entry 0 upward, into (step, from, to) tuples; reserve sizes the
// list once for the whole log.
py::List<std::tuple<std::uint64_t, Regime, Regime>> regime_transition_log(const RegimeManager& m) {
    py::List<std::tuple<std::uint64_t, Regime, Regime>> out;
    out.items.reserve(m.log_size());
    for (std::size_t i = 0; i < m.log_size(); ++i) {
        const TransitionRecord& r = m.log_entry(i);
        out.items.emplace_back(r.step, r.from, r.to);
    }
    return out;
}

// The manager's settings, counters, current regime and log, as a nested tuple
// (also the policy's whole state).
void save_manager(const RegimeManager& m, py::StateWriter& w) {
    // Writes seven scalars in a fixed order: the three settings, then step_count,
    // last_transition_step, hold_counter and the current regime. load_manager reads them back in
    // exactly this order, so the two must change together.
    w.f64(m.hysteresis());
    w.u64(m.cooldown_steps());
    w.u64(m.hysteresis_hold_steps());
    w.u64(m.step_count());
    w.u64(m.last_transition_step());
    w.u64(m.hold_counter());
    // Regimes are stored by name, and load_regime maps each name back to a Regime.
    w.text(regime_name(m.current()));
    // The log is a nested sequence holding one nested (step, from, to) record per entry, oldest
    // first as log_entry returns them.
    py::StateWriter log;
    for (std::size_t i = 0; i < m.log_size(); ++i) {
        const TransitionRecord& r = m.log_entry(i);
        py::StateWriter entry;
        entry.u64(r.step);
        entry.text(regime_name(r.from));
        entry.text(regime_name(r.to));
        log.nested(std::move(entry));
    }
    // The log is appended last, after the scalars, matching where load_manager reads "log".
    w.nested(std::move(log));
}

// Reads one regime name and maps it back to a Regime. An unrecognised name is reported through
// r.invalid, and the dereference below relies on that call not returning.
Regime load_regime(py::StateReader& r, const char* item) {
    const std::string text = r.text(item);
    const std::optional<Regime> regime = regime_from_name(text);
    if (!regime) r.invalid("unknown regime '" + text + "'");
    return *regime;
}

// Reads the fields in save_manager's order and checks them before any manager is built.
RegimeManager load_manager(py::StateReader& r) {
    const double hysteresis = r.f64("hysteresis");
    const std::uint64_t cooldown = r.u64("cooldown_steps");
    const std::uint64_t hold_steps = r.u64("hysteresis_hold_steps");
    const std::uint64_t step_count = r.u64("step_count");
    const std::uint64_t last_step = r.u64("last_transition_step");
    const std::uint64_t hold_counter = r.u64("hold_counter");
    const Regime current = load_regime(r, "current");
    // A saved state whose last transition comes after its current step count is rejected.
    if (last_step > step_count) r.invalid("last_transition_step exceeds step_count");
    py::StateReader log = r.nested("log");
    std::vector<TransitionRecord> records;
    // Records are read until the nested log is exhausted. The capacity check runs before each
    // read, so a log of exactly log_capacity records loads and one more record is rejected.
    while (!log.at_end()) {
        if (records.size() == RegimeManager::log_capacity)
            log.invalid("more than " + std::to_string(RegimeManager::log_capacity) + " records");
        py::StateReader entry = log.nested("record");
        TransitionRecord rec;
        rec.step = entry.u64("step");
        rec.from = load_regime(entry, "from");
        rec.to = load_regime(entry, "to");
        // Closes the record after its three items.
        entry.end();
        records.push_back(rec);
    }
    // The manager is built from the settings, then restore installs the counters, the current
    // regime and the records exactly as saved.
    RegimeManager m(hysteresis, cooldown, hold_steps);
    m.restore(step_count, last_step, hold_counter, current, records);
    return m;
}

// Pickle hooks for PyRegimeManager; the policy reuses save_manager and load_manager the same way.
void save_regime_manager(const RegimeManager& m, py::StateWriter& w) { save_manager(m, w); }
RegimeManager load_regime_manager(py::StateReader& r) { return load_manager(r); }

// ---- supervisor policy -------------------------------------------------------

SupervisorPolicy make_policy(double hysteresis, std::uint64_t cooldown_steps) {
    // The policy's manager receives only hysteresis and cooldown, so its hold stays disabled.
    return SupervisorPolicy(hysteresis, cooldown_steps);
}

// The policy is taken mutable because deciding may transition its manager; the chosen actions come
// back as a list.
py::List<ControlAction> policy_decide(SupervisorPolicy& p, std::vector<double> layer_rs,
                                      std::vector<std::string> hard_violations) {
    return {p.decide(make_upde_state(layer_rs), make_boundary_state(std::move(hard_violations)))};
}

// A policy's state is its manager's, saved in the same layout as PyRegimeManager's.
void save_policy(const SupervisorPolicy& p, py::StateWriter& w) { save_manager(p.manager(), w); }

SupervisorPolicy load_policy(py::StateReader& r) {
    const RegimeManager m = load_manager(r);
    // make_policy gives the manager no hold, so a state with a nonzero hold cannot belong to a
    // policy and is refused.
    if (m.hysteresis_hold_steps() != 0) r.invalid("a policy's manager has no hysteresis hold");
    // The policy is rebuilt from the saved settings, then restore_manager replaces its fresh
    // manager with the loaded one.
    SupervisorPolicy p(m.hysteresis(), m.cooldown_steps());
    p.restore_manager(m);
    return p;
}

// ---- rule engine -------------------------------------------------------------

// The engine with what its results are made of: each rule action's result
// tuple (knob, scope, value, ttl_s, rule_name) is immutable and the same on
// every firing, so it is built once and shared by the result lists.
struct RuleEngineObject {
    // Owns the rules, the counters and the clock; every function below reaches them through
    // obj.engine.
    RuleEngine engine;
    // Indexed [rule][action] exactly as FiredAction reports them, so fired_list finds each tuple
    // from those two numbers.
    std::vector<std::vector<py::Ref>> action_tuples;  // [rule][action]
    // Indexed by name slot; rules that share a name share one slot and one str object.
    std::vector<py::Ref> names;                       // str of each distinct rule name
    // Filled by resolve_metrics before every evaluation and then reused, so an evaluation needs no
    // new buffer.
    std::vector<double> metric_values;                // scratch, one per metric name
};

using ConditionTuple = std::tuple<std::string, std::string, double>;
using ActionTuple = std::tuple<std::string, std::string, double, double>;
using RuleTuple = std::tuple<std::string, std::vector<std::string>, std::vector<ConditionTuple>, std::string,
                             std::vector<ActionTuple>, double, std::uint32_t>;

// Declared ahead so make_rule_engine can hand over its parsed rules; load_rule_engine goes through
// the same function.
RuleEngineObject make_rule_engine_from(std::vector<PolicyRule> parsed);

// Each tuple's fields are moved out in order (name, regimes, conditions, logic, actions,
// cooldown_s, max_fires), and parse_rule's error is raised for the first rule that fails.
RuleEngineObject make_rule_engine(std::vector<RuleTuple> rules) {
    // Every rule's texts are parsed before any rule's values are checked.
    std::vector<PolicyRule> parsed;
    parsed.reserve(rules.size());
    for (RuleTuple& t : rules) {
        RuleInput input;
        input.name = std::move(std::get<0>(t));
        input.regimes = std::move(std::get<1>(t));
        // Conditions are taken as (metric, op, threshold); op stays text until parse_rule reads
        // it.
        for (auto& [metric, op, threshold] : std::get<2>(t))
            input.conditions.push_back(ConditionInput{std::move(metric), std::move(op), threshold});
        input.logic = std::move(std::get<3>(t));
        for (auto& [knob, scope, value, ttl_s] : std::get<4>(t))
            input.actions.push_back(RuleAction{std::move(knob), std::move(scope), value, ttl_s});
        input.cooldown_s = std::get<5>(t);
        input.max_fires = std::get<6>(t);
        parsed.push_back(py::unwrap(parse_rule(std::move(input))));
    }
    return make_rule_engine_from(std::move(parsed));
}

RuleEngineObject make_rule_engine_from(std::vector<PolicyRule> parsed) {
    // try_new's error is raised here. The three caches start empty and are filled from the
    // engine's own view of the rules.
    RuleEngineObject obj{py::unwrap(RuleEngine::try_new(std::move(parsed))), {}, {}, {}};
    // Creates one Python str per distinct name slot, once.
    for (std::size_t s = 0; s < obj.engine.name_count(); ++s) obj.names.push_back(py::new_str(obj.engine.name(s)));
    const std::vector<PolicyRule>& all = obj.engine.rules();
    obj.action_tuples.resize(all.size());
    for (std::size_t r = 0; r < all.size(); ++r) {
        // Looks up the rule's shared name object through its slot.
        const py::Ref& name = obj.names[obj.engine.name_slot(r)];
        for (const RuleAction& a : all[r].actions) {
            // steal adopts the new reference returned by PyTuple_New, and check raises if the call
            // failed.
            py::Ref t = py::Ref::steal(py::check(PyTuple_New(5)));
            // PyTuple_SET_ITEM steals a reference, so each item is handed an owned one: release
            // gives up the new str, and Py_NewRef adds a reference to the shared name that the
            // names cache keeps.
            PyTuple_SET_ITEM(t.get(), 0, py::new_str(a.knob).release());
            PyTuple_SET_ITEM(t.get(), 1, py::new_str(a.scope).release());
            PyTuple_SET_ITEM(t.get(), 2, py::Caster<double>::cast(a.value));
            PyTuple_SET_ITEM(t.get(), 3, py::Caster<double>::cast(a.ttl_s));
            PyTuple_SET_ITEM(t.get(), 4, Py_NewRef(name.get()));
            // The finished tuple is kept and reused on every firing of this action.
            obj.action_tuples[r].push_back(std::move(t));
        }
    }
    // Reserves one scratch entry per metric name, once, at construction.
    obj.metric_values.reserve(obj.engine.metric_names().size());
    return obj;
}

py::Ref fired_list(const RuleEngineObject& obj, const std::vector<FiredAction>& fired) {
    // Builds one list entry per fired action from the cached tuples, so repeated firings of an
    // action yield the same tuple object.
    return py::new_list(fired.size(), [&](std::size_t i) { return obj.action_tuples[fired[i].rule][fired[i].action]; });
}

py::Ref rules_evaluate(RuleEngineObject& obj, std::string regime, py::Dict<std::string, double> ctx) {
    // resolve_metrics maps ctx's names onto the engine's metric order in metric_values; evaluate
    // then reads that buffer together with the regime text.
    obj.engine.resolve_metrics(ctx.entries, obj.metric_values);
    return fired_list(obj, obj.engine.evaluate(regime, obj.metric_values));
}

py::Ref rules_evaluate_state(RuleEngineObject& obj, std::string regime, std::vector<double> layer_rs,
                             std::vector<std::size_t> good_layers, std::vector<std::size_t> bad_layers,
                             std::optional<py::Dict<std::string, double>> extra) {
    // extra first; the names derived from the layers overwrite it.
    if (extra)
        obj.engine.resolve_metrics(extra->entries, obj.metric_values);
    else
        obj.engine.resolve_metrics({}, obj.metric_values);
    // Derives metrics from the layer order parameters and the good and bad layer index lists,
    // writing them into the same buffer.
    obj.engine.apply_layer_metrics(obj.metric_values, layer_rs, good_layers, bad_layers);
    // Evaluation and result building are the same as in rules_evaluate.
    return fired_list(obj, obj.engine.evaluate(regime, obj.metric_values));
}

void rules_advance_clock(RuleEngineObject& obj, double dt) { obj.engine.advance_clock(dt); }
void rules_reset(RuleEngineObject& obj) { obj.engine.reset(); }

std::uint32_t rules_fire_count(const RuleEngineObject& obj, std::string rule_name) {
    return obj.engine.fire_count(rule_name);
}
// An empty optional becomes None when the named rule has not fired.
std::optional<double> rules_last_fire_time(const RuleEngineObject& obj, std::string rule_name) {
    return obj.engine.last_fire_time(rule_name);
}

double rules_clock(const RuleEngineObject& obj) { return obj.engine.clock(); }

// One entry per rule, in rule order; repeated names map to the same cached str.
py::Ref rules_rule_names(const RuleEngineObject& obj) {
    return py::new_list(obj.engine.rules().size(), [&](std::size_t r) { return obj.names[obj.engine.name_slot(r)]; });
}

// {name: value(slot)} over the names that have fired, in order of first use.
template <class Value>
py::Ref fired_names_dict(const RuleEngineObject& obj, Value&& value) {
    // Creates a new dict, adopted by steal and checked for failure.
    py::Ref out = py::Ref::steal(py::check(PyDict_New()));
    for (std::size_t s = 0; s < obj.engine.name_count(); ++s) {
        // Slots that never fired are left out, so a freshly built or reset engine gives an empty
        // dict.
        if (obj.engine.fire_count_at(s) == 0) continue;
        // value returns a new reference, adopted here. PyDict_SetItem does not steal it and takes
        // its own reference instead.
        py::Ref v = py::Ref::steal(value(s));
        // A failed insert raises the pending Python error, and the Ref owners release out and v.
        if (PyDict_SetItem(out.get(), obj.names[s].get(), v.get()) < 0) py::throw_current();
    }
    return out;
}

py::Ref rules_fire_counts(const RuleEngineObject& obj) {
    // Fire counts per fired name, as Python ints.
    return fired_names_dict(obj, [&](std::size_t s) { return py::Caster<std::uint32_t>::cast(obj.engine.fire_count_at(s)); });
}

py::Ref rules_last_fire_times(const RuleEngineObject& obj) {
    // Clock value of the last firing per fired name, as Python floats.
    return fired_names_dict(obj, [&](std::size_t s) { return py::Caster<double>::cast(obj.engine.last_fire_time_at(s)); });
}

// The rules as the constructor takes them, then the fire counts and last fire
// times per distinct rule name and the clock. The rules are parsed and
// validated again on loading.
void save_rule_engine(const RuleEngineObject& obj, py::StateWriter& w) {
    // Writes three parts: the nested rules in the constructor's tuple layout, then the per-slot
    // counts and times, then the clock. load_rule_engine reads them in this order.
    const RuleEngine& e = obj.engine;
    py::StateWriter rules;
    for (const PolicyRule& rule : e.rules()) {
        py::StateWriter t;
        t.text(rule.name);
        py::StateWriter regimes;
        for (const std::string& r : rule.regimes) regimes.text(r);
        t.nested(std::move(regimes));
        std::span<const Condition> conditions;
        RuleLogic logic = RuleLogic::And;
        // A single condition is written as a one-element list with AND, so every rule is saved in
        // the same list-plus-logic form; a compound condition keeps its own list and logic.
        if (const auto* single = std::get_if<Condition>(&rule.condition)) {
            conditions = {single, 1};
        } else {
            const auto& compound = std::get<CompoundCondition>(rule.condition);
            conditions = compound.conditions;
            logic = compound.logic;
        }
        py::StateWriter conds;
        for (const Condition& c : conditions) {
            py::StateWriter ct;
            ct.text(c.metric);
            // Operators go back to their text, which parse_rule reads again on load.
            ct.text(compare_op_text(c.op));
            ct.f64(c.threshold);
            conds.nested(std::move(ct));
        }
        t.nested(std::move(conds));
        // Logic is written as the same texts the constructor accepts.
        t.text(logic == RuleLogic::Or ? "OR" : "AND");
        py::StateWriter actions;
        for (const RuleAction& a : rule.actions) {
            py::StateWriter at;
            at.text(a.knob);
            at.text(a.scope);
            at.f64(a.value);
            at.f64(a.ttl_s);
            actions.nested(std::move(at));
        }
        t.nested(std::move(actions));
        t.f64(rule.cooldown_s);
        // Written as u64; load_rule_engine checks that it still fits in uint32.
        t.u64(rule.max_fires);
        rules.nested(std::move(t));
    }
    w.nested(std::move(rules));
    // Indexed by name slot, the same order that load_rule_engine checks against the rebuilt
    // engine.
    std::vector<std::uint64_t> counts(e.name_count());
    std::vector<double> times(e.name_count());
    for (std::size_t s = 0; s < e.name_count(); ++s) {
        counts[s] = e.fire_count_at(s);
        times[s] = e.last_fire_time_at(s);
    }
    w.u64s(counts);
    w.f64s(times);
    // The clock is the last item; loading checks that it is finite and non-negative.
    w.f64(e.clock());
}

RuleEngineObject load_rule_engine(py::StateReader& r) {
    // Each saved rule is rebuilt as a RuleInput and sent through parse_rule, so stored rules face
    // the constructor's checks.
    py::StateReader rules = r.nested("rules");
    std::vector<PolicyRule> parsed;
    while (!rules.at_end()) {
        py::StateReader t = rules.nested("rule");
        RuleInput input;
        input.name = t.text("name");
        py::StateReader regimes = t.nested("regimes");
        while (!regimes.at_end()) input.regimes.push_back(regimes.text("regime"));
        py::StateReader conds = t.nested("conditions");
        while (!conds.at_end()) {
            py::StateReader ct = conds.nested("condition");
            ConditionInput c;
            c.metric = ct.text("metric");
            c.op = ct.text("op");
            c.threshold = ct.f64("threshold");
            ct.end();
            input.conditions.push_back(std::move(c));
        }
        input.logic = t.text("logic");
        py::StateReader actions = t.nested("actions");
        while (!actions.at_end()) {
            py::StateReader at = actions.nested("action");
            RuleAction a;
            a.knob = at.text("knob");
            a.scope = at.text("scope");
            a.value = at.f64("value");
            a.ttl_s = at.f64("ttl_s");
            at.end();
            input.actions.push_back(std::move(a));
        }
        input.cooldown_s = t.f64("cooldown_s");
        const std::uint64_t max_fires = t.u64("max_fires");
        // max_fires is stored as u64 but the rule keeps it as uint32, so larger values are
        // rejected before the cast.
        if (max_fires > UINT32_MAX) t.invalid("max_fires is out of range");
        input.max_fires = static_cast<std::uint32_t>(max_fires);
        t.end();
        parsed.push_back(py::unwrap(parse_rule(std::move(input))));
    }
    const std::vector<std::uint64_t> counts = r.u64s("fire_counts");
    const std::vector<double> times = r.f64s("last_fire_times");
    const double clock = r.f64("clock");
    // Written as a negated conjunction so that a NaN clock also fails.
    if (!(std::isfinite(clock) && clock >= 0.0)) r.invalid("clock must be finite and >= 0");
    // The engine is built first because the number of name slots comes from its rules; the saved
    // per-slot arrays are then checked against it.
    RuleEngineObject obj = make_rule_engine_from(std::move(parsed));
    const std::size_t names = obj.engine.name_count();
    // For example, three rules with two distinct names need exactly two counts and two times.
    if (counts.size() != names || times.size() != names)
        r.invalid("fire_counts and last_fire_times must hold one value per distinct rule name (" +
                  std::to_string(names) + ")");
    std::vector<std::uint32_t> counts32(names);
    for (std::size_t s = 0; s < names; ++s) {
        // Each count must fit in uint32 before narrowing; otherwise the state is invalid.
        if (counts[s] > UINT32_MAX) r.invalid("fire_counts are out of range");
        counts32[s] = static_cast<std::uint32_t>(counts[s]);
    }
    // restore installs the counters and the clock on the freshly built engine.
    obj.engine.restore(counts32, times, clock);
    return obj;
}

}  // namespace

// Registers the three classes in separate blocks, each finished before the next one begins.
void register_supervisor(py::Module& m) {
    {
        auto c = m.cls<RegimeManager>(
            "PyRegimeManager",
            "Regime manager: proposes nominal, degraded, critical or recovery from the mean layer "
            "order parameter and hard boundary violations, and owns the current regime. Changes are "
            "damped by a hysteresis band on the way back to nominal, a cooldown of cooldown_steps "
            "calls and an optional hold of hysteresis_hold_steps consecutive proposals for "
            "escalations; accepted changes are logged (last 100).");
        // Defaults are hysteresis 0.05, a cooldown of 10 calls and a hold of 0 (off).
        c.constructor<&make_regime_manager>(
            {py::arg("hysteresis", 0.05), py::arg("cooldown_steps", 10), py::arg("hysteresis_hold_steps", 0)});
        c.method<&regime_evaluate>("evaluate", {"layer_rs", "hard_violations"},
                                   "Propose a regime from the layer order parameters and the hard boundary "
                                   "violations. Returns the regime text; changes nothing.");
        c.method<&regime_transition>("transition", {"proposed"},
                                     "Request a transition to the proposed regime, subject to hold and cooldown. "
                                     "Returns the current regime afterwards.");
        c.method<&regime_force_transition>("force_transition", {"regime"},
                                           "Bypass cooldown and hysteresis hold — event-driven triggers.");
        c.property<&regime_current>("current", "The current regime text.");
        // The log is copied into a new list on every read.
        c.property<&regime_transition_log>(
            "transition_log", "Accepted transitions as (step, from, to) tuples, oldest first (at most 100).");
        c.pickle<&save_regime_manager, &load_regime_manager>();
        c.finish();
    }
    {
        auto c = m.cls<SupervisorPolicy>(
            "PySupervisorPolicy",
            "Built-in supervisor policy: a regime manager (hold disabled) and a fixed table of control "
            "actions for the regime that is current after each decision.");
        // There is no hold argument, so the manager's hold stays at zero, which load_policy relies
        // on.
        c.constructor<&make_policy>({py::arg("hysteresis", 0.05), py::arg("cooldown_steps", 10)});
        c.method<&policy_decide>("decide", {"layer_rs", "hard_violations"},
                                 "Decide the control actions for one observation. Returns a list of dicts with "
                                 "keys knob, scope, value, ttl_s, justification; an invalid snapshot gets [] "
                                 "and changes nothing.");
        c.pickle<&save_policy, &load_policy>();
        c.finish();
    }
    {
        // Exposed to Python as the engine together with its cached result objects.
        auto c = m.cls<RuleEngineObject>(
            "PyRuleEngine",
            "Rule engine over named metrics. rules: sequence of (name, regimes, conditions, logic, actions, "
            "cooldown_s, max_fires) with conditions (metric, op, threshold), op one of > >= < <= ==, logic "
            "AND or OR, and actions (knob, scope, value, ttl_s); cooldown_s is measured on the engine "
            "clock, max_fires 0 means unlimited.");
        c.constructor<&make_rule_engine>({"rules"});
        c.method<&rules_evaluate>("evaluate", {"regime", "ctx"},
                                  "Evaluate rules. Returns list of (knob, scope, value, ttl_s, rule_name).");
        // extra defaults to None; the layer-derived metrics are written after it.
        c.method<&rules_evaluate_state>(
            "evaluate_state", {"regime", "layer_rs", "good_layers", "bad_layers", py::arg("extra", py::none)},
            "Evaluate rules against UPDE layer order parameters and partitions.");
        c.method<&rules_advance_clock>("advance_clock", {"dt"},
                                       "Advance the engine clock by dt; a negative or non-finite dt is ignored.");
        c.method<&rules_reset>("reset", {}, "Clear fire counts and last fire times and set the clock to 0.0.");
        c.method<&rules_fire_count>("fire_count", {"rule_name"},
                                    "Number of firings of the named rule so far (0 if it never fired).");
        c.method<&rules_last_fire_time>("last_fire_time", {"rule_name"},
                                        "Clock value of the named rule's last firing, or None.");
        c.property<&rules_clock>("clock", "The engine clock.");
        c.property<&rules_rule_names>("rule_names", "The rule names, in rule order.");
        c.property<&rules_fire_counts>("fire_counts", "Fire count per rule name that has fired.");
        c.property<&rules_last_fire_times>("last_fire_times", "Last fire time per rule name that has fired.");
        // Pickling stores the rules themselves, so a loaded engine goes through the same parsing
        // and validation as a new one.
        c.pickle<&save_rule_engine, &load_rule_engine>();
        c.finish();
    }
}

}  // namespace qor::bindings
