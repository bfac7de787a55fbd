// Aggregates of one hop grouped by its far end: the matches of (g)-[r]-(n) are kept as node
// pairs, grouped by g's index as the grouping of their rows would, and each aggregate folds the
// values of n's property for its group's rows in row order, so that no row is built per match
// and a property of n is read from its column rather than from n's record.
#include "ombrel/graph/languages/cypher/executor/match_clause/far_group_aggregate.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <variant>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/aggregation/aggregate_values.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/block_charge.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/end_property_reader.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/match_groups.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_rows.hpp"
#include "ombrel/graph/languages/cypher/executor/match_execution/match_run.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/where_clause.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

namespace pm = core::pattern_matching;
using datatypes::Value;
using Expr = ast::Expression;

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// The fewest far-node values read from their columns on the query pool, under the parallel switch.
constexpr std::size_t kParallelReadsLeast = 16'384;

// What an aggregate item folds: its group's row count, its distinct far nodes, or the values
// of one property of the far node.
enum class Folds : std::uint8_t { Rows, DistinctNodes, Property };

struct AggregateItem {
  std::size_t item = 0;
  const Expr::FunctionCall* call = nullptr;
  Folds folds = Folds::Rows;
  const Expr::ListSlice* slice = nullptr;  // the slice cutting the collect() call; null: none
};

// The judged clauses: the group end's variable and the other end's, the key and aggregate items.
struct Shape {
  std::string group;
  std::optional<std::string> near;
  bool group_first = true;  // whether the group node is the pattern's first element
  std::vector<std::size_t> keys;
  std::vector<AggregateItem> aggregates;
};

const std::optional<std::string>& node_variable(const pm::PatternElement& element) {
  return std::get<pm::NodePattern>(element).variable;
}

// One pattern of one plain hop between two nodes, with no filter, hint, path or bound name a
// row would need.
bool is_one_hop(const CypherExecutor& executor, const ast::MatchClause& match) {
  if (match.patterns.size() != 1 || match.where_clause || match.limit_hint || match.distinct_node_hint) return false;
  if (!match.path_assignments.empty() || match_execution::tracks_unique_edges(match)) return false;
  if (executor.budget->max_work_units()) return false;
  const auto& elements = match.patterns.front().elements;
  if (elements.size() != 3 || !std::holds_alternative<pm::NodePattern>(elements[0]) ||
      !std::holds_alternative<pm::NodePattern>(elements[2])) {
    return false;
  }
  const auto* edge = std::get_if<pm::EdgePattern>(&elements[1]);
  if (edge == nullptr || edge->var_length) return false;
  const auto& first = node_variable(elements[0]);
  const auto& last = node_variable(elements[2]);
  if (first && last && *first == *last) return false;
  return !edge->variable || (edge->variable != first && edge->variable != last);
}

// The variable a key item reads, as the variable itself or one property of it; null otherwise.
const std::string* key_variable(const Expr& expr) {
  if (const auto* variable = std::get_if<Expr::Variable>(&expr.kind)) return &variable->name;
  if (const auto* access = std::get_if<Expr::PropertyAccess>(&expr.kind)) return &access->variable;
  return nullptr;
}

bool reads_property_of(const Expr& expr, const std::optional<std::string>& variable) {
  const auto* access = std::get_if<Expr::PropertyAccess>(&expr.kind);
  return access != nullptr && variable == access->variable;
}

