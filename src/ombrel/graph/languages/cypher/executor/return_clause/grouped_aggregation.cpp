// Grouped aggregation of RETURN and WITH: the rows grouped by the items without aggregates
// (a property of a bound node first by the node, then by the value), and one output row per
// group with the aggregating items computed over its rows.
#include <algorithm>
#include <cassert>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/aggregation/counted_argument.hpp"
#include "ombrel/graph/languages/cypher/executor/aggregation/identity_regrouping.hpp"
#include "ombrel/graph/languages/cypher/executor/aggregation/unwound_fold.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/unwind.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/aggregate.hpp"
#include "ombrel/graph/languages/cypher/executor/values/row_property_reader.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_key_hash.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Value;
using Expr = ast::Expression;

constexpr std::size_t kParallelGroupingRows = 5000;
constexpr std::size_t kParallelNodeKeyedRows = 20000;

constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();

// Group numbers by the hash of their keys: per hash the newest group, per group the one before
// it of the same hash. Groups of equal hash are told apart by comparing their keys in full.
class GroupsByHash {
 public:
  template <class SameKeys>
  std::uint32_t find(std::size_t hash, SameKeys&& same_keys) const {
    const auto found = newest_.find(hash);
    for (std::uint32_t g = found == newest_.end() ? kNoGroup : found->second; g != kNoGroup; g = older_[g]) {
      if (same_keys(g)) return g;
    }
    return kNoGroup;
  }
  void add(std::size_t hash, std::uint32_t group) {
    if (older_.size() <= group) older_.resize(group + 1, kNoGroup);
    auto [entry, added] = newest_.try_emplace(hash, group);
    if (!added) older_[group] = std::exchange(entry->second, group);
  }

 private:
  std::unordered_map<std::size_t, std::uint32_t> newest_;
  std::vector<std::uint32_t> older_;
};

// The first level of the grouping: per row its group (kNoGroup when the hint dropped it), and
// per group its key parts, `key_count` each, a part a node identity where `is_node` is set.
struct FirstLevel {
  std::vector<std::uint32_t> group_of_row;
  std::vector<Value> parts;
  std::vector<std::uint8_t> is_node;
  std::uint32_t count = 0;
};

// The final groups, flat: group g's key values at [g * key_count, (g + 1) * key_count), and its
// rows at [row_offsets[g], row_offsets[g + 1]) of `rows`, which lists them group after group.
struct Groups {
  std::size_t key_count = 0;
  std::vector<Value> keys;
  std::vector<std::size_t> rows;
  std::vector<std::size_t> row_offsets{0};

  std::size_t size() const { return row_offsets.size() - 1; }
  std::span<const Value> keys_of(std::size_t g) const { return std::span(keys).subspan(g * key_count, key_count); }
  std::span<const std::size_t> rows_of(std::size_t g) const {
    return std::span(rows).subspan(row_offsets[g], row_offsets[g + 1] - row_offsets[g]);
  }
  void keep_first(std::size_t groups) {
    if (groups >= size()) return;
    keys.resize(groups * key_count);
    row_offsets.resize(groups + 1);
    rows.resize(row_offsets.back());
  }
};

// The keys of a grouped aggregation and how they group.
struct GroupingKeys {
  std::vector<std::size_t> positions;                  // of the key items among the items
  std::vector<Expr> folded;                            // the key expressions, folded
  std::vector<std::optional<std::string>> node_keyed;  // the variable of a v.p key or a bare variable
  std::vector<std::uint8_t> bare;                      // set for a bare variable

