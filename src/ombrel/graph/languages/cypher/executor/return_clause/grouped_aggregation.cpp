// Grouped aggregation of RETURN and WITH: the rows grouped by the items without aggregates
// (a property of a bound node first by the node, then by the value), and one output row per
// group with the aggregating items computed over its rows.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/aggregate.hpp"
#include "ombrel/graph/languages/cypher/executor/value_key_hash.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Value;
using Expr = ast::Expression;

constexpr std::size_t kParallelGroupingRows = 5000;
constexpr std::size_t kParallelNodeKeyedRows = 20000;

// The first-level key of a row: per key a node identity (the node index, `is_node` set) or a
// value. A node identity never equals a value.
struct PartList {
  std::vector<Value> parts;
  std::vector<bool> is_node;
  friend bool operator==(const PartList&, const PartList&) = default;
};

struct PartListHash {
  ValueKeyHash hash;
  std::size_t operator()(const PartList& key) const {
    std::size_t seed = hash(key.parts);
    for (bool node : key.is_node) seed = seed * 31 + (node ? 1 : 0);
    return seed;
  }
};

struct ValueListHash {
  ValueKeyHash hash;
  std::size_t operator()(const std::vector<Value>& key) const { return hash(key); }
};

struct Group {
  std::vector<Value> keys;  // a part list while first-level
  std::vector<bool> is_node;
  std::vector<std::size_t> rows;
};

// The keys of a grouped aggregation and how they group.
struct GroupingKeys {
  std::vector<std::size_t> positions;                  // of the key items among the items
  std::vector<Expr> folded;                            // the key expressions, folded
  std::vector<std::optional<std::string>> node_keyed;  // the variable of a v.p key

  bool all_node_keyed() const {
    return std::ranges::all_of(node_keyed, [](const auto& v) { return v.has_value(); });
  }
  bool any_node_keyed() const {
    return std::ranges::any_of(node_keyed, [](const auto& v) { return v.has_value(); });
  }
};

GroupingKeys grouping_keys(const CypherExecutor& executor, std::span<const ast::ReturnItem> items) {
  GroupingKeys keys;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (ast::is_aggregate_expression(items[i].expression)) continue;
    keys.positions.push_back(i);
    Expr folded = executor.fold_constants_expr(items[i].expression);
    const auto* access = std::get_if<Expr::PropertyAccess>(&folded.kind);
    keys.node_keyed.push_back(access != nullptr ? std::optional<std::string>(access->variable) : std::nullopt);
    keys.folded.push_back(std::move(folded));
  }
  return keys;
}

// Groups the rows by node identity where a key reads a bound node's property, else by value;
// with `hint` and no node-keyed key, a row of a new key past the hint's groups is dropped.
Outcome<std::vector<Group>> first_level_groups(const CypherExecutor& executor, const GroupingKeys& keys,
                                               std::span<const ResultRow> rows, std::optional<std::uint64_t> hint) {
  const bool early_stop = hint.has_value() && !keys.any_node_keyed();
  std::vector<Group> groups;
  std::unordered_map<PartList, std::size_t, PartListHash> index;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto passed = executor.check_interrupt_periodic(i); !passed) return std::unexpected(std::move(passed.error()));
    PartList key;
    for (std::size_t k = 0; k < keys.folded.size(); ++k) {
      const std::uint32_t* node = keys.node_keyed[k] ? rows[i].nodes.get(*keys.node_keyed[k]) : nullptr;
      if (node != nullptr) {
        key.parts.push_back(Value::node_ref(*node));
        key.is_node.push_back(true);
        continue;
      }
      auto value = executor.evaluate_expression(keys.folded[k], rows[i]);
      if (!value) return std::unexpected(std::move(value.error()));
      key.parts.push_back(std::move(*value));
      key.is_node.push_back(false);
    }
    if (auto found = index.find(key); found != index.end()) {
      groups[found->second].rows.push_back(i);
      continue;
    }
    if (early_stop && groups.size() >= *hint) continue;
    index.emplace(key, groups.size());
    groups.push_back(Group{std::move(key.parts), std::move(key.is_node), {i}});
  }
  return groups;
}

