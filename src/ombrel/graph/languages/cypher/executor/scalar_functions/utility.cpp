/*
 * Answers a mixed set of scalar calls through one table of handlers, some of which are defined
 * elsewhere. A name the table lacks is compared with the aggregate names, which fail with a
 * message of their own; any other name gives an empty outcome, so the caller can tell an unknown
 * function from a failed one. Null has a meaning of its own in several handlers: an open bound for
 * the validity tests, a score to leave out for the fusion.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/utility.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/scoring_handlers.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/json_value.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/random.hpp"
#include "ombrel/graph/languages/cypher/executor/values/tristate_comparison.hpp"
#include "ombrel/param/json_conversion.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/call_failure.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using scalar_functions::detail::Call;
using scalar_functions::detail::NamedHandler;
using scalar_functions::detail::number_of;
using scalar_functions::detail::Value;
using scalar_functions::detail::ValueOutcome;

using scalar_functions::shared::fail;

// Compared byte for byte, so names belong here in lower case. The size is written out and has to
// follow the list: too small does not compile, too large leaves empty names at the end.
constexpr std::array<std::string_view, 9> kGuardedAggregates = {"sum",  "avg",   "min",  "max",    "std",
                                                                "mean", "count", "stdev", "collect"};

// Serves both rand and random. The call is not looked at, so arguments are neither counted nor
// evaluated.
ValueOutcome rand_fn(const Call&) { return Value::float64(scalar_functions::shared::next_random_unit()); }

ValueOutcome random_uuid_fn(const Call& call) {
  if (call.arity() != 0) return fail("randomUUID() takes no arguments");
  return Value::string(scalar_functions::shared::random_uuid());
}

// Whether `bound op date` holds; a comparison that cannot be decided does not.
Outcome<bool> bound_holds(const Value& bound, ast::ComparisonOp op, const Value& date) {
  // A Null bound must be caught before the comparison, because below only a result of True counts
  // as holding, and an open side has to hold.
  if (bound.is_null()) return true;
  const auto truth = evaluate_comparison_tristate(bound, op, date);
  if (!truth) return fail(truth.error());
  return *truth == datatypes::Truth::True;
}

// The text of a field-name argument, or `error`.
Outcome<std::string> field_name(const Call& call, std::size_t i, std::string_view error) {
  // An argument that fails to evaluate keeps its own error; `error` is for a value of the wrong
  // kind, Null included. The caller words it, since the position differs between valid_at and
  // valid_during.
  auto value = call.arg(i);
  if (!value) return fail(std::move(value.error()));
  if (!value->is(Kind::String)) return fail(std::string(error));
  return std::string(value->as_string());
}

// Whether the entity's [from, to] interval, open where a bound is Null, meets [start, end].
// valid_at passes one date as both. Arguments: entity, start[, end], from field, to field.
ValueOutcome validity(const Call& call, bool during) {
  const std::string_view name = during ? "valid_during" : "valid_at";
  const std::size_t arity = during ? 5 : 4;
  if (call.arity() != arity) {
    return fail(during ? "valid_during() requires 5 arguments: (entity, start, end, from_field, to_field)"
                       : "valid_at() requires 4 arguments: (entity, date, from_field, to_field)");
  }
  // The variable's name is needed, not its value: resolve_property reads both fields through it.
  const auto* entity = std::get_if<ast::Expression::Variable>(&call.args.front().kind);
  if (entity == nullptr) return fail(fmt::format("{}(): first argument must be a node or relationship variable", name));
  auto start = call.arg(1);
  if (!start) return start;
  // For valid_at the end stays equal to the start, which turns the interval test below into from
  // <= date <= to.
  Value end = *start;
  if (during) {
    auto given = call.arg(2);
    if (!given) return given;
    end = std::move(*given);
  }
  // The field names are the last two arguments: from sits at index 2 of 4 or 3 of 5, and to
  // follows it.
  const std::size_t from_at = arity - 2;
  auto from_field = field_name(call, from_at,
                               during ? "valid_during(): from_field (4th arg) must be a string"
                                      : "valid_at(): from_field (3rd arg) must be a string");
  if (!from_field) return fail(std::move(from_field.error()));
  auto to_field = field_name(call, from_at + 1,
                             during ? "valid_during(): to_field (5th arg) must be a string"
                                    : "valid_at(): to_field (4th arg) must be a string");
  if (!to_field) return fail(std::move(to_field.error()));
  const Value from = call.executor.resolve_property(entity->name, *from_field, call.row);
  const Value to = call.executor.resolve_property(entity->name, *to_field, call.row);
  // Two closed intervals meet when each begins no later than the other ends, hence from against
  // end and to against start. An entity of [3, 5] meets [5, 9], as 3 <= 9 and 5 >= 5, but not [6,
  // 9], as 5 < 6. The second comparison runs even if the first is false, so its error is still
  // reported.
  const auto lower = bound_holds(from, ast::ComparisonOp::LessThanEq, end);
  if (!lower) return fail(lower.error());
  const auto upper = bound_holds(to, ast::ComparisonOp::GreaterThanEq, *start);
  if (!upper) return fail(upper.error());
  return Value::boolean(*lower && *upper);
}

ValueOutcome valid_at_fn(const Call& call) { return validity(call, false); }
ValueOutcome valid_during_fn(const Call& call) { return validity(call, true); }

// One complete JSON document nesting at most param::kMaxJsonNesting deep; Null otherwise.
Value parsed_json(std::string_view text) {
  // Returning false from the callback makes the parser drop that value, not fail. The flag
  // remembers the refusal; without it, a document with its deep part cut out could pass as
  // complete.
  bool too_deep = false;
  const nlohmann::json::parser_callback_t refuse_deep = [&](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    // The depth counts the containers already open, so the outermost one starts at 0. With a limit
    // of 2, [[1]] opens at 0 and 1 and passes, while the third bracket of [[[1]]] opens at 2 and
    // is refused.
    if (opens && depth >= param::kMaxJsonNesting) too_deep = true;
    return !too_deep;
  };
  const nlohmann::json document = nlohmann::json::parse(text, refuse_deep, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error shows only as a discarded value, which is distinct from a
  // valid JSON null.
  if (too_deep || document.is_discarded()) return Value::null();
  return scalar_functions::shared::json_to_value(document);
}

ValueOutcome parse_json_fn(const Call& call) {
  if (call.arity() != 1) return fail("parse_json() requires exactly 1 argument");
  auto value = call.arg(0);
  if (!value) return value;
  // A value that is not text gives Null, just as malformed text does; only a wrong argument count
  // or a failing argument is an error.
  if (!value->is(Kind::String)) return Value::null();
  return parsed_json(value->as_string());
}

// The running weighted sum of the kept score lanes.
struct Fusion {
  double weighted = 0;
  // Sums the weights of kept scores only, so a dropped score does not pull the mean down. Scores
  // 0.8, Null, 0.4 with weights 1, 5, 3 give (0.8 + 1.2) / 4 = 0.5.
  double weights = 0;

  // Adds score `position` (1-based) with `weight`; Null and non-finite numbers drop out.
  Outcome<void> add(const Value& score, std::size_t position, double weight) {
    if (score.is_null()) return {};
    const auto number = number_of(score);
    if (!number) {
      return fail(fmt::format("score_fuse(): argument {} must be a number or null, got {}", position,
                              datatypes::type_name(score.kind())));
    }
    if (!std::isfinite(*number)) return {};
    weighted += weight * *number;
    weights += weight;
    return {};
  }
  // Weights are never negative, so a zero sum means that no score was kept or that those kept
  // weigh 0. Either way there is no mean, and the test avoids dividing by zero.
  Value result() const { return weights == 0 ? Value::null() : Value::float64(weighted / weights); }
};

constexpr std::string_view kScoreFuseUsage =
    "score_fuse() takes 2 or more scores and an optional trailing weights list: score_fuse(s1, s2, \u2026 [, [w1, "
    "w2, \u2026]])";

// Refusing negative weights keeps the sum from cancelling out to zero in Fusion::result.
// `position` counts from 1, for the message.
Outcome<double> fusion_weight(const Value& weight, std::size_t position) {
  const auto number = number_of(weight);
  if (!number) {
    return fail(fmt::format("score_fuse(): weight {} must be a number, got {}", position,
                            datatypes::type_name(weight.kind())));
  }
  if (!std::isfinite(*number) || *number < 0) {
    return fail(fmt::format("score_fuse(): weight {} must be a finite number \u2265 0, got {}", position, *number));
  }
  return *number;
}

// The form with a trailing list. `weights` views the list that score_fuse_fn holds for the length
// of this call. The subtraction relies on the arity of at least 2 checked there; one score plus a
// list still gets the usage error.
ValueOutcome weighted_fusion(const Call& call, std::span<const Value> weights) {
  const std::size_t scores = call.arity() - 1;
  if (scores < 2) return fail(std::string(kScoreFuseUsage));
  if (weights.size() != scores) {
    return fail(fmt::format(
        "score_fuse(): {} weights for {} scores \u2014 the weights list needs one entry per score, in the same order",
        weights.size(), scores));
  }
  Fusion fusion;
  for (std::size_t i = 0; i < scores; ++i) {
    // The weight is checked before its score is evaluated, so a bad weight fails even where the
    // score is Null and would drop out.
    const auto weight = fusion_weight(weights[i], i + 1);
    if (!weight) return fail(weight.error());
    auto score = call.arg(i);
    if (!score) return score;
    if (auto added = fusion.add(*score, i + 1, *weight); !added) return fail(added.error());
  }
  return fusion.result();
}

ValueOutcome score_fuse_fn(const Call& call) {
  if (call.arity() < 2) return fail(std::string(kScoreFuseUsage));
  // Evaluated first because its kind decides the form: a list holds weights, anything else is one
  // more score.
  auto last = call.arg(call.arity() - 1);
  if (!last) return last;
  if (last->is(Kind::List)) return weighted_fusion(call, last->as_list());
  Fusion fusion;
  for (std::size_t i = 0; i + 1 < call.arity(); ++i) {
    auto score = call.arg(i);
    if (!score) return score;
    if (auto added = fusion.add(*score, i + 1, 1.0); !added) return fail(added.error());
  }
  // The last score is added from the value already at hand, so it is not evaluated twice, and
  // after the others, so a non-number among them is reported first. Equal weights make this the
  // plain mean: 0.2 and 0.6 give 0.4.
  if (auto added = fusion.add(*last, call.arity(), 1.0); !added) return fail(added.error());
  return fusion.result();
}

// Ordered by length, then bytes.
constexpr NamedHandler kUtilityEntries[] = {
    {"rand", rand_fn},
    {"random", rand_fn},
    {"valid_at", valid_at_fn},
    {"from_json", parse_json_fn},
    {"text_bm25", scalar_functions::detail::text_bm25_fn},
    {"parse_json", parse_json_fn},
    {"randomuuid", random_uuid_fn},
    {"score_fuse", score_fuse_fn},
    {"text_score", scalar_functions::detail::text_score_fn},
    {"valid_during", valid_during_fn},
    {"vector_score", scalar_functions::detail::vector_score_fn},
    {"embedding_norm", scalar_functions::detail::embedding_norm_fn},
};
// Aliases are separate entries with the same handler, as for parse_json and from_json.
// served_names lists these entries, so both names of a pair appear in it.
constexpr scalar_functions::detail::FamilyTable kUtilityFunctions{kUtilityEntries};

}  // namespace

FamilyOutcome CypherExecutor::eval_utility_fn(std::string_view name, std::span<const ast::Expression> args,
                                              const ResultRow& row) const {
  // A failed call is a non-empty answer too and ends here; only a name without an entry goes on to
  // the aggregates.
  if (auto answer = scalar_functions::detail::serve(kUtilityFunctions, {*this, name, args, row})) return answer;
  for (const std::string_view aggregate : kGuardedAggregates) {
    if (name == aggregate) return fail(fmt::format("Aggregate function '{}' cannot be used outside of RETURN/WITH", name));
  }
  return std::nullopt;
}

std::vector<std::string_view> scalar_functions::utility::served_names() {
  return detail::table_names(kUtilityFunctions);
}

const scalar_functions::detail::FamilyTable& scalar_functions::detail::utility_family() { return kUtilityFunctions; }

}  // namespace ombrel::graph::languages::cypher::executor