// How the aggregate `expr` folds over the near node; none for any other form.
std::optional<AggregateItem> judge_aggregate(const Expr& expr, const std::optional<std::string>& near) {
  if (const auto* slice = std::get_if<Expr::ListSlice>(&expr.kind)) {
    const Expr::FunctionCall* collect = aggregation::collect_cut_at_fixed_end(*slice);
    if (collect == nullptr || !reads_property_of(collect->args.front(), near)) return std::nullopt;
    return AggregateItem{0, collect, Folds::Property, slice};
  }
  const auto* call = std::get_if<Expr::FunctionCall>(&expr.kind);
  if (call == nullptr || !ast::is_aggregate_function_name(call->name) || call->args.empty()) return std::nullopt;
  const Expr& argument = call->args.front();
  if (call->name == "count") {
    if (call->args.size() != 1) return std::nullopt;
    if (std::holds_alternative<Expr::Star>(argument.kind)) {
      if (call->distinct) return std::nullopt;
      return AggregateItem{0, call, Folds::Rows};
    }
    const auto* variable = std::get_if<Expr::Variable>(&argument.kind);
    if (variable != nullptr && near == variable->name) {
      return AggregateItem{0, call, call->distinct ? Folds::DistinctNodes : Folds::Rows};
    }
  }
  if (!reads_property_of(argument, near)) return std::nullopt;
  const bool percentile = call->name == "percentile_cont" || call->name == "percentile_disc";
  if (call->args.size() != (percentile ? 2U : 1U)) return std::nullopt;
  if (percentile && !is_row_independent(call->args[1])) return std::nullopt;
  return AggregateItem{0, call, Folds::Property};
}

bool columns_repeat(std::span<const ast::ReturnItem> items) {
  std::vector<std::string> columns;
  for (const ast::ReturnItem& item : items) columns.push_back(return_item_column_name(item));
  std::ranges::sort(columns);
  return std::ranges::adjacent_find(columns) != columns.end();
}

std::optional<Shape> judge(const CypherExecutor& executor, const ast::MatchClause& match,
                           const ast::ReturnClause& projection, bool named_near) {
  if (!is_one_hop(executor, match) || projection.distinct || projection.having || projection.group_limit_hint) {
    return std::nullopt;
  }
  if (projection.items.empty() || columns_repeat(projection.items)) return std::nullopt;
  const auto& elements = match.patterns.front().elements;
  Shape shape;
  for (std::size_t i = 0; i < projection.items.size(); ++i) {
    const Expr& expr = projection.items[i].expression;
    if (ast::is_aggregate_expression(expr)) continue;
    const std::string* variable = key_variable(expr);
    if (variable == nullptr || (!shape.keys.empty() && shape.group != *variable)) return std::nullopt;
    shape.group = *variable;
    shape.keys.push_back(i);
  }
  if (shape.keys.empty()) return std::nullopt;
  shape.group_first = node_variable(elements[0]) == shape.group;
  if (!shape.group_first && node_variable(elements[2]) != shape.group) return std::nullopt;
  shape.near = node_variable(elements[shape.group_first ? 2 : 0]);
  if (named_near && !shape.near) return std::nullopt;
  for (std::size_t i = 0; i < projection.items.size(); ++i) {
    const Expr& expr = projection.items[i].expression;
    if (!ast::is_aggregate_expression(expr)) continue;
    auto aggregate = judge_aggregate(expr, shape.near);
    if (!aggregate) return std::nullopt;
    aggregate->item = i;
    shape.aggregates.push_back(*aggregate);
  }
  // Without an aggregate the clause projects every row; grouping would merge them.
  if (shape.aggregates.empty()) return std::nullopt;
  return shape;
}

// The groups of the matches: per final group its key values and its matches' near nodes,
// first-level group after first-level group, each in match order.
struct FarGroups {
  std::vector<std::vector<Value>> keys;
  std::vector<std::uint32_t> first_node;  // the group node of each final group's first match
  std::vector<std::uint32_t> near;        // the near nodes, final group after final group
  std::vector<std::size_t> offsets{0};    // final group f's near nodes at [offsets[f], offsets[f + 1])
};

class FarGroupRun {
 public:
  FarGroupRun(const CypherExecutor& executor, const ast::MatchClause& match, const ast::ReturnClause& projection,
              Shape shape, const PairPass* between, bool leave_group_node = false)
      : executor_(executor), match_(match), items_(projection.items), shape_(std::move(shape)), between_(between),
        leave_group_node_(leave_group_node), held_(*executor.budget, "MATCH") {}

  // The grouped rows; the pairs and values held meanwhile are charged to the statement's
  // budget, and given back once the rows are made.
  Outcome<ResultSet> run() {
    auto groups = grouped();
    if (!groups) return std::unexpected(std::move(groups.error()));
    auto set = rows(*groups);
    held_.release();
    return set;
  }