// Replaces each node identity by the key's value for that node, read once per (node, key),
// and merges the groups of equal values, later groups' rows after the earlier ones'.
Outcome<std::vector<Group>> final_groups(const CypherExecutor& executor, const GroupingKeys& keys,
                                         std::vector<Group> first_level) {
  std::unordered_map<std::uint64_t, Value> cache;  // (node index << 32 | key position) → value
  for (std::size_t g = 0; g < first_level.size(); ++g) {
    if (auto passed = executor.check_interrupt_periodic(g); !passed) return std::unexpected(std::move(passed.error()));
    Group& group = first_level[g];
    for (std::size_t k = 0; k < group.keys.size(); ++k) {
      if (!group.is_node[k]) continue;
      const std::uint32_t node = group.keys[k].as_node_ref();
      const std::uint64_t slot = (std::uint64_t{node} << 32) | k;
      auto cached = cache.find(slot);
      if (cached == cache.end()) {
        ResultRow scratch;
        scratch.nodes.insert(*keys.node_keyed[k], node);
        auto value = executor.evaluate_expression(keys.folded[k], scratch);
        cached = cache.emplace(slot, value ? std::move(*value) : Value::null()).first;
      }
      group.keys[k] = cached->second;
    }
  }
  std::vector<Group> merged;
  std::unordered_map<std::vector<Value>, std::size_t, ValueListHash> index;
  for (std::size_t g = 0; g < first_level.size(); ++g) {
    if (auto passed = executor.check_interrupt_periodic(g); !passed) return std::unexpected(std::move(passed.error()));
    Group& group = first_level[g];
    if (auto found = index.find(group.keys); found != index.end()) {
      std::vector<std::size_t>& into = merged[found->second].rows;
      into.insert(into.end(), group.rows.begin(), group.rows.end());
      continue;
    }
    index.emplace(group.keys, merged.size());
    merged.push_back(std::move(group));
  }
  return merged;
}

bool groups_run_in_parallel(const CypherExecutor& executor, const GroupingKeys& keys, std::size_t groups,
                            std::size_t rows) {
  if (groups <= 1 || !executor.parallel) return false;
  if (executor.graph.backend.disk() != nullptr || !executor.graph.spatial_configs.empty()) return false;
  return rows >= (keys.all_node_keyed() ? kParallelNodeKeyedRows : kParallelGroupingRows);
}

// One output row with every item aggregated over all the rows.
Outcome<ResultRow> whole_input_row(const CypherExecutor& executor, std::span<const ast::ReturnItem> items,
                                   std::span<const std::string> columns, std::span<const ResultRow> rows) {
  std::vector<const ResultRow*> group;
  group.reserve(rows.size());
  for (const ResultRow& row : rows) group.push_back(&row);
  ResultRow out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto value = executor.evaluate_aggregate_with_rows(items[i].expression, group);
    if (!value) return std::unexpected(std::move(value.error()));
    out.projected.insert(columns[i], std::move(*value));
  }
  return out;
}

// --- The single-pass road: plain count, sum, avg, min and max folded in one scan ---

enum class PlainKind : std::uint8_t { kCountStar, kCount, kSum, kAvg, kMin, kMax };

std::optional<PlainKind> plain_kind(const Expr& expr) {
  const auto* call = std::get_if<Expr::FunctionCall>(&expr.kind);
  if (call == nullptr || call->distinct || call->args.empty()) return std::nullopt;
  const std::string_view name = call->name;
  if (name == "count") {
    const bool star = call->args.size() == 1 && std::holds_alternative<Expr::Star>(call->args.front().kind);
    return star ? PlainKind::kCountStar : PlainKind::kCount;
  }
  if (name == "sum") return PlainKind::kSum;
  if (name == "avg" || name == "mean" || name == "average") return PlainKind::kAvg;
  if (name == "min") return PlainKind::kMin;
  if (name == "max") return PlainKind::kMax;
  return std::nullopt;
}