  bool all_property_keyed() const {
    for (std::size_t k = 0; k < node_keyed.size(); ++k) {
      if (!node_keyed[k] || bare[k] != 0) return false;
    }
    return true;
  }
  // The same keys with every bare variable grouped by its value.
  GroupingKeys without_bare_identity() const {
    GroupingKeys by_value = *this;
    for (std::size_t k = 0; k < bare.size(); ++k) {
      if (bare[k] != 0) by_value.node_keyed[k].reset();
      by_value.bare[k] = 0;
    }
    return by_value;
  }
  bool any_node_keyed() const {
    return std::ranges::any_of(node_keyed, [](const auto& v) { return v.has_value(); });
  }
  // Per key, its variable when it is a bare variable, which groups by its node's index.
  std::vector<std::optional<std::string>> bare_variables() const {
    std::vector<std::optional<std::string>> variables(bare.size());
    for (std::size_t k = 0; k < bare.size(); ++k) {
      if (bare[k] != 0) variables[k] = node_keyed[k];
    }
    return variables;
  }
};

GroupingKeys grouping_keys(const CypherExecutor& executor, std::span<const ast::ReturnItem> items) {
  GroupingKeys keys;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (ast::is_aggregate_expression(items[i].expression)) continue;
    keys.positions.push_back(i);
    Expr folded = executor.fold_constants_expr(items[i].expression);
    // A row's node under a bare variable is grouped by its index, as is the node whose property
    // a v.p key reads: each group's value is then read once, not once per row.
    const auto* access = std::get_if<Expr::PropertyAccess>(&folded.kind);
    const auto* variable = std::get_if<Expr::Variable>(&folded.kind);
    keys.node_keyed.push_back(access != nullptr     ? std::optional<std::string>(access->variable)
                              : variable != nullptr ? std::optional<std::string>(variable->name)
                                                    : std::nullopt);
    keys.bare.push_back(variable != nullptr ? 1 : 0);
    keys.folded.push_back(std::move(folded));
  }
  return keys;
}

// For a single key of a bound node: a first-level group slot per node index
// up to the largest bound one, when that is not far beyond the row count; else nothing, and
// the node identities are hashed like values.
std::vector<std::uint32_t> group_slots_by_node(const GroupingKeys& keys,
                                               const aggregation::IdentityRegrouping& identity,
                                               std::span<const ResultRow> rows) {
  if (keys.folded.size() != 1 || !keys.node_keyed.front()) return {};
  if (keys.bare.front() != 0 && !identity.by_identity()) return {};
  std::uint32_t largest = 0;
  for (const ResultRow& row : rows) {
    if (const std::uint32_t* node = row.nodes.get(*keys.node_keyed.front())) largest = std::max(largest, *node);
  }
  if (largest / 4 > rows.size()) return {};
  return std::vector<std::uint32_t>(std::size_t{largest} + 1, kNoGroup);
}

// The first-level key parts of `row` into `parts` and `is_node`: the node of a key that is or
// reads a property of a node the row binds, else the key's value. False when a bare key meets
// a node value, which `identity` then wants grouped by value.
Outcome<bool> read_key_parts(const CypherExecutor& executor, const GroupingKeys& keys,
                             const aggregation::IdentityRegrouping& identity, const ResultRow& row,
                             std::vector<Value>& parts, std::vector<std::uint8_t>& is_node) {
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::uint32_t* node = keys.bare[k] != 0      ? identity.node(row, k)
                                : keys.node_keyed[k] ? row.nodes.get(*keys.node_keyed[k])
                                                     : nullptr;
    is_node[k] = node != nullptr ? 1 : 0;
    if (node != nullptr) {
      parts[k] = Value::node_ref(*node);
      continue;
    }
    auto value = executor.evaluate_expression(keys.folded[k], row);
    if (!value) return std::unexpected(std::move(value.error()));
    if (identity.meets_node_value(k, *value)) return false;
    parts[k] = std::move(*value);
  }
  return true;
}

