// The value of an aggregating item over the rows of one group: the aggregate functions
// themselves, and the expressions written around them (operators, calls, indexing, slicing and
// the forms rebuilt around computed children).
#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/value_arithmetic.hpp"
#include "ombrel/datatypes/value_bytes.hpp"
#include "ombrel/datatypes/value_depth.hpp"
#include "ombrel/datatypes/keyed_text_hash.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/languages/cypher/executor/aggregation/aggregate_values.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/aggregate.hpp"
#include "ombrel/graph/languages/cypher/executor/values/row_property_reader.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/where_clause.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Value;
using Expr = ast::Expression;
using Pred = ast::Predicate;
using ValueSet = std::unordered_set<Value, datatypes::KeyedValueHash>;

// Gives every caller the same row with no bindings, built on the first call and kept for the life
// of the process, so a reference to it can stand in for the first row of an empty group without
// dangling.
const ResultRow& empty_group_row() {
  static const ResultRow row;
  return row;
}

// The row that the parts of an item which read one row are evaluated on.
const ResultRow& first_group_row(GroupRows rows) { return rows.empty() ? empty_group_row() : *rows.front(); }

// A unique id passes as a number here, so the numeric aggregates take it in. Nulls, strings and
// the other kinds do not pass, and scan_argument skips them instead of failing the aggregate.
bool is_numeric(const Value& value) {
  return value.is(Kind::Int64) || value.is(Kind::Float64) || value.is(Kind::UniqueId);
}

// Call it only on a value that is_numeric admits, since the last line takes what is left to be a
// unique id. Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992. That
// is why sum_numeric_values adds integers separately.
double numeric_as_double(const Value& value) {
  if (value.is(Kind::Float64)) return value.as_float64();
  if (value.is(Kind::Int64)) return static_cast<double>(value.as_int64());
  return static_cast<double>(value.as_unique_id());
}

// Charges the query for a value of `bytes` that the aggregate keeps in a set of those it saw.
Outcome<void> keep_in_set(const CypherExecutor& executor, std::uint64_t bytes, std::string_view label) {
  // The fixed cost of a set entry is added to the value's own bytes. Callers come here only after
  // an insertion that added something, so a repeated value is charged once.
  if (auto room = executor.budget->hold_bytes(bytes + datatypes::kSetEntryBytes, label); !room) {
    return std::unexpected(std::move(room.error()));
  }
  return {};
}

// Whether evaluating `arg` on `row` cannot fail: a variable the row binds as a node or a value,
// or a property of the node the row binds under the variable, which holds no projected value of
// that name.
bool reads_without_failing(const Expr& arg, const ResultRow& row) {
  // A variable bound as a relationship is in neither of these two maps, so it answers false and
  // check_unread evaluates it. A false answer costs only a read; a wrong true would hide an error.
  if (const auto* variable = std::get_if<Expr::Variable>(&arg.kind)) {
    return row.nodes.get(variable->name) != nullptr || row.projected.get(variable->name) != nullptr;
  }
  const auto* access = std::get_if<Expr::PropertyAccess>(&arg.kind);
  return access != nullptr && row.nodes.get(access->variable) != nullptr &&
         row.projected.get(access->variable) == nullptr;
}

// The values of an aggregate's argument over one group, row after row: evaluated on the
// group's rows (a bound node's property through its type's routes), or given as they are.
class ArgumentValues {
 public:
  // Only a pointer to `arg` is kept, so the expression must outlive this object. The presence of
  // `reader_` is what later tells rows from given values.
  ArgumentValues(const CypherExecutor& executor, const Expr& arg, GroupRows rows)
      : reader_(std::in_place, executor, arg), arg_(&arg), rows_(rows), size_(rows.size()) {}
  explicit ArgumentValues(std::span<const Value> values) : values_(values), size_(values.size()) {}

  std::size_t size() const { return size_; }
  // `i` must be below size(). A given value is returned as a copy, so the caller may move from the
  // result in both modes and the borrowed span stays as it was.
  Outcome<Value> read(std::size_t i) {
    if (reader_) return reader_->read(*rows_[i]);
    return values_[i];
  }
  // Evaluates the argument on the rows from `from` on that might fail, for the first failure;
  // the values are dropped. Given values never fail.
  Outcome<void> check_unread(const CypherExecutor& executor, std::size_t from) {
    // The rows that cannot fail are skipped without building their values, which is what makes
    // stopping a scan early worth it. When `from` equals the size, as after a scan that read
    // everything, the loop does nothing.
    if (!reader_) return {};
    for (std::size_t i = from; i < size_; ++i) {
      if (auto passed = executor.check_interrupt_periodic(i); !passed) return passed;
      if (reads_without_failing(*arg_, *rows_[i])) continue;
      if (auto value = reader_->read(*rows_[i]); !value) return std::unexpected(std::move(value.error()));
    }
    return {};
  }

 private:
  std::optional<RowPropertyReader> reader_;  // present when reading rows
  const Expr* arg_ = nullptr;                // the argument the rows are read for
  GroupRows rows_;
  std::span<const Value> values_;
  std::size_t size_ = 0;
};