struct PlainAccumulator {
  PlainKind kind = PlainKind::kCountStar;
  const Expr* arg = nullptr;  // absent for count(*)
  std::int64_t count = 0;
  double float_sum = -0.0;
  stream::aggregate::ExactIntSum exact;
  bool all_integers = true;
  std::optional<Value> extremum;

  void take(const Value& value) {
    switch (kind) {
      case PlainKind::kCountStar:
        ++count;
        return;
      case PlainKind::kCount:
        if (!value.is_null()) ++count;
        return;
      case PlainKind::kMin:
        extremum = fold_extremum(std::move(extremum), value, std::weak_ordering::less);
        return;
      case PlainKind::kMax:
        extremum = fold_extremum(std::move(extremum), value, std::weak_ordering::greater);
        return;
      case PlainKind::kSum:
      case PlainKind::kAvg:
        take_number(value);
        return;
    }
  }
  void take_number(const Value& value) {
    if (value.is(Kind::Int64)) {
      float_sum += static_cast<double>(value.as_int64());
      exact.add(value.as_int64());
    } else if (value.is(Kind::Float64)) {
      float_sum += value.as_float64();
      all_integers = false;
    } else if (value.is(Kind::UniqueId)) {
      float_sum += static_cast<double>(value.as_unique_id());
      all_integers = false;
    } else {
      return;
    }
    ++count;
  }
  Outcome<Value> result() const {
    switch (kind) {
      case PlainKind::kCountStar:
      case PlainKind::kCount:
        return Value::int64(count);
      case PlainKind::kMin:
      case PlainKind::kMax:
        return extremum.value_or(Value::null());
      case PlainKind::kAvg:
        if (count == 0) return Value::null();
        return Value::float64(float_sum / static_cast<double>(count));
      case PlainKind::kSum:
        break;
    }
    if (count == 0) return Value::int64(0);
    if (!all_integers) return Value::float64(float_sum);
    if (auto fits = exact.value()) return Value::int64(*fits);
    return std::unexpected(std::string(stream::aggregate::kSumOverflowMessage));
  }
};

// The accumulators of the aggregate items when every one is a plain call; nothing otherwise.
std::optional<std::vector<PlainAccumulator>> plain_accumulators(std::span<const ast::ReturnItem> items,
                                                                std::span<const std::size_t> aggregate_items) {
  std::vector<PlainAccumulator> accumulators;
  for (std::size_t position : aggregate_items) {
    const Expr& expr = items[position].expression;
    const std::optional<PlainKind> kind = plain_kind(expr);
    if (!kind) return std::nullopt;
    const Expr* arg = *kind == PlainKind::kCountStar ? nullptr : &std::get<Expr::FunctionCall>(expr.kind).args.front();
    PlainAccumulator accumulator;
    accumulator.kind = *kind;
    accumulator.arg = arg;
    accumulators.push_back(std::move(accumulator));
  }
  return accumulators;
}

Outcome<void> fold_single_pass(const CypherExecutor& executor, std::vector<PlainAccumulator>& accumulators,
                               GroupRows rows) {
  const Value none;
  std::vector<Value> args(accumulators.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto passed = executor.check_interrupt_periodic(i); !passed) return passed;
    for (std::size_t a = 0; a < accumulators.size(); ++a) {
      if (accumulators[a].arg == nullptr) continue;
      auto value = executor.evaluate_expression(*accumulators[a].arg, *rows[i]);
      if (!value) return std::unexpected(std::move(value.error()));
      args[a] = std::move(*value);
    }
    for (std::size_t a = 0; a < accumulators.size(); ++a) {
      accumulators[a].take(accumulators[a].arg == nullptr ? none : args[a]);
    }
  }
  return {};
}

std::vector<std::size_t> aggregate_positions(std::span<const ast::ReturnItem> items,
                                             std::span<const std::size_t> key_positions) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (std::ranges::find(key_positions, i) == key_positions.end()) positions.push_back(i);
  }
  return positions;
}

}  // namespace