// Groups the rows by node identity where a key is or reads a bound node, else by value;
// with `hint` and no node-keyed key, a row of a new key past the hint's groups is dropped.
// Nothing when a bare key meets a node value while `identity` groups by identity.
Outcome<std::optional<FirstLevel>> first_level_groups(const CypherExecutor& executor, const GroupingKeys& keys,
                                                      const aggregation::IdentityRegrouping& identity,
                                                      std::span<const ResultRow> rows,
                                                      std::optional<std::uint64_t> hint) {
  const bool early_stop = hint.has_value() && !keys.any_node_keyed();
  const std::size_t key_count = keys.folded.size();
  FirstLevel level;
  level.group_of_row.resize(rows.size());
  std::vector<std::uint32_t> by_node = group_slots_by_node(keys, identity, rows);
  GroupsByHash by_hash;
  const ValueKeyHash hash;
  std::vector<Value> parts(key_count);
  std::vector<std::uint8_t> is_node(key_count);
  const auto same_parts = [&](std::uint32_t g) {
    for (std::size_t k = 0; k < key_count; ++k) {
      if (level.is_node[g * key_count + k] != is_node[k] || !(level.parts[g * key_count + k] == parts[k])) return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto passed = executor.check_interrupt_periodic(i); !passed) return std::unexpected(std::move(passed.error()));
    auto read = read_key_parts(executor, keys, identity, rows[i], parts, is_node);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return std::nullopt;
    const bool slotted = !by_node.empty() && is_node.front() != 0;
    std::size_t seed = 0;
    std::uint32_t group = kNoGroup;
    if (slotted) {
      group = by_node[parts.front().as_node_ref()];
    } else {
      seed = hash(parts);
      for (const std::uint8_t node : is_node) seed = seed * 31 + node;
      group = by_hash.find(seed, same_parts);
    }
    if (group == kNoGroup) {
      if (early_stop && level.count >= *hint) {
        level.group_of_row[i] = kNoGroup;
        continue;
      }
      group = level.count++;
      if (slotted) {
        by_node[parts.front().as_node_ref()] = group;
      } else {
        by_hash.add(seed, group);
      }
      for (Value& part : parts) level.parts.push_back(std::move(part));
      level.is_node.insert(level.is_node.end(), is_node.begin(), is_node.end());
    }
    level.group_of_row[i] = group;
  }
  return level;
}

// Lists the rows of final group after final group; inside one, its first-level groups in
// order, each with its rows in row order.
void list_rows_by_group(const FirstLevel& level, std::span<const std::uint32_t> final_of, std::uint32_t final_count,
                        Groups& groups) {
  std::vector<std::size_t> first_size(level.count, 0);
  for (const std::uint32_t g : level.group_of_row) {
    if (g != kNoGroup) ++first_size[g];
  }
  groups.row_offsets.assign(std::size_t{final_count} + 1, 0);
  for (std::uint32_t g = 0; g < level.count; ++g) groups.row_offsets[final_of[g] + 1] += first_size[g];
  for (std::size_t f = 0; f < final_count; ++f) groups.row_offsets[f + 1] += groups.row_offsets[f];
  std::vector<std::size_t> next_free(groups.row_offsets.begin(), groups.row_offsets.end() - 1);
  std::vector<std::size_t> next_of_first(level.count);
  for (std::uint32_t g = 0; g < level.count; ++g) {
    next_of_first[g] = next_free[final_of[g]];
    next_free[final_of[g]] += first_size[g];
  }
  groups.rows.resize(groups.row_offsets.back());
  for (std::size_t i = 0; i < level.group_of_row.size(); ++i) {
    if (level.group_of_row[i] != kNoGroup) groups.rows[next_of_first[level.group_of_row[i]]++] = i;
  }
}