// One pass of an aggregate's argument over the group: the periodic interrupt check, the
// argument's value, then `take` for each value `accepts` admits, once per distinct value when
// `distinct` (the check comes after the kind test, on the value as evaluated).
// With `wanted`, the pass ends once `take` has taken that many values, and returns the position
// of the value after the last one read; else it reads every value and returns their count.
template <class Accepts, class Take>
Outcome<std::size_t> scan_argument(const CypherExecutor& executor, ArgumentValues& source, bool distinct,
                                   Accepts accepts, Take take,
                                   std::size_t wanted = std::numeric_limits<std::size_t>::max()) {
  ValueSet seen;
  std::size_t taken_count = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    // The test comes before the read, so a `wanted` of 0 reads nothing and returns 0. With
    // `wanted` 2 over 1, null, 2, 3 and nulls refused, the values at 0 and 2 are taken and the
    // pass returns 3, the first position not read. When the last wanted value is also the last
    // one, the loop ends and the size is returned, which means the same to the caller.
    if (taken_count >= wanted) return i;
    if (auto passed = executor.check_interrupt_periodic(i); !passed) return std::unexpected(std::move(passed.error()));
    auto value = source.read(i);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!accepts(*value)) continue;
    if (distinct) {
      // The set gets a copy because `take` still needs the value itself further down. A duplicate
      // leaves here before it is charged, taken or counted towards `wanted`.
      if (!seen.insert(*value).second) continue;
      if (auto room = keep_in_set(executor, datatypes::held_bytes(*value), "DISTINCT"); !room) {
        return std::unexpected(std::move(room.error()));
      }
    }
    if (auto taken = take(std::move(*value)); !taken) return std::unexpected(std::move(taken.error()));
    ++taken_count;
  }
  return source.size();
}

bool is_not_null(const Value& value) { return !value.is_null(); }