  // The groups with the values of the one aggregate, a collect(), as it gathers them.
  Outcome<FarGroupLists> lists() {
    auto groups = grouped();
    if (!groups) return std::unexpected(std::move(groups.error()));
    auto values = property_values(shape_.aggregates.front(), *groups);
    if (!values) return std::unexpected(std::move(values.error()));
    FarGroupLists lists{std::move(groups->keys), std::move(groups->first_node), {}};
    lists.values.resize(lists.group_nodes.size());
    for (std::size_t f = 0; f < lists.values.size(); ++f) {
      if (auto passed = executor_.check_interrupt_periodic(f); !passed) return std::unexpected(std::move(passed.error()));
      lists.values[f].reserve(groups->offsets[f + 1] - groups->offsets[f]);
      for (std::size_t i = groups->offsets[f]; i < groups->offsets[f + 1]; ++i) {
        if (!(*values)[i].is_null()) lists.values[f].push_back(std::move((*values)[i]));
      }
    }
    held_.release();
    return lists;
  }

 private:
  // The matches grouped, after the clauses between have passed them.
  Outcome<FarGroups> grouped() {
    auto matched = pairs();
    if (!matched) return std::unexpected(std::move(matched.error()));
    if (between_ != nullptr) {
      if (auto passed = (*between_)(shape_.group, *shape_.near, *matched); !passed) {
        return std::unexpected(std::move(passed.error()));
      }
    }
    return group(*matched);
  }


  // The (group node, near node) of every match, in the engine's order, each counted as a row
  // of the MATCH is. A refused row waits for the engine, whose own failure comes first.
  Outcome<std::vector<NodePair>> pairs() {
    const auto& elements = match_.patterns.front().elements;
    const std::optional<std::string>& near = shape_.near;
    std::vector<NodePair> found;
    std::optional<std::string> refused;
    const auto room = [&]() -> std::optional<std::string> {
      if (refused) return std::nullopt;
      if (auto stop = executor_.check_interrupt_periodic(found.size()); !stop) return std::move(stop.error());
      if (auto kept = held_.keep_row(found.size(), sizeof(found.front())); !kept) refused = std::move(kept.error());
      return std::nullopt;
    };
    // The ends alone, where the engine can hand them over without building the matches: tried
    // when the walk starts from the group nodes, which are few where grouping pays.
    const HopEndSink ends = [&](std::uint32_t first, std::uint32_t last) -> std::optional<std::string> {
      if (auto stop = room()) return stop;
      if (refused) return std::nullopt;
      const std::uint32_t near_node = near ? (shape_.group_first ? last : first) : kNone;
      found.emplace_back(shape_.group_first ? first : last, near_node);
      return std::nullopt;
    };
    Outcome<bool> walked = false;
    if (shape_.group_first) walked = stream_first_hop_ends(executor_, match_, elements, ends);
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (*walked) {
      if (refused) return std::unexpected(std::move(*refused));
      return found;
    }
    const pm::MatchSink sink = [&](const pm::PatternMatch& match) -> std::optional<std::string> {
      if (auto stop = room()) return stop;
      if (refused) return std::nullopt;
      NodePair pair{kNone, kNone};
      for (const auto& [name, bound] : match.bindings) {
        const auto* node = std::get_if<pm::binding::Node>(&bound);
        const auto* ref = std::get_if<pm::binding::NodeRef>(&bound);
        if (node == nullptr && ref == nullptr) continue;
        const std::uint32_t index = node != nullptr ? node->index : ref->index;
        if (name == shape_.group) pair.first = index;
        if (near == name) pair.second = index;
      }
      found.push_back(pair);
      return std::nullopt;
    };
    if (auto streamed = stream_first_pattern(executor_, match_, elements, sink); !streamed) {
      return std::unexpected(std::move(streamed.error()));
    }
    if (refused) return std::unexpected(std::move(*refused));
    return found;
  }

  // Whether the key item `item` is the group node itself, which groups by its identity:
  // two nodes' values are equal only when they are the same node.
  bool is_group_node(std::size_t item) const {
    const auto* variable = std::get_if<Expr::Variable>(&items_[item].expression.kind);
    return variable != nullptr && variable->name == shape_.group;
  }