// Merges the first-level groups of equal values, in first-level order, each node identity
// replaced by the key's value for that node, read once per (node, key).
Outcome<Groups> final_groups(const CypherExecutor& executor, const GroupingKeys& keys, FirstLevel level) {
  const std::size_t key_count = keys.folded.size();
  // With one key every first-level group holds another node: nothing is read twice.
  const bool remember = key_count > 1;
  std::unordered_map<std::uint64_t, Value> read;  // (node index << 32 | key position) → value
  ResultRow scratch;
  Groups groups;
  groups.key_count = key_count;
  std::vector<std::uint32_t> final_of(level.count);
  GroupsByHash by_hash;
  const ValueKeyHash hash;
  std::vector<Value> key(key_count);
  std::uint32_t final_count = 0;
  for (std::uint32_t g = 0; g < level.count; ++g) {
    if (auto passed = executor.check_interrupt_periodic(g); !passed) return std::unexpected(std::move(passed.error()));
    for (std::size_t k = 0; k < key_count; ++k) {
      Value& part = level.parts[g * key_count + k];
      if (level.is_node[g * key_count + k] == 0) {
        key[k] = std::move(part);
        continue;
      }
      const std::uint64_t slot = (std::uint64_t{part.as_node_ref()} << 32) | k;
      if (const auto found = remember ? read.find(slot) : read.end(); found != read.end()) {
        key[k] = found->second;
        continue;
      }
      scratch.nodes.insert(*keys.node_keyed[k], part.as_node_ref());
      auto value = executor.evaluate_expression(keys.folded[k], scratch);
      key[k] = value ? std::move(*value) : Value::null();
      if (remember) read.emplace(slot, key[k]);
    }
    const std::size_t seed = hash(key);
    std::uint32_t merged = by_hash.find(seed, [&](std::uint32_t f) { return std::ranges::equal(groups.keys_of(f), key); });
    if (merged == kNoGroup) {
      merged = final_count++;
      by_hash.add(seed, merged);
      for (Value& value : key) groups.keys.push_back(std::move(value));
    }
    final_of[g] = merged;
  }
  list_rows_by_group(level, final_of, final_count, groups);
  return groups;
}

bool groups_run_in_parallel(const CypherExecutor& executor, const GroupingKeys& keys, std::size_t groups,
                            std::size_t rows) {
  if (groups <= 1 || !executor.parallel) return false;
  if (executor.graph.backend.disk() != nullptr || !executor.graph.spatial_configs.empty()) return false;
  return rows >= (keys.all_property_keyed() ? kParallelNodeKeyedRows : kParallelGroupingRows);
}

// The keys a RETURN or WITH groups by. Under a limit hint rows of later keys are dropped as
// they come, which grouping by a value that may still merge with a node's group would get
// wrong: bare variables then group by value.
GroupingKeys clause_keys(const CypherExecutor& executor, const ast::ReturnClause& clause) {
  return clause.group_limit_hint ? grouping_keys(executor, clause.items).without_bare_identity()
                                 : grouping_keys(executor, clause.items);
}

// The groups of `rows` by `keys`, cut to the clause's limit hint.
Outcome<Groups> groups_of_rows(const CypherExecutor& executor, const GroupingKeys& keys,
                               std::span<const ResultRow> rows, std::optional<std::uint64_t> hint) {
  // A bare key's node group and a node value's group would merge in the final groups, listing
  // their rows group after group where grouping by value lists them in row order.
  aggregation::IdentityRegrouping identity(keys.bare_variables());
  auto first_level = identity.run([&] { return first_level_groups(executor, keys, identity, rows, hint); });
  if (!first_level) return std::unexpected(std::move(first_level.error()));
  assert(first_level->has_value());
  auto groups = final_groups(executor, keys, std::move(**first_level));
  if (!groups) return std::unexpected(std::move(groups.error()));
  if (hint) groups->keep_first(*hint);
  return groups;
}