// Keeps the numbers in the order of the source, which fixes how later additions round. Since other
// values are left out, callers must divide by the size of this vector and not by the number of
// rows: the average of 2, null, 4 is 6 / 2 = 3.
Outcome<std::vector<double>> collect_numeric_values(const CypherExecutor& executor, ArgumentValues& source,
                                                    bool distinct) {
  std::vector<double> values;
  auto done = scan_argument(executor, source, distinct, is_numeric, [&](Value value) -> Outcome<void> {
    values.push_back(numeric_as_double(value));
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return values;
}

Outcome<Value> sum_numeric_values(const CypherExecutor& executor, ArgumentValues& source, bool distinct) {
  // Negative zero is the start that changes nothing when added to: -0.0 + -0.0 stays -0.0, while
  // 0.0 + -0.0 gives 0.0. With a plain zero, a sum of negative zeros would lose its sign.
  double total = -0.0;
  bool all_integers = true;
  stream::aggregate::ExactIntSum exact;
  auto done = scan_argument(executor, source, distinct, is_numeric, [&](Value value) -> Outcome<void> {
    total += numeric_as_double(value);
    // Both totals run side by side because one later value can still change the kind of the
    // result. For 1, 2, 0.5 the integers are added exactly too, but the last value clears the flag
    // and the answer is the double 3.5. A unique id clears it as well.
    if (value.is(Kind::Int64)) {
      exact.add(value.as_int64());
    } else {
      all_integers = false;
    }
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  // This return must come before the overflow test: a group with a value that is not an Int64
  // answers with the double total and cannot raise the integer overflow error. A group with no
  // numbers keeps the flag set and takes the integer path.
  if (!all_integers) return Value::float64(total);
  if (auto fits = exact.value()) return Value::int64(*fits);
  return std::unexpected(std::string(stream::aggregate::kSumOverflowMessage));
}

// `args` must not be empty; evaluate_aggregate_with_rows refuses such calls first. A star is
// answered from the number of rows before `distinct` is looked at, and no row is read for it.
Outcome<Value> eval_count_aggregate(const CypherExecutor& executor, std::span<const Expr> args, GroupRows rows,
                                    bool distinct) {
  if (args.size() == 1 && std::holds_alternative<Expr::Star>(args.front().kind)) {
    return Value::int64(static_cast<std::int64_t>(rows.size()));
  }
  const Expr& arg = args.front();
  const auto* variable = std::get_if<Expr::Variable>(&arg.kind);
  // Node and relationship identities, apart from values: count(DISTINCT n) counts nodes. A
  // bound node is told apart by its index alone, never built as a value with its properties.
  std::unordered_set<std::uint32_t> nodes;
  ValueSet edges;
  ValueSet values;
  std::int64_t count = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto passed = executor.check_interrupt_periodic(i); !passed) return std::unexpected(std::move(passed.error()));
    const ResultRow& row = *rows[i];
    // Without DISTINCT a bound node or relationship is counted by its presence alone, so its value
    // is never built. This is tested before any projected value of the same name is considered.
    if (!distinct && variable != nullptr &&
        (row.nodes.get(variable->name) != nullptr || row.relationships.get(variable->name) != nullptr)) {
      ++count;
      continue;
    }
    // A projected value of the same name takes precedence over the binding and goes down the value
    // path below. A node found here means `distinct` is set, as the branch above has already dealt
    // with the other case, so the set is used without testing the flag. Node indexes 7, 7, 9 count
    // as 2.
    const std::uint32_t* node =
        variable != nullptr && row.projected.get(variable->name) == nullptr ? row.nodes.get(variable->name) : nullptr;
    if (node != nullptr) {
      if (nodes.insert(*node).second) ++count;
      continue;
    }
    auto value = executor.evaluate_expression(arg, row);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_null()) continue;
    if (!distinct) {
      ++count;
      continue;
    }
    bool first = false;
    std::uint64_t kept = sizeof(Value);
    // Relationships have a set of their own, since their number is stored as a plain integer: in
    // `values`, relationship 5 would be taken for the integer 5 that another row may hold under
    // the same variable. Only that number is kept, so the charge stays at the size of one Value.
    if (const EdgeBinding* edge = variable ? row.relationships.get(variable->name) : nullptr) {
      first = edges.insert(Value::int64(edge->edge)).second;
    } else {
      // The size must be taken before the move on the next line, which leaves `value` with no
      // content to measure.
      kept = datatypes::held_bytes(*value);
      first = values.insert(std::move(*value)).second;
    }
    if (!first) continue;
    if (auto room = keep_in_set(executor, kept, "count(DISTINCT)"); !room) return std::unexpected(std::move(room.error()));
    ++count;
  }
  return Value::int64(count);
}

// collect() over the group; with `wanted`, only the first that many values of the list it would
// build. The values after them are read only where a read may fail, so that the item fails as
// the whole collect() would.
Outcome<Value> eval_collect_aggregate(const CypherExecutor& executor, ArgumentValues& source, bool distinct,
                                      std::optional<std::size_t> wanted = std::nullopt) {
  std::vector<Value> items;
  const auto take = [&](Value value) -> Outcome<void> {
    // Both charges, one for the element and one for its bytes, come before the value is appended,
    // so a query over its budget stops before the list grows further.
    if (auto charged = executor.budget->consume_collection(1, "collect()"); !charged) {
      return std::unexpected(std::move(charged.error()));
    }
    if (auto room = executor.budget->hold_bytes(datatypes::held_bytes(value), "collect()"); !room) {
      return std::unexpected(std::move(room.error()));
    }
    items.push_back(std::move(value));
    return {};
  };
  auto read_up_to = wanted ? scan_argument(executor, source, distinct, is_not_null, take, *wanted)
                           : scan_argument(executor, source, distinct, is_not_null, take);
  if (!read_up_to) return std::unexpected(std::move(read_up_to.error()));
  // After a full scan there is nothing left to check here. After a shortened one, an argument that
  // fails on a later row still fails the item, so cutting the list early does not turn an error
  // into a result.
  if (auto checked = source.check_unread(executor, *read_up_to); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return datatypes::within_depth(Value::list(std::move(items)));
}

// Groups the values by their debug text, so values that print alike are counted together and the
// first one met stands for them. Nulls are not counted, and a group without other values gives
// null.
Outcome<Value> eval_mode_aggregate(const CypherExecutor& executor, ArgumentValues& source, bool distinct) {
  // Keyed: the table's keys are texts that stored data chooses.
  std::unordered_map<std::string, std::pair<Value, std::uint64_t>, datatypes::KeyedTextHash> table;
  auto done = scan_argument(executor, source, distinct, is_not_null, [&](Value value) -> Outcome<void> {
    std::string text = datatypes::debug_string(value);
    // The entry starts with an empty placeholder, and the value is moved in only when the text is
    // new. `text` has to be made before that move, as it is read from the same value.
    auto [entry, inserted] = table.try_emplace(std::move(text), Value(), 0);
    if (inserted) entry->second.first = std::move(value);
    ++entry->second.second;
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  const std::pair<const std::string, std::pair<Value, std::uint64_t>>* best = nullptr;
  for (const auto& entry : table) {
    // Equal counts are settled by the smaller text. The order in which a hash table is walked is
    // not defined, so without this rule the same rows could give a different winner from one run
    // to the next.
    if (best == nullptr || entry.second.second > best->second.second ||
        (entry.second.second == best->second.second && entry.first < best->first)) {
      best = &entry;
    }
  }
  return best == nullptr ? Value::null() : best->second.first;
}

// Folds the values into one running result, with `wanted` as the direction: less for min, greater
// for max. There is no `distinct` parameter because repeating a value cannot change an extremum. A
// group with no rows leaves `running` empty and gives null.
Outcome<Value> eval_extremum(const CypherExecutor& executor, ArgumentValues& source, std::weak_ordering wanted) {
  std::optional<Value> running;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (auto passed = executor.check_interrupt_periodic(i); !passed) return std::unexpected(std::move(passed.error()));
    auto value = source.read(i);
    if (!value) return std::unexpected(std::move(value.error()));
    running = fold_extremum(std::move(running), *value, wanted);
  }
  return running.value_or(Value::null());
}

// Adds strictly from left to right, as the running total in sum_numeric_values does, because
// floating-point addition rounds differently in another order. The negative zero start keeps the
// sign of a sum of negative zeros.
double sum_from_negative_zero(std::span<const double> values) {
  double total = -0.0;
  for (double value : values) total += value;
  return total;
}

// The sample variance, or nothing below two values.
std::optional<double> sample_variance(std::span<const double> values) {
  // The divisor n - 1 would be zero for a single value, hence the limit of two. For 2, 4, 9 the
  // mean is 5, the squares add up to 9 + 1 + 16 = 26, and the result is 26 / 2 = 13.
  if (values.size() < 2) return std::nullopt;
  const double n = static_cast<double>(values.size());
  const double mean = sum_from_negative_zero(values) / n;
  double squares = -0.0;
  for (double value : values) squares += (value - mean) * (value - mean);
  return squares / (n - 1);
}

// The plain `<` on doubles is not a valid ordering for a sort once a NaN is present. The total
// order gives NaNs a fixed place and puts -0.0 before 0.0, so the sorted positions are the same
// whatever order the rows came in.
void sort_by_ieee_total_order(std::vector<double>& values) {
  std::ranges::sort(values, [](double a, double b) { return std::strong_order(a, b) < 0; });
}

Outcome<Value> numeric_statistic(const CypherExecutor& executor, std::string_view name, ArgumentValues& source,
                                 bool distinct) {
  auto values = collect_numeric_values(executor, source, distinct);
  if (!values) return std::unexpected(std::move(values.error()));
  const std::size_t n = values->size();
  if (name == "avg" || name == "mean" || name == "average") {
    if (n == 0) return Value::null();
    return Value::float64(sum_from_negative_zero(*values) / static_cast<double>(n));
  }
  if (name == "median") {
    if (n == 0) return Value::null();
    sort_by_ieee_total_order(*values);
    // With 1, 3, 8 the index 3 / 2 = 1 picks 3. With 1, 3, 8, 10 the two middle values are at 1
    // and 2, and the result is (3 + 8) * 0.5 = 5.5.
    if (n % 2 == 1) return Value::float64((*values)[n / 2]);
    return Value::float64(((*values)[n / 2 - 1] + (*values)[n / 2]) * 0.5);
  }
  const std::optional<double> variance = sample_variance(*values);
  if (!variance) return Value::null();
  if (name == "variance" || name == "var_samp") return Value::float64(*variance);
  // This is the fall-through for every name not tested above, so the square root of the variance
  // is what a new aggregate name would get until it has a branch of its own.
  return Value::float64(std::sqrt(*variance));
}

// `p_row` is the row the second argument, p, is evaluated on.
Outcome<Value> eval_percentile(const CypherExecutor& executor, std::string_view name, std::span<const Expr> args,
                               ArgumentValues& source, const ResultRow& p_row, bool distinct) {
  if (args.size() != 2) return std::unexpected(fmt::format("{0}() requires 2 arguments: {0}(expr, p)", name));
  // The values are read before p, so an error in the first argument is reported ahead of one in p.
  // The test for an empty group comes later still, so a p that is not numeric or out of range
  // fails even when there is nothing to rank.
  auto values = collect_numeric_values(executor, source, distinct);
  if (!values) return std::unexpected(std::move(values.error()));
  auto p_value = executor.evaluate_expression(args[1], p_row);
  if (!p_value) return std::unexpected(std::move(p_value.error()));
  if (!is_numeric(*p_value)) return std::unexpected(fmt::format("{}(): p must be numeric", name));
  const double p = numeric_as_double(*p_value);
  // Written as a negated range test so that a NaN is refused too: both comparisons are false for
  // it, whereas `p < 0 || p > 1` would let it through to the index arithmetic.
  if (!(p >= 0.0 && p <= 1.0)) return std::unexpected(fmt::format("{}(): p must be between 0 and 1", name));
  if (values->empty()) return Value::null();
  sort_by_ieee_total_order(*values);
  const std::vector<double>& sorted = *values;
  const std::size_t n = sorted.size();
  if (name == "percentile_cont") {
    if (n == 1) return Value::float64(sorted.front());
    // Interpolates between the two neighbours of a fractional position. For 10, 20, 30, 40 and p =
    // 0.25 the position is 3 * 0.25 = 0.75, so the result is 10 + (20 - 10) * 0.75 = 17.5. At p =
    // 1 both neighbours are the last element, and no index passes the end.
    const double pos = (static_cast<double>(n) - 1.0) * p;
    const double lo = sorted[static_cast<std::size_t>(std::floor(pos))];
    const double hi = sorted[static_cast<std::size_t>(std::ceil(pos))];
    return Value::float64(lo + (hi - lo) * (pos - std::floor(pos)));
  }
  // Picks an element that is present instead of interpolating. For 10, 20, 30, 40 and p = 0.5 the
  // rank is 2 and the result 20. At p = 0 the rank is 0, which the clamp raises to 1; without it
  // the subtraction would wrap around.
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(n)));
  return Value::float64(sorted[std::clamp<std::size_t>(rank, 1, n) - 1]);
}

// count(arg) over given values, as eval_count_aggregate counts values: the non-null ones, once
// per distinct value when `distinct`.
Outcome<Value> count_values(const CypherExecutor& executor, ArgumentValues& source, bool distinct) {
  ValueSet values;
  std::int64_t count = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (auto passed = executor.check_interrupt_periodic(i); !passed) return std::unexpected(std::move(passed.error()));
    auto value = source.read(i);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_null()) continue;
    if (distinct) {
      const std::uint64_t kept = datatypes::held_bytes(*value);
      if (!values.insert(std::move(*value)).second) continue;
      if (auto room = keep_in_set(executor, kept, "count(DISTINCT)"); !room) return std::unexpected(std::move(room.error()));
    }
    ++count;
  }
  return Value::int64(count);
}

