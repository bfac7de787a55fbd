// Clauses that only keep and order the rows of a one-hop MATCH before the grouping of its far
// end, done to the matches kept as node pairs: each WHERE judges a pair as it judges the row
// binding both ends, and each ORDER BY sorts the pairs stably by keys read from the ends'
// columns, so that the grouping then sees the rows' pairs in the rows' order.
#include "ombrel/graph/languages/cypher/executor/match_clause/ordered_far_group.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/block_charge.hpp"
#include "ombrel/graph/languages/cypher/executor/error_classification.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/end_property_reader.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/far_group_aggregate.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/with_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_join.hpp"
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

namespace pm = core::pattern_matching;
using datatypes::Value;
using Expr = ast::Expression;

// The operation the sort's keys and buffers are charged to, as the ORDER BY of rows charges.
constexpr std::string_view kOrderLabel = "ORDER BY";
// What sorting takes per pair beside the keys: the (key, position) pairs of an integer key,
// the merge buffer of the stable sort and the sorted positions, as for a row.
constexpr std::uint64_t kSortBytesPerPair = 32;

// One clause between the MATCH and the grouping: a filter, or else an order.
struct Pass {
  const ast::Predicate* filter = nullptr;
  const ast::OrderByClause* order = nullptr;
};

// The two named end nodes of a one-hop pattern; none for any other MATCH.
std::optional<std::array<std::string, 2>> end_names(const ast::MatchClause& match) {
  if (match.patterns.size() != 1 || match.patterns.front().elements.size() != 3) return std::nullopt;
  const auto& elements = match.patterns.front().elements;
  const auto* first = std::get_if<pm::NodePattern>(&elements[0]);
  const auto* last = std::get_if<pm::NodePattern>(&elements[2]);
  if (first == nullptr || last == nullptr || !first->variable || !last->variable) return std::nullopt;
  return std::array<std::string, 2>{*first->variable, *last->variable};
}

bool reads_only_ends(const planner::NameSet& read, const std::array<std::string, 2>& ends) {
  return std::ranges::all_of(read, [&](const std::string& name) { return name == ends[0] || name == ends[1]; });
}

bool predicate_reads_ends(const ast::Predicate& predicate, const std::array<std::string, 2>& ends) {
  planner::NameSet read;
  planner::collect_predicate_refs(predicate, read);
  return reads_only_ends(read, ends);
}

bool order_reads_ends(const ast::OrderByClause& order, const std::array<std::string, 2>& ends) {
  return std::ranges::all_of(order.items, [&](const ast::OrderItem& item) {
    if (ast::is_aggregate_expression(item.expression)) return false;
    planner::NameSet read;
    planner::collect_expression_refs(item.expression, read);
    return reads_only_ends(read, ends);
  });
}

// Whether `with` passes on the two ends and nothing else, each as itself.
bool passes_ends(const ast::WithClause& with, const std::array<std::string, 2>& ends) {
  if (with.distinct || with.group_limit_hint || with.items.size() != 2) return false;
  std::vector<std::string> passed;
  for (const ast::ReturnItem& item : with.items) {
    const auto* variable = std::get_if<Expr::Variable>(&item.expression.kind);
    if (variable == nullptr || (item.alias && *item.alias != variable->name)) return false;
    passed.push_back(variable->name);
  }
  return std::ranges::is_permutation(passed, ends);
}

bool is_grouping_candidate(const ast::Clause& clause, const std::array<std::string, 2>& ends) {
  if (std::holds_alternative<ast::ReturnClause>(clause.form)) return true;
  const auto* with = std::get_if<ast::WithClause>(&clause.form);
  return with != nullptr && !passes_ends(*with, ends);
}