// The names the key items read, which each group's row carries from its first row.
planner::NameSet carried_names(std::span<const ast::ReturnItem> items, const GroupingKeys& keys) {
  planner::NameSet carried;
  for (std::size_t position : keys.positions) planner::collect_expression_refs(items[position].expression, carried);
  return carried;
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
  // This aggregate's argument on `row`; count reads a bound variable's presence alone.
  Outcome<Value> argument(const CypherExecutor& executor, const ResultRow& row) const {
    if (kind == PlainKind::kCount) return aggregation::evaluate_counted(executor, *arg, row);
    return executor.evaluate_expression(*arg, row);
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
      auto value = accumulators[a].argument(executor, *rows[i]);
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

// The arguments of the single-pass road's aggregates for the grouped rows, read in row order
// before the groups fold them: row i's at [a][i], no list for count(*).
using RowArguments = std::vector<std::vector<Value>>;

Outcome<void> fold_read_arguments(const CypherExecutor& executor, std::vector<PlainAccumulator>& accumulators,
                                  const RowArguments& arguments, std::span<const std::size_t> group) {
  const Value none;
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (auto passed = executor.check_interrupt_periodic(i); !passed) return passed;
    for (std::size_t a = 0; a < accumulators.size(); ++a) {
      accumulators[a].take(accumulators[a].arg == nullptr ? none : arguments[a][group[i]]);
    }
  }
  return {};
}

// The arguments when every aggregate is a plain call and one takes an argument. Nothing when
// a row's argument fails, so that the group-by-group road meets that failure in its own order.
Outcome<std::optional<RowArguments>> arguments_in_row_order(const CypherExecutor& executor,
                                                            std::span<const ast::ReturnItem> items,
                                                            std::span<const std::size_t> key_positions,
                                                            std::span<const ResultRow> rows, const Groups& groups) {
  const auto accumulators = plain_accumulators(items, aggregate_positions(items, key_positions));
  if (!accumulators || std::ranges::none_of(*accumulators, [](const auto& a) { return a.arg != nullptr; })) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> grouped(rows.size(), 0);
  for (const std::size_t position : groups.rows) grouped[position] = 1;
  RowArguments arguments(accumulators->size());
  // A bound node's property is read through its type's routes; count's argument as counted.
  std::vector<std::optional<RowPropertyReader>> readers(accumulators->size());
  for (std::size_t a = 0; a < accumulators->size(); ++a) {
    const PlainAccumulator& accumulator = (*accumulators)[a];
    if (accumulator.arg != nullptr) arguments[a].resize(rows.size());
    if (accumulator.arg != nullptr && accumulator.kind != PlainKind::kCount) {
      readers[a].emplace(executor, *accumulator.arg);
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto passed = executor.check_interrupt_periodic(i); !passed) return std::unexpected(std::move(passed.error()));
    if (grouped[i] == 0) continue;
    for (std::size_t a = 0; a < accumulators->size(); ++a) {
      if ((*accumulators)[a].arg == nullptr) continue;
      auto value = readers[a] ? readers[a]->read(rows[i]) : (*accumulators)[a].argument(executor, rows[i]);
      if (!value) return std::nullopt;
      arguments[a][i] = std::move(*value);
    }
  }
  return arguments;
}

// The output row of one group: its keys, its aggregates (folded from `read` when given, else
// evaluated over the group's rows) and the carried bindings of its first row.
Outcome<ResultRow> group_row(const CypherExecutor& executor, std::span<const ast::ReturnItem> items,
                             std::span<const std::size_t> key_positions, const planner::NameSet& carried,
                             std::span<const ResultRow> rows, std::span<const Value> keys,
                             std::span<const std::size_t> group, const RowArguments* read) {
  std::vector<const ResultRow*> group_rows;
  group_rows.reserve(group.size());
  for (std::size_t position : group) group_rows.push_back(&rows[position]);
  ResultRow out;
  for (std::size_t k = 0; k < key_positions.size(); ++k) {
    out.projected.insert(return_item_column_name(items[key_positions[k]]), keys[k]);
  }
  const std::vector<std::size_t> aggregates = aggregate_positions(items, key_positions);
  if (auto accumulators = plain_accumulators(items, aggregates)) {
    auto folded = read != nullptr ? fold_read_arguments(executor, *accumulators, *read, group)
                                  : fold_single_pass(executor, *accumulators, group_rows);
    if (!folded) return std::unexpected(std::move(folded.error()));
    for (std::size_t a = 0; a < aggregates.size(); ++a) {
      auto value = (*accumulators)[a].result();
      if (!value) return std::unexpected(std::move(value.error()));
      out.projected.insert(return_item_column_name(items[aggregates[a]]), std::move(*value));
    }
  } else {
    for (std::size_t position : aggregates) {
      auto value = executor.evaluate_aggregate_with_rows(items[position].expression, group_rows);
      if (!value) return std::unexpected(std::move(value.error()));
      out.projected.insert(return_item_column_name(items[position]), std::move(*value));
    }
  }
  if (!group_rows.empty()) carry_group_bindings(carried, *group_rows.front(), out);
  return out;
}

Outcome<UnwoundInput> unwound_input(const CypherExecutor& executor, const ast::UnwindClause& unwind,
                                    std::vector<ResultRow>& rows) {
  UnwoundInput kept;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto passed = executor.check_interrupt_periodic(i); !passed) return std::unexpected(std::move(passed.error()));
    auto values = unwound_values(executor, unwind, rows[i]);
    if (!values) return std::unexpected(std::move(values.error()));
    if (values->empty()) continue;
    kept.unwound += values->size();
    kept.rows.push_back(std::move(rows[i]));
    kept.values.push_back(std::move(*values));
  }
  return kept;
}