// An aggregate call other than count over its first argument's values; p of a percentile is
// evaluated on `p_row`.
Outcome<Value> aggregate_of_values(const CypherExecutor& executor, const Expr::FunctionCall& call,
                                   ArgumentValues& source, const ResultRow& p_row) {
  const std::string_view name = call.name;
  const bool distinct = call.distinct;
  if (name == "sum") return sum_numeric_values(executor, source, distinct);
  if (name == "min") return eval_extremum(executor, source, std::weak_ordering::less);
  if (name == "max") return eval_extremum(executor, source, std::weak_ordering::greater);
  if (name == "collect") return eval_collect_aggregate(executor, source, distinct);
  if (name == "mode") return eval_mode_aggregate(executor, source, distinct);
  if (name == "percentile_cont" || name == "percentile_disc") {
    return eval_percentile(executor, name, call.args, source, p_row, distinct);
  }
  // All the remaining names end up here, so `count` has to be split off by the caller, as both
  // callers do. Otherwise it would be answered with the final case of numeric_statistic.
  return numeric_statistic(executor, name, source, distinct);
}

// An aggregate call with at least one argument.
Outcome<Value> eval_aggregate_call(const CypherExecutor& executor, const Expr::FunctionCall& call, GroupRows rows) {
  // count works on the rows themselves, because it tells nodes and relationships apart by their
  // bindings and accepts a star. The other aggregates see only the values of the first argument; a
  // percentile takes its second one from `call`.
  if (call.name == "count") return eval_count_aggregate(executor, call.args, rows, call.distinct);
  ArgumentValues source(executor, call.args.front(), rows);
  return aggregate_of_values(executor, call, source, first_group_row(rows));
}

