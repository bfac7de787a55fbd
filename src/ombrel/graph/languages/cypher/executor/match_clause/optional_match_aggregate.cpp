// OPTIONAL MATCH followed by a WITH that groups the incoming rows and counts the optional
// matches: one record per group instead of one row per match.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/aggregation/identity_regrouping.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fused_count_support.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_rows.hpp"
#include "ombrel/graph/languages/cypher/executor/match_execution/match_run.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_key_hash.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using E = ast::Expression;

constexpr std::string_view kCountExpansionLabel = "OPTIONAL MATCH count expansion";
constexpr std::size_t kRowStride = 2048;

enum class ItemClass { kGroup, kStarCount, kMatchCount, kOtherAggregate };

ItemClass item_class(const ast::ReturnItem& item) {
  if (!ast::is_aggregate_expression(item.expression)) return ItemClass::kGroup;
  const auto* call = std::get_if<E::FunctionCall>(&item.expression.kind);
  if (call == nullptr || call->name != "count") return ItemClass::kOtherAggregate;
  const bool star = call->args.empty() || std::holds_alternative<E::Star>(call->args.front().kind);
  return star ? ItemClass::kStarCount : ItemClass::kMatchCount;
}

// One group: the position of its first input row, its rows (a row without a match counting
// once) and its matches.
struct GroupTotals {
  std::size_t first_row = 0;
  std::uint64_t multiplicity = 0;
  std::uint64_t matches = 0;
};

// Per item, the variable it passes on under its own name, as `WITH a, count(b)` does: a node
// so passed on is grouped by its index, never built as a value per row.
std::vector<std::optional<std::string>> passed_on_variables(std::span<const ast::ReturnItem> items) {
  std::vector<std::optional<std::string>> variables(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto* variable = std::get_if<E::Variable>(&items[i].expression.kind);
    if (item_class(items[i]) == ItemClass::kGroup && variable != nullptr &&
        variable->name == return_item_column_name(items[i])) {
      variables[i] = variable->name;
    }
  }
  return variables;
}

struct KeyHash {
  ValueKeyHash hash;
  std::size_t operator()(const std::vector<Value>& key) const { return hash(key); }
};

class OptionalMatchAggregate {
 public:
  OptionalMatchAggregate(const CypherExecutor& executor, const ast::FusedOptionalMatchAggregate& clause)
      : executor_(executor), clause_(clause), identity_(passed_on_variables(items())) {
    for (const ast::ReturnItem& item : items()) {
      classes_.push_back(item_class(item));
      columns_.push_back(return_item_column_name(item));
      if (classes_.back() == ItemClass::kGroup) planner::collect_expression_refs(item.expression, carried_);
    }
  }

  Outcome<ResultSet> run(ResultSet input) {
    auto grouped_all = identity_.run([&] { return group_rows(input.rows); });
    if (!grouped_all) return std::unexpected(std::move(grouped_all.error()));
    ResultSet grouped{{}, columns_, std::nullopt};
    grouped.rows.reserve(order_.size());
    for (std::size_t g = 0; g < order_.size(); ++g) {
      auto row = group_row(input.rows, order_[g]->first, order_[g]->second);
      if (!row) return std::unexpected(std::move(row.error()));
      grouped.rows.push_back(std::move(*row));
    }
    const auto& where = clause_.with_clause.where_clause;
    if (!where) return grouped;
    return executor_.execute_where(where->predicate, std::move(grouped));
  }

 private:
  using GroupTable = std::unordered_map<std::vector<Value>, GroupTotals, KeyHash>;

  std::span<const ast::ReturnItem> items() const { return clause_.with_clause.items; }