// The rows UNWIND makes of the input rows of one group, in its order: the first `size` of
// `rows`, which keeps the rows of an earlier group so that their lists are filled again in
// place, and their positions; or, for a fold, only the group's values.
struct UnwoundGroup {
  std::vector<ResultRow> rows;
  std::vector<std::size_t> positions;
  std::size_t size = 0;
  std::vector<Value> values;        // the gathered values of a group of several input rows
  std::span<const Value> gathered;  // the values gather listed last

  void make(const UnwoundInput& input, const std::string& alias, std::span<const std::size_t> group) {
    size = 0;
    for (const std::size_t position : group) {
      for (const Value& value : input.values[position]) {
        if (size == rows.size()) {
          rows.emplace_back();
          positions.push_back(size);
        }
        ResultRow& row = rows[size++];
        row = input.rows[position];
        row.projected.insert(alias, value);
      }
    }
  }
  // Lists the values of the group's input rows in order, for a fold that makes no row: the
  // one row's own list, or a copy of them all one after another.
  void gather(const UnwoundInput& input, std::span<const std::size_t> group) {
    if (group.size() == 1) {
      gathered = input.values[group.front()];
      return;
    }
    values.clear();
    for (const std::size_t position : group) {
      values.insert(values.end(), input.values[position].begin(), input.values[position].end());
    }
    gathered = values;
  }
  std::span<const Value> gathered_values() const { return gathered; }
  std::span<const ResultRow> made_rows() const { return std::span(rows).first(size); }
  std::span<const std::size_t> made_positions() const { return std::span(positions).first(size); }
};

// The result of a grouped RETURN or WITH: the row of each of `groups` groups in group order,
// made by `row_of(g, scratch)` on the query pool when `parallel`, each group with a scratch of
// its own, else one group after another sharing one, an interrupt checked between them; then
// the clause's DISTINCT.
template <class Scratch, class RowOf>
Outcome<ResultSet> grouped_result(const CypherExecutor& executor, const ast::ReturnClause& clause, std::size_t groups,
                                  bool parallel, const RowOf& row_of) {
  ResultSet output;
  output.columns = item_column_names(clause.items);
  if (parallel) {
    const GroupRowStep step = [&](std::size_t g) {
      Scratch scratch;
      return row_of(g, scratch);
    };
    auto computed = run_parallel_group_loop(groups, executor.interrupt_context(), step);
    if (!computed) return std::unexpected(std::move(computed.error()));
    output.rows = std::move(*computed);
  } else {
    output.rows.reserve(groups);
    Scratch scratch;
    for (std::size_t g = 0; g < groups; ++g) {
      if (auto passed = executor.check_interrupt_periodic(g); !passed) return std::unexpected(std::move(passed.error()));
      auto row = row_of(g, scratch);
      if (!row) return std::unexpected(std::move(row.error()));
      output.rows.push_back(std::move(*row));
    }
  }
  if (clause.distinct) keep_distinct_rows(output.rows, output.columns);
  return output;
}

}  // namespace