// A part of an aggregating item that aggregates nothing and reads one row: the group's first.
Outcome<Value> evaluate_on_first_row(const CypherExecutor& executor, const Expr& expr, GroupRows rows) {
  return executor.evaluate_expression(expr, first_group_row(rows));
}

// Decides for each argument whether it spans the group. In a scalar call over sum(n.x) and n.y,
// the first is summed over all the rows while the second is read from the first row alone.
Outcome<Value> evaluate_argument(const CypherExecutor& executor, const Expr& arg, GroupRows rows) {
  if (ast::is_aggregate_expression(arg)) return executor.evaluate_aggregate_with_rows(arg, rows);
  return evaluate_on_first_row(executor, arg, rows);
}

// A call of a scalar function around aggregates: it sees only its computed arguments.
Outcome<Value> eval_scalar_call(const CypherExecutor& executor, const Expr::FunctionCall& call, GroupRows rows) {
  return aggregation::call_over_computed_arguments(
      executor, call, [&](const Expr& arg) { return evaluate_argument(executor, arg, rows); });
}

template <class Operation>
Outcome<Value> eval_operator(const CypherExecutor& executor, const Expr::Operands& operands, GroupRows rows,
                             Operation operation) {
  // Both sides go back through the general entry point, so either may aggregate, and one that does
  // not is read from the first row. An error on the left returns before the right side is
  // computed.
  auto left = executor.evaluate_aggregate_with_rows(*operands.left, rows);
  if (!left) return left;
  auto right = executor.evaluate_aggregate_with_rows(*operands.right, rows);
  if (!right) return right;
  return operation(*left, *right);
}

Outcome<Value> eval_index(const CypherExecutor& executor, const Expr::IndexAccess& access, GroupRows rows) {
  auto base = executor.evaluate_aggregate_with_rows(*access.expr, rows);
  if (!base) return base;
  auto index = evaluate_on_first_row(executor, *access.index, rows);
  if (!index) return index;
  // A string index looks up a map key. An index that is neither a string nor an Int64, a null or a
  // double for example, gives null and no error.
  if (index->is(Kind::String)) return map_subscript(*base, index->as_string());
  if (!index->is(Kind::Int64)) return Value::null();
  std::vector<Value> items = parse_list_value(*base);
  const auto count = static_cast<std::int64_t>(items.size());
  std::int64_t at = index->as_int64();
  // Negative positions count from the end. With 3 items, -1 becomes 2, the last one, while -4
  // becomes -1 and 3 stays 3, and both of those give null. A slice bound out of range is clamped
  // instead.
  if (at < 0) at += count;
  if (at < 0 || at >= count) return Value::null();
  return std::move(items[static_cast<std::size_t>(at)]);
}