  // The value of the key item `item` for the group node `node`, read as the grouping reads a
  // node's key: a failed read is Null.
  Value key_value(std::size_t item, std::uint32_t node) const {
    ResultRow scratch;
    scratch.nodes.insert(shape_.group, node);
    auto value = executor_.evaluate_expression(items_[item].expression, scratch);
    return value ? std::move(*value) : Value::null();
  }

  // The grouping parts of the group node `node`: the node's reference for a key that is the
  // node, so that its value is built only for the rows, else the key's value.
  std::vector<Value> key_values(std::uint32_t node) const {
    std::vector<Value> key;
    for (const std::size_t item : shape_.keys) {
      key.push_back(is_group_node(item) ? Value::node_ref(node) : key_value(item, node));
    }
    return key;
  }

  // Groups by the group node first, in order of first match, then merges the nodes of equal
  // key values in that order.
  Outcome<FarGroups> group(std::span<const NodePair> matched) const {
    std::vector<std::uint32_t> group_nodes(matched.size());
    std::ranges::transform(matched, group_nodes.begin(), [](const NodePair& pair) { return pair.first; });
    auto grouped = group_matches(executor_, group_nodes, [this](std::uint32_t node) { return key_values(node); });
    if (!grouped) return std::unexpected(std::move(grouped.error()));
    FarGroups groups{std::move(grouped->keys), std::move(grouped->first_node), {}, std::move(grouped->offsets)};
    groups.near.reserve(matched.size());
    for (const std::size_t member : grouped->members) groups.near.push_back(matched[member].second);
    return groups;
  }

  // The values of one aggregate's property for every listed near node, in list order.
  Outcome<std::vector<Value>> property_values(const AggregateItem& aggregate, const FarGroups& groups) {
    const auto& elements = match_.patterns.front().elements;
    EndPropertyReader reader(executor_, std::get<pm::NodePattern>(elements[shape_.group_first ? 2 : 0]),
                              aggregate.call->args.front());
    if (auto room = held_.add(groups.near.size() * sizeof(Value)); !room) return std::unexpected(std::move(room.error()));
    std::vector<Value> values(groups.near.size());
    std::vector<std::uint8_t> stored;
    if (executor_.parallel && groups.near.size() >= kParallelReadsLeast) {
      stored = read_stored_in_parallel(reader, groups.near, values);
    }
    // In order, the values not read in parallel, so that a failing read fails as it always has.
    for (std::size_t i = 0; i < groups.near.size(); ++i) {
      if (auto passed = executor_.check_interrupt_periodic(i); !passed) return std::unexpected(std::move(passed.error()));
      if (!stored.empty() && stored[i] != 0) continue;
      auto value = reader.read(groups.near[i]);
      if (!value) return std::unexpected(std::move(value.error()));
      values[i] = std::move(*value);
    }
    return values;
  }

  static std::int64_t distinct_nodes(std::span<const std::uint32_t> nodes) {
    std::vector<std::uint32_t> sorted(nodes.begin(), nodes.end());
    std::ranges::sort(sorted);
    return std::ranges::distance(sorted.begin(), std::ranges::unique(sorted).begin());
  }

  // The value of one aggregate for each final group, in group order.
  Outcome<std::vector<Value>> fold(const AggregateItem& aggregate, const FarGroups& groups) {
    std::vector<Value> values;
    if (aggregate.folds == Folds::Property) {
      auto read = property_values(aggregate, groups);
      if (!read) return std::unexpected(std::move(read.error()));
      values = std::move(*read);
    }
    std::vector<Value> folded;
    for (std::size_t f = 0; f + 1 < groups.offsets.size(); ++f) {
      if (auto passed = executor_.check_interrupt_periodic(f); !passed) return std::unexpected(std::move(passed.error()));
      const std::size_t begin = groups.offsets[f];
      const std::size_t size = groups.offsets[f + 1] - begin;
      if (aggregate.folds == Folds::Rows) {
        folded.push_back(Value::int64(static_cast<std::int64_t>(size)));
      } else if (aggregate.folds == Folds::DistinctNodes) {
        folded.push_back(Value::int64(distinct_nodes(std::span(groups.near).subspan(begin, size))));
      } else {
        const auto group_values = std::span<const Value>(values).subspan(begin, size);
        auto value = aggregate.slice != nullptr
                         ? aggregation::collected_slice_over_values(executor_, *aggregate.slice, group_values)
                         : aggregation::aggregate_over_values(executor_, *aggregate.call, group_values);
        if (!value) return std::unexpected(std::move(value.error()));
        folded.push_back(std::move(*value));
      }
    }
    return folded;
  }