Outcome<ResultSet> CypherExecutor::execute_return_with_aggregation(const ast::ReturnClause& clause,
                                                                   ResultSet input) const {
  const std::span<const ast::ReturnItem> items = clause.items;
  const std::vector<ResultRow>& rows = input.rows;
  const GroupingKeys keys = clause_keys(*this, clause);
  if (keys.positions.empty()) {
    ResultSet output;
    output.columns = item_column_names(items);
    auto row = whole_input_row(*this, items, output.columns, rows);
    if (!row) return std::unexpected(std::move(row.error()));
    output.rows.push_back(std::move(*row));
    return output;
  }
  if (auto passed = check_interrupt(interrupt_context()); !passed) return std::unexpected(std::move(passed.error()));
  auto groups = groups_of_rows(*this, keys, rows, clause.group_limit_hint);
  if (!groups) return std::unexpected(std::move(groups.error()));
  const planner::NameSet carried = carried_names(items, keys);
  const bool parallel = groups_run_in_parallel(*this, keys, groups->size(), rows.size());
  // One group after another, the aggregates' arguments are read in one pass in row order (for
  // scanned rows the storage order, which group-by-group reads would visit scattered); the
  // groups then fold them.
  Outcome<std::optional<RowArguments>> read = std::optional<RowArguments>();
  if (!parallel) read = arguments_in_row_order(*this, items, keys.positions, rows, *groups);
  if (!read) return std::unexpected(std::move(read.error()));
  const RowArguments* arguments = read->has_value() ? &**read : nullptr;
  return grouped_result<std::monostate>(*this, clause, groups->size(), parallel, [&](std::size_t g, std::monostate&) {
    return group_row(*this, items, keys.positions, carried, rows, groups->keys_of(g), groups->rows_of(g), arguments);
  });
}

Outcome<ResultSet> CypherExecutor::execute_unwound_aggregation(const ast::UnwindClause& unwind,
                                                               const ast::ReturnClause& clause, ResultSet input) const {
  if (auto passed = check_interrupt(interrupt_context()); !passed) return std::unexpected(std::move(passed.error()));
  auto kept = unwound_input(*this, unwind, input.rows);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return execute_unwound_groups(unwind.alias, clause, std::move(*kept));
}

Outcome<ResultSet> CypherExecutor::execute_unwound_groups(const std::string& alias, const ast::ReturnClause& clause,
                                                          UnwoundInput input) const {
  const std::span<const ast::ReturnItem> items = clause.items;
  const GroupingKeys keys = clause_keys(*this, clause);
  assert(!keys.positions.empty());
  // The keys read no alias, so every row made of one input row falls in that row's group, and
  // the rows of a group come in the order the made rows would list them.
  auto groups = groups_of_rows(*this, keys, input.rows, clause.group_limit_hint);
  if (!groups) return std::unexpected(std::move(groups.error()));
  const planner::NameSet carried = carried_names(items, keys);
  // Aggregates of the alias alone fold the group's values as they are; the others get the
  // group's unwound rows.
  const std::optional<aggregation::UnwoundFold> fold =
      aggregation::UnwoundFold::plan(items, keys.positions, alias);
  const auto group_of = [&](std::size_t g, UnwoundGroup& made) -> Outcome<ResultRow> {
    if (fold) {
      made.gather(input, groups->rows_of(g));
      return fold->group_row(*this, input.rows[groups->rows_of(g).front()], made.gathered_values(), groups->keys_of(g),
                             carried);
    }
    made.make(input, alias, groups->rows_of(g));
    return group_row(*this, items, keys.positions, carried, made.made_rows(), groups->keys_of(g),
                     made.made_positions(), nullptr);
  };
  return grouped_result<UnwoundGroup>(*this, clause, groups->size(),
                                      groups_run_in_parallel(*this, keys, groups->size(), input.unwound), group_of);
}

}  // namespace ombrel::graph::languages::cypher::executor