// A slice bound as an integer: a float truncated toward zero (saturating, NaN as 0).
Outcome<std::int64_t> slice_bound_value(const Value& bound, std::string_view which) {
  if (bound.is(Kind::Int64)) return bound.as_int64();
  if (!bound.is(Kind::Float64)) {
    return std::unexpected(fmt::format("Slice {} must be integer, got {}", which, datatypes::debug_string(bound)));
  }
  const double value = bound.as_float64();
  if (std::isnan(value)) return 0;
  // As a double this literal is 2^63, one above the largest Int64, so `>=` catches all the values
  // that are too large. The cast below is undefined outside the range of the integer, so both
  // limits have to be handled before it.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

Outcome<std::int64_t> slice_bound(const CypherExecutor& executor, const std::optional<common::Box<Expr>>& bound,
                                  GroupRows rows, std::string_view which, std::int64_t count, std::int64_t fallback) {
  if (!bound) return fallback;
  auto value = evaluate_on_first_row(executor, **bound, rows);
  if (!value) return std::unexpected(std::move(value.error()));
  auto position = slice_bound_value(*value, which);
  if (!position) return position;
  std::int64_t at = *position;
  // For a list of 5, a bound of -2 becomes 3, -9 becomes 0 and 8 is clamped to 5. The result is
  // thus between 0 and `count`, which cut_slice relies on when it forms iterators from it.
  if (at < 0) at = at < -count ? 0 : at + count;
  return std::clamp<std::int64_t>(at, 0, count);
}

// A slice bound written as an Int64 literal of at least 0.
std::optional<std::int64_t> literal_bound(const std::optional<common::Box<Expr>>& bound) {
  if (!bound) return std::nullopt;
  const auto* literal = std::get_if<Expr::Literal>(&(*bound)->kind);
  if (literal == nullptr || !literal->value.is(Kind::Int64) || literal->value.as_int64() < 0) return std::nullopt;
  return literal->value.as_int64();
}

// The collect() call a slice cuts at a fixed end, `collect(x)[a..b]` with literal 0 <= a, b (a may
// be left out), and the number of its first values the slice can keep: b. Null for any other.
const Expr::FunctionCall* collect_cut_at(const Expr::ListSlice& slice, std::size_t& keep) {
  const auto* call = std::get_if<Expr::FunctionCall>(&slice.expr->kind);
  if (call == nullptr || call->name != "collect" || call->args.size() != 1) return nullptr;
  const std::optional<std::int64_t> end = literal_bound(slice.end);
  // A start that is present must be a literal of at least 0 as well, because a negative one counts
  // from the end of the list, and the shortened list ends earlier. Of 10 values, [-2..9] starts at
  // 8, but on the first 9 values alone it would start at 7. `keep` is written only when a call is
  // returned.
  if (!end || (slice.start && !literal_bound(slice.start))) return nullptr;
  keep = static_cast<std::size_t>(*end);
  return call;
}

// The slice's list: of a collect() cut at a fixed end, only the values the slice can keep.
Outcome<Value> slice_base(const CypherExecutor& executor, const Expr::ListSlice& slice, GroupRows rows) {
  std::size_t keep = 0;
  if (const Expr::FunctionCall* collect = collect_cut_at(slice, keep)) {
    ArgumentValues source(executor, collect->args.front(), rows);
    // The shortened list still goes through cut_slice, which drops the values before the start.
    // For collect(x)[1..3] the first 3 values are collected and positions 1 and 2 remain.
    return eval_collect_aggregate(executor, source, collect->distinct, keep);
  }
  return executor.evaluate_aggregate_with_rows(*slice.expr, rows);
}

// The part of the list `base` that `slice` keeps, its bounds evaluated on the group's first row.
Outcome<Value> cut_slice(const CypherExecutor& executor, const Expr::ListSlice& slice, const Value& base,
                         GroupRows rows) {
  std::vector<Value> items = parse_list_value(base);
  const auto count = static_cast<std::int64_t>(items.size());
  auto start = slice_bound(executor, slice.start, rows, "start", count, 0);
  if (!start) return std::unexpected(std::move(start.error()));
  // Both bounds are evaluated before they are compared, so an error in either fails the item even
  // if the slice would be empty.
  auto end = slice_bound(executor, slice.end, rows, "end", count, count);
  if (!end) return std::unexpected(std::move(end.error()));
  // A start at or past the end, as in [3..1], gives an empty list. The return also keeps the
  // iterator pair below from running backwards.
  if (*end <= *start) return Value::list({});
  return Value::list(std::vector<Value>(std::make_move_iterator(items.begin() + *start),
                                        std::make_move_iterator(items.begin() + *end)));
}

Outcome<Value> eval_slice(const CypherExecutor& executor, const Expr::ListSlice& slice, GroupRows rows) {
  auto base = slice_base(executor, slice, rows);
  if (!base) return base;
  return cut_slice(executor, slice, *base, rows);
}

// Rebuilds the forms that hold aggregates below them: each aggregate-bearing child is
// computed over the group and replaced by a variable bound in the substitution row.
struct ChildSubstituter {
  const CypherExecutor& executor;
  GroupRows rows;
  ResultRow& substitution;
  std::size_t counter = 0;

  // Overwrites `child` in place, so it must belong to a private copy of the expression. A child
  // that aggregates nothing comes back unchanged and is read later from the substitution row.
  Outcome<void> bind(Expr& child) {
    auto rebuilt = executor.bind_aggregate_child(child, rows, substitution, counter);
    if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
    child = std::move(*rebuilt);
    return {};
  }
  Outcome<void> bind_all(std::vector<Expr>& children) {
    for (Expr& child : children) {
      if (auto done = bind(child); !done) return done;
    }
    return {};
  }

  Outcome<void> operator()(Expr::Negate& e) { return bind(*e.operand); }
  Outcome<void> operator()(Expr::ListLiteral& e) { return bind_all(e.items); }
  Outcome<void> operator()(Expr::MapLiteral& e) {
    for (auto& entry : e.entries) {
      if (auto done = bind(entry.second); !done) return done;
    }
    return {};
  }
  Outcome<void> operator()(Expr::MapProjection& e) {
    for (ast::MapProjectionItem& item : e.items) {
      auto* alias = std::get_if<ast::MapProjectionItem::Alias>(&item.kind);
      if (alias == nullptr) continue;
      if (auto done = bind(alias->expr); !done) return done;
    }
    return {};
  }
  Outcome<void> operator()(Expr::Case& e) {
    // The results of all arms are computed over the group before the case chooses one, so a
    // failing aggregate in an arm that is not chosen still fails the item.
    for (auto& arm : e.when_clauses) {
      if (auto done = bind(arm.second); !done) return done;
    }
    if (e.else_expr) return bind(**e.else_expr);
    return {};
  }
  Outcome<void> operator()(Expr::ListComprehension& e) { return bind(*e.list_expr); }
  Outcome<void> operator()(Expr::ExprPropertyAccess& e) { return bind(*e.expr); }
  Outcome<void> operator()(Expr::PredicateExpr& e) {
    return std::visit(common::Overloaded{
                          [this](Pred::Comparison& p) { return bind_pair(p.left, p.right); },
                          [this](Pred::StartsWith& p) { return bind_pair(p.expr, p.pattern); },
                          [this](Pred::EndsWith& p) { return bind_pair(p.expr, p.pattern); },
                          [this](Pred::Contains& p) { return bind_pair(p.expr, p.pattern); },
                          [this](Pred::InExpression& p) { return bind_pair(p.expr, p.list_expr); },
                          [this](Pred::In& p) -> Outcome<void> {
                            if (auto done = bind(p.expr); !done) return done;
                            return bind_all(p.list);
                          },
                          [](auto&) -> Outcome<void> { return {}; },
                      },
                      static_cast<Pred::Kind::Base&>(e.predicate->kind));
  }
  // Catches the forms without an overload of their own and leaves them untouched. A form newly
  // added to is_rebuilt_form needs an overload above, or its aggregates would not be replaced and
  // no compile error would tell.
  template <class Other>
  Outcome<void> operator()(Other&) {
    return {};
  }

  Outcome<void> bind_pair(Expr& first, Expr& second) {
    if (auto done = bind(first); !done) return done;
    return bind(second);
  }
};

template <class T>
bool holds(const Expr& expr) {
  return std::holds_alternative<T>(expr.kind);
}

// Has to name the same forms as the overloads of ChildSubstituter. A form absent from this list is
// evaluated by evaluate_nested_aggregate on the first row as it stands, without any substitution.
bool is_rebuilt_form(const Expr& expr) {
  return holds<Expr::Negate>(expr) || holds<Expr::ListLiteral>(expr) || holds<Expr::Case>(expr) ||
         holds<Expr::ListComprehension>(expr) || holds<Expr::MapProjection>(expr) || holds<Expr::MapLiteral>(expr) ||
         holds<Expr::PredicateExpr>(expr) || holds<Expr::ExprPropertyAccess>(expr);
}

}  // namespace