  // Groups every row afresh; false when a node passed on under its own name was grouped by
  // identity in one row and met as a node value in another, where only grouping by value tells
  // them apart.
  Outcome<bool> group_rows(std::span<const ResultRow> rows) {
    groups_.clear();
    order_.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i % kRowStride == 0) {
        if (auto passed = check_interrupt(executor_.interrupt_context()); !passed) {
          return std::unexpected(std::move(passed.error()));
        }
      }
      auto added = add_row(rows[i], i);
      if (!added || !*added) return added;
    }
    return true;
  }

  Outcome<bool> add_row(const ResultRow& row, std::size_t position) {
    auto matches = count_matches(row);
    if (!matches) return std::unexpected(std::move(matches.error()));
    std::vector<Value> key;
    for (std::size_t i = 0; i < classes_.size(); ++i) {
      if (classes_[i] != ItemClass::kGroup) continue;
      if (const std::uint32_t* node = identity_.node(row, i)) {
        key.push_back(Value::node_ref(*node));
        continue;
      }
      auto value = executor_.evaluate_expression(items()[i].expression, row);
      if (!value) return std::unexpected(std::move(value.error()));
      if (identity_.meets_node_value(i, *value)) return false;
      key.push_back(std::move(*value));
    }
    auto [group, made] = groups_.try_emplace(std::move(key), GroupTotals{.first_row = position});
    if (made) order_.push_back(&*group);
    group->second.multiplicity += *matches == 0 ? 1 : *matches;
    group->second.matches += *matches;
    return true;
  }

  // The optional matches of the row, over every pattern of the clause.
  Outcome<std::uint64_t> count_matches(const ResultRow& row) const {
    std::uint64_t total = 0;
    for (const ast::Pattern& pattern : clause_.match_clause.patterns) {
      auto counted = count_pattern(row, pattern);
      if (!counted) return counted;
      total += *counted;
    }
    return total;
  }

  // From the storage's counts when the pattern is one hop from a bound node, else the engine's
  // matches that agree with the row.
  Outcome<std::uint64_t> count_pattern(const ResultRow& row, const ast::Pattern& pattern) const {
    auto simple = executor_.count_simple_pattern_from_bound(row.nodes.entries, pattern.elements, false);
    if (!simple) return std::unexpected(std::move(simple.error()));
    if (*simple) return **simple;
    auto matches = match_execution::row_matches(executor_, clause_.match_clause, row,
                                                {.elements = pattern.elements, .ceiling_label = kCountExpansionLabel});
    if (!matches) return std::unexpected(std::move(matches.error()));
    std::uint64_t total = 0;
    for (const auto& match : *matches) total += match_clause::bindings_compatible(row, match.bindings) ? 1 : 0;
    return total;
  }

  Outcome<ResultRow> group_row(std::span<const ResultRow> rows, const std::vector<Value>& key,
                               const GroupTotals& totals) const {
    const ResultRow& first = rows[totals.first_row];
    const auto multiplicity = static_cast<std::int64_t>(totals.multiplicity);
    const auto matches = static_cast<std::int64_t>(totals.matches);
    ResultRow out;
    std::size_t next_key = 0;
    for (std::size_t i = 0; i < classes_.size(); ++i) {
      switch (classes_[i]) {
        case ItemClass::kGroup: {
          // A node grouped by its index stays the binding carried below, as a plain WITH leaves it.
          const Value& part = key[next_key++];
          if (identity_.node(first, i) != nullptr) break;
          out.projected.insert(columns_[i], part);
          break;
        }
        case ItemClass::kStarCount: out.projected.insert(columns_[i], Value::int64(multiplicity)); break;
        case ItemClass::kMatchCount: out.projected.insert(columns_[i], Value::int64(matches)); break;
        case ItemClass::kOtherAggregate: {
          const E substituted = match_clause::substitute_count_with_value(items()[i].expression, multiplicity, matches);
          auto value = executor_.evaluate_expression(substituted, first);
          if (!value) return std::unexpected(std::move(value.error()));
          out.projected.insert(columns_[i], std::move(*value));
          break;
        }
      }
    }
    carry_group_bindings(carried_, first, out);
    return out;
  }

  const CypherExecutor& executor_;
  const ast::FusedOptionalMatchAggregate& clause_;
  std::vector<ItemClass> classes_;
  std::vector<std::string> columns_;
  aggregation::IdentityRegrouping identity_;  // how the items passing a node on group it
  planner::NameSet carried_;  // the variables the group items read
  GroupTable groups_;
  std::vector<GroupTable::value_type*> order_;  // groups in order of first appearance
};

}  // namespace

Outcome<ResultSet> CypherExecutor::execute_fused_optional_match_aggregate(
    const ast::FusedOptionalMatchAggregate& clause, ResultSet input) const {
  return OptionalMatchAggregate(*this, clause).run(std::move(input));
}

}  // namespace ombrel::graph::languages::cypher::executor