  // One row per final group: its keys, then its aggregates, and the group node's binding.
  Outcome<ResultSet> rows(const FarGroups& groups) {
    const std::size_t count = groups.keys.size();
    std::vector<std::vector<Value>> folded;
    for (const AggregateItem& aggregate : shape_.aggregates) {
      auto values = fold(aggregate, groups);
      if (!values) return std::unexpected(std::move(values.error()));
      folded.push_back(std::move(*values));
    }
    ResultSet set{{}, item_column_names(items_), std::nullopt};
    set.rows.reserve(count);
    const planner::NameSet carried{shape_.group};
    for (std::size_t f = 0; f < count; ++f) {
      ResultRow& row = set.rows.emplace_back();
      for (std::size_t k = 0; k < shape_.keys.size(); ++k) {
        const std::size_t item = shape_.keys[k];
        if (!is_group_node(item)) {
          row.projected.insert(return_item_column_name(items_[item]), groups.keys[f][k]);
        } else if (!leave_group_node_ || return_item_column_name(items_[item]) != shape_.group) {
          row.projected.insert(return_item_column_name(items_[item]), key_value(item, groups.first_node[f]));
        }
      }
      for (std::size_t a = 0; a < shape_.aggregates.size(); ++a) {
        row.projected.insert(return_item_column_name(items_[shape_.aggregates[a].item]), std::move(folded[a][f]));
      }
      ResultRow first;
      first.nodes.insert(shape_.group, groups.first_node[f]);
      carry_group_bindings(carried, first, row);
    }
    return set;
  }

  const CypherExecutor& executor_;
  const ast::MatchClause& match_;
  std::span<const ast::ReturnItem> items_;
  Shape shape_;
  const PairPass* between_;   // may be null: the matches go to the grouping as they are
  bool leave_group_node_;     // whether a key that is the group node is left to its binding
  budget::BlockCharge held_;  // the pairs and values held, charged as the MATCH's rows are
};

// Whether the judged clauses' one aggregate is collect() of a property of the near node, uncut
// and without DISTINCT.
bool collects_one_property(const Shape& shape) {
  if (shape.aggregates.size() != 1) return false;
  const AggregateItem& aggregate = shape.aggregates.front();
  return aggregate.folds == Folds::Property && aggregate.slice == nullptr && aggregate.call->name == "collect" &&
         !aggregate.call->distinct;
}

}  // namespace

std::expected<std::optional<FarGroupLists>, std::string> far_group_lists(const CypherExecutor& executor,
                                                                        const ast::MatchClause& match,
                                                                        const ast::ReturnClause& projection,
                                                                        const PairPass* between) {
  auto shape = judge(executor, match, projection, between != nullptr);
  if (!shape || !collects_one_property(*shape)) return std::nullopt;
  auto lists = FarGroupRun(executor, match, projection, std::move(*shape), between).lists();
  if (!lists) return std::unexpected(std::move(lists.error()));
  return std::move(*lists);
}

std::expected<std::optional<ResultSet>, std::string> far_group_aggregate(const CypherExecutor& executor,
                                                                        const ast::MatchClause& match,
                                                                        const ast::ReturnClause& projection,
                                                                        const PairPass* between,
                                                                        bool leave_group_node) {
  auto shape = judge(executor, match, projection, between != nullptr);
  if (!shape) return std::nullopt;
  auto set = FarGroupRun(executor, match, projection, std::move(*shape), between, leave_group_node).run();
  if (!set) return std::unexpected(std::move(set.error()));
  return std::move(*set);
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