Outcome<Value> aggregation::aggregate_over_values(const CypherExecutor& executor, const Expr::FunctionCall& call,
                                                  std::span<const Value> values) {
  ArgumentValues source(values);
  if (call.name == "count") return count_values(executor, source, call.distinct);
  // There are no rows here, so the p of a percentile is evaluated on the empty row and has to be
  // an expression that needs no binding.
  return aggregate_of_values(executor, call, source, empty_group_row());
}

const Expr::FunctionCall* aggregation::collect_cut_at_fixed_end(const Expr::ListSlice& slice) {
  std::size_t keep = 0;
  return collect_cut_at(slice, keep);
}

Outcome<Value> aggregation::collected_slice_over_values(const CypherExecutor& executor, const Expr::ListSlice& slice,
                                                        std::span<const Value> values) {
  std::size_t keep = 0;
  const Expr::FunctionCall* collect = collect_cut_at(slice, keep);
  // The caller must have had a non-null answer from collect_cut_at_fixed_end for this slice. The
  // assert vanishes in builds with NDEBUG, and `collect` is dereferenced right after it.
  assert(collect != nullptr);
  ArgumentValues source(values);
  auto base = eval_collect_aggregate(executor, source, collect->distinct, keep);
  if (!base) return base;
  // An empty group is enough for cutting here, since the bounds of such a slice are literals and
  // read nothing from a row.
  return cut_slice(executor, slice, *base, {});
}