// The passes of the clauses after the MATCH up to the grouping candidate, whose position is
// `projection`; none when a clause between is no pass over the ends.
std::optional<std::vector<Pass>> judge_passes(std::span<const ast::Clause> clauses,
                                              const std::array<std::string, 2>& ends, std::size_t& projection) {
  std::vector<Pass> passes;
  for (std::size_t at = 1; at < clauses.size(); ++at) {
    const ast::Clause& clause = clauses[at];
    if (is_grouping_candidate(clause, ends)) {
      projection = at;
      return passes;
    }
    if (const auto* where = std::get_if<ast::WhereClause>(&clause.form)) {
      if (!predicate_reads_ends(where->predicate, ends)) return std::nullopt;
      passes.push_back({&where->predicate, nullptr});
    } else if (const auto* with = std::get_if<ast::WithClause>(&clause.form)) {
      if (!with->where_clause) continue;
      if (!predicate_reads_ends(with->where_clause->predicate, ends)) return std::nullopt;
      passes.push_back({&with->where_clause->predicate, nullptr});
    } else if (const auto* order = std::get_if<ast::OrderByClause>(&clause.form)) {
      if (!order_reads_ends(*order, ends)) return std::nullopt;
      passes.push_back({nullptr, order});
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// One sort key over a pair: a property of either end from its column, else the expression on
// a row binding both ends.
class PairKeyReader {
 public:
  PairKeyReader(const CypherExecutor& executor, const ast::MatchClause& match, const Expr& key,
                const std::string& group, const std::string& near)
      : general_(executor, key), group_(group), near_(near) {
    const auto* access = std::get_if<Expr::PropertyAccess>(&key.kind);
    if (access == nullptr) return;
    const auto& elements = match.patterns.front().elements;
    for (const std::size_t at : {std::size_t{0}, std::size_t{2}}) {
      const auto& node = std::get<pm::NodePattern>(elements[at]);
      if (node.variable != access->variable) continue;
      end_.emplace(executor, node, key);
      reads_group_ = access->variable == group;
    }
  }

  Outcome<Value> read(const NodePair& pair) {
    if (end_) return end_->read(reads_group_ ? pair.first : pair.second);
    row_.nodes.insert(group_, pair.first);
    row_.nodes.insert(near_, pair.second);
    return general_.read(row_);
  }

 private:
  std::optional<EndPropertyReader> end_;  // of a property of an end; none: the general reader
  bool reads_group_ = false;
  RowPropertyReader general_;
  ResultRow row_;  // binds both ends for the general reader
  const std::string& group_;
  const std::string& near_;
};

// The passes done to the pairs, one after another.
class PairPasses {
 public:
  PairPasses(const CypherExecutor& executor, const ast::MatchClause& match, std::vector<Pass> passes)
      : executor_(executor), match_(match), passes_(std::move(passes)) {}

  Outcome<void> operator()(const std::string& group, const std::string& near, std::vector<NodePair>& pairs) const {
    for (const Pass& pass : passes_) {
      auto done = pass.filter != nullptr ? filter(*pass.filter, group, near, pairs)
                                         : order(*pass.order, group, near, pairs);
      if (!done) return done;
    }
    return {};
  }

 private:
  // Keeps the pairs whose row the predicate judges true, as a WHERE keeps rows, its one-hop
  // EXISTS asked through the joins a WHERE over as many rows builds.
  Outcome<void> filter(const ast::Predicate& predicate, const std::string& group, const std::string& near,
                       std::vector<NodePair>& pairs) const {
    const ast::Predicate folded = executor_.fold_constants_pred(predicate);
    const where_clause::ExistsJoinScope joins(executor_, &folded, pairs.size());
    ResultRow row;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (auto passed = executor_.check_interrupt_periodic(i); !passed) return passed;
      row.nodes.insert(group, pairs[i].first);
      row.nodes.insert(near, pairs[i].second);
      auto truth = executor_.evaluate_predicate_tristate(folded, row);
      if (!truth) return std::unexpected(std::move(truth.error()));
      if (*truth == datatypes::Truth::True) pairs[kept++] = pairs[i];
    }
    pairs.resize(kept);
    return {};
  }

  // Sorts the pairs stably by the clause's keys, as ORDER BY sorts rows: a key that fails to
  // read is Null, except a stop text, which fails the clause.
  Outcome<void> order(const ast::OrderByClause& clause, const std::string& group, const std::string& near,
                      std::vector<NodePair>& pairs) const {
    std::vector<Expr> folded;
    for (const ast::OrderItem& item : clause.items) folded.push_back(executor_.fold_constants_expr(item.expression));
    budget::BlockCharge charge(*executor_.budget, kOrderLabel);
    if (auto room = charge.add(pairs.size() * (folded.size() * sizeof(Value) + kSortBytesPerPair)); !room) {
      return std::unexpected(std::move(room.error()));
    }
    const std::vector<std::uint8_t> owned = owning_keys(folded, executor_.graph.backend.disk() != nullptr);
    std::vector<PairKeyReader> readers;
    readers.reserve(folded.size());
    for (const Expr& key : folded) readers.emplace_back(executor_, match_, key, group, near);
    std::vector<Value> keys(pairs.size() * folded.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (auto passed = executor_.check_interrupt_periodic(i); !passed) return passed;
      for (std::size_t k = 0; k < folded.size(); ++k) {
        auto value = readers[k].read(pairs[i]);
        if (!value && is_stop_error(value.error())) return std::unexpected(std::move(value.error()));
        if (!value) continue;
        Value& key = keys[i * folded.size() + k];
        key = std::move(*value);
        if (owned[k] == 0) continue;
        if (auto held = charge.add(key_heap_bytes(key)); !held) return std::unexpected(std::move(held.error()));
      }
    }
    const std::vector<std::uint32_t> positions = sorted_positions(keys, sort_key_specs(clause.items), pairs.size());
    std::vector<NodePair> sorted;
    sorted.reserve(pairs.size());
    for (const std::uint32_t position : positions) sorted.push_back(pairs[position]);
    pairs = std::move(sorted);
    charge.release();
    return {};
  }

  const CypherExecutor& executor_;
  const ast::MatchClause& match_;
  std::vector<Pass> passes_;
};

}  // namespace

std::optional<FarGroupPasses> far_group_passes(const CypherExecutor& executor, std::span<const ast::Clause> clauses) {
  const auto* match = clauses.empty() ? nullptr : std::get_if<ast::MatchClause>(&clauses.front().form);
  if (match == nullptr) return std::nullopt;
  const auto ends = end_names(*match);
  if (!ends) return std::nullopt;
  std::size_t projection = 0;
  auto passes = judge_passes(clauses, *ends, projection);
  if (!passes || passes->empty()) return std::nullopt;
  return FarGroupPasses{PairPasses(executor, *match, std::move(*passes)), projection};
}

std::expected<std::optional<PassedFarGroup>, std::string> ordered_far_group_aggregate(
    const CypherExecutor& executor, std::span<const ast::Clause> clauses) {
  const std::optional<FarGroupPasses> passes = far_group_passes(executor, clauses);
  if (!passes) return std::nullopt;
  const auto& match = std::get<ast::MatchClause>(clauses.front().form);
  const auto* with = std::get_if<ast::WithClause>(&clauses[passes->projection].form);
  const ast::ReturnClause grouping = with != nullptr ? return_clause::with_projection(*with)
                                                     : std::get<ast::ReturnClause>(clauses[passes->projection].form);
  const bool leave_group_node = with != nullptr && return_clause::may_leave_keys_to_bindings(clauses, passes->projection);
  auto grouped = far_group_aggregate(executor, match, grouping, &passes->between, leave_group_node);
  if (!grouped) return std::unexpected(std::move(grouped.error()));
  if (!*grouped) return std::nullopt;
  return PassedFarGroup{std::move(**grouped), passes->projection};
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