Outcome<ResultRow> CypherExecutor::group_result_row(std::span<const ast::ReturnItem> items,
                                                    std::span<const std::size_t> key_positions,
                                                    const planner::NameSet& carried, std::span<const ResultRow> rows,
                                                    std::span<const Value> keys,
                                                    std::span<const std::size_t> group) const {
  std::vector<const ResultRow*> group_rows;
  group_rows.reserve(group.size());
  for (std::size_t position : group) group_rows.push_back(&rows[position]);
  ResultRow out;
  for (std::size_t k = 0; k < key_positions.size(); ++k) {
    out.projected.insert(return_item_column_name(items[key_positions[k]]), keys[k]);
  }
  const std::vector<std::size_t> aggregates = aggregate_positions(items, key_positions);
  if (auto accumulators = plain_accumulators(items, aggregates)) {
    if (auto folded = fold_single_pass(*this, *accumulators, group_rows); !folded) {
      return std::unexpected(std::move(folded.error()));
    }
    for (std::size_t a = 0; a < aggregates.size(); ++a) {
      auto value = (*accumulators)[a].result();
      if (!value) return std::unexpected(std::move(value.error()));
      out.projected.insert(return_item_column_name(items[aggregates[a]]), std::move(*value));
    }
  } else {
    for (std::size_t position : aggregates) {
      auto value = evaluate_aggregate_with_rows(items[position].expression, group_rows);
      if (!value) return std::unexpected(std::move(value.error()));
      out.projected.insert(return_item_column_name(items[position]), std::move(*value));
    }
  }
  if (!group_rows.empty()) carry_group_bindings(carried, *group_rows.front(), out);
  return out;
}

Outcome<ResultSet> CypherExecutor::execute_return_with_aggregation(const ast::ReturnClause& clause,
                                                                   ResultSet input) const {
  const std::span<const ast::ReturnItem> items = clause.items;
  ResultSet output;
  output.columns = item_column_names(items);
  const std::vector<ResultRow>& rows = input.rows;
  const GroupingKeys keys = grouping_keys(*this, items);
  if (keys.positions.empty()) {
    auto row = whole_input_row(*this, items, output.columns, rows);
    if (!row) return std::unexpected(std::move(row.error()));
    output.rows.push_back(std::move(*row));
    return output;
  }
  if (auto passed = check_interrupt(interrupt_context()); !passed) return std::unexpected(std::move(passed.error()));
  auto first_level = first_level_groups(*this, keys, rows, clause.group_limit_hint);
  if (!first_level) return std::unexpected(std::move(first_level.error()));
  auto groups = final_groups(*this, keys, std::move(*first_level));
  if (!groups) return std::unexpected(std::move(groups.error()));
  if (clause.group_limit_hint && groups->size() > *clause.group_limit_hint) groups->resize(*clause.group_limit_hint);

  planner::NameSet carried;
  for (std::size_t position : keys.positions) planner::collect_expression_refs(items[position].expression, carried);
  const GroupRowStep step = [&](std::size_t g) {
    const Group& group = (*groups)[g];
    return group_result_row(items, keys.positions, carried, rows, group.keys, group.rows);
  };
  if (groups_run_in_parallel(*this, keys, groups->size(), rows.size())) {
    auto computed = run_parallel_group_loop(groups->size(), interrupt_context(), step);
    if (!computed) return std::unexpected(std::move(computed.error()));
    output.rows = std::move(*computed);
  } else {
    output.rows.reserve(groups->size());
    for (std::size_t g = 0; g < groups->size(); ++g) {
      if (auto passed = check_interrupt_periodic(g); !passed) return std::unexpected(std::move(passed.error()));
      auto row = step(g);
      if (!row) return std::unexpected(std::move(row.error()));
      output.rows.push_back(std::move(*row));
    }
  }
  if (clause.distinct) keep_distinct_rows(output.rows, output.columns);
  return output;
}

}  // namespace ombrel::graph::languages::cypher::executor