Outcome<Expr> CypherExecutor::bind_aggregate_child(const Expr& child, GroupRows rows, ResultRow& substitution,
                                                   std::size_t& counter) const {
  if (!ast::is_aggregate_expression(child)) return child;
  auto value = evaluate_aggregate_with_rows(child, rows);
  if (!value) return std::unexpected(std::move(value.error()));
  // The shared counter gives each replaced child its own name: [count(*), sum(n.x)] turns into a
  // list of the variables __nested_agg_0 and __nested_agg_1. An aggregate nested deeper starts
  // again at 0, but in a substitution row of its own, so the names do not clash.
  std::string name = fmt::format("__nested_agg_{}", counter++);
  substitution.projected.insert(name, std::move(*value));
  return Expr{Expr::Variable{std::move(name)}};
}

Outcome<Value> CypherExecutor::evaluate_nested_aggregate(const Expr& expr, GroupRows rows) const {
  if (!is_rebuilt_form(expr)) {
    if (rows.empty()) return Value::null();
    return evaluate_expression(expr, *rows.front());
  }
  // Starts as a copy of the first row so that the children left as written still find their
  // variables. Both this row and the expression are copied because substitution changes them,
  // while the group and the query are shared with other evaluations.
  ResultRow substitution = first_group_row(rows);
  Expr rebuilt = expr;
  ChildSubstituter substituter{*this, rows, substitution};
  auto done = std::visit(substituter, static_cast<Expr::Kind::Base&>(rebuilt.kind));
  if (!done) return std::unexpected(std::move(done.error()));
  return evaluate_expression(rebuilt, substitution);
}

Outcome<Value> CypherExecutor::evaluate_aggregate_with_rows(const Expr& expr, GroupRows rows) const {
  if (const auto* call = std::get_if<Expr::FunctionCall>(&expr.kind)) {
    if (!ast::is_aggregate_function_name(call->name)) return eval_scalar_call(*this, *call, rows);
    // This test is what allows the aggregate code further down to take `args.front()` without
    // checking.
    if (call->args.empty()) return std::unexpected(fmt::format("{}() requires an argument", call->name));
    return eval_aggregate_call(*this, *call, rows);
  }
  const auto* kind = &expr.kind;
  if (const auto* e = std::get_if<Expr::Add>(kind)) return eval_operator(*this, *e, rows, datatypes::arithmetic_add_checked);
  if (const auto* e = std::get_if<Expr::Subtract>(kind)) {
    return eval_operator(*this, *e, rows, datatypes::arithmetic_sub_checked);
  }
  if (const auto* e = std::get_if<Expr::Multiply>(kind)) {
    return eval_operator(*this, *e, rows, datatypes::arithmetic_mul_checked);
  }
  if (const auto* e = std::get_if<Expr::Divide>(kind)) {
    return eval_operator(*this, *e, rows, datatypes::arithmetic_div_checked);
  }
  if (const auto* e = std::get_if<Expr::Modulo>(kind)) {
    return eval_operator(*this, *e, rows, datatypes::arithmetic_mod_checked);
  }
  if (const auto* e = std::get_if<Expr::Concat>(kind)) {
    return eval_operator(*this, *e, rows, [](const Value& l, const Value& r) -> Outcome<Value> {
      return datatypes::string_concat(l, r);
    });
  }
  if (const auto* e = std::get_if<Expr::IndexAccess>(kind)) return eval_index(*this, *e, rows);
  if (const auto* e = std::get_if<Expr::ListSlice>(kind)) return eval_slice(*this, *e, rows);
  // The forms handled above must be tested first: an operator around an aggregate is itself an
  // aggregating expression, and evaluate_nested_aggregate does not rebuild operators, so it would
  // evaluate them on one row.
  if (ast::is_aggregate_expression(expr)) return evaluate_nested_aggregate(expr, rows);
  if (!rows.empty()) return evaluate_expression(expr, *rows.front());
  // Keeps constants alive when the group has no rows: in count(*) + 1 the 1 is evaluated on the
  // empty row, and the item gives 0 + 1 = 1. Anything that depends on a row gives null instead.
  if (is_row_independent(expr)) return evaluate_expression(expr, empty_group_row());
  return Value::null();
}

}  // namespace ombrel::graph::languages::cypher::executor
