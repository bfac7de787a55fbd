// MATCH: start mode over no input, driving mode over incoming rows, then the clause's named
// paths and its row ceiling.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/match_seeding.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_rows.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"
#include "ombrel/graph/languages/cypher/executor/match_execution/match_run.hpp"
#include "ombrel/graph/languages/cypher/executor/match_execution/path_assignment.hpp"
#include "ombrel/graph/languages/cypher/executor/match_execution/shortest_path_match.hpp"
#include "ombrel/graph/languages/cypher/executor/match_execution/transient_index.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using core::pattern_matching::MatchList;
using core::pattern_matching::NodeSet;
using core::pattern_matching::PatternElement;
using core::pattern_matching::PatternMatch;
using match_execution::PartialRow;
using PartialRows = std::vector<PartialRow>;

// Driving mode tries to build indexes from this many incoming rows on: 63 rows run the pattern
// once per row, 64 may share an index.
constexpr std::size_t kTransientIndexMinRows = 64;

bool has_relationship(const ast::Pattern& pattern) { return pattern.elements.size() >= 2; }

// One MATCH call's fixed settings.
class MatchRun {
 public:
  // Keeps references to the executor and the clause and the bare predicate pointer, which may be
  // null, so all of them must outlive the run.
  MatchRun(const CypherExecutor& executor, const ast::MatchClause& clause, const ast::Predicate* pushed)
      : executor_(executor), clause_(clause), pushed_(pushed), unique_(match_execution::tracks_unique_edges(clause)) {}

  // Runs the first pattern alone, then joins the others to its rows from left to right. Once no
  // partial row is left the loop ends, since a later pattern can only extend rows that exist.
  Outcome<std::vector<ResultRow>> start_mode() {
    if (clause_.patterns.empty()) return std::vector<ResultRow>{};
    auto first = first_rows();
    if (!first) return std::unexpected(std::move(first.error()));
    // With a single pattern there is nothing to join, so the rows leave before any used
    // relationships are gathered.
    if (clause_.patterns.size() == 1) return std::move(*first);
    PartialRows current = with_used_relationships(std::move(*first));
    for (std::size_t p = 1; p < clause_.patterns.size() && !current.empty(); ++p) {
      auto joined = join_pattern(p, std::move(current));
      if (!joined) return std::unexpected(std::move(joined.error()));
      current = std::move(*joined);
    }
    return plain_rows(std::move(current));
  }

  // Takes each incoming row through all patterns before the next row starts, so the output follows
  // the input's order. An incoming row for which some pattern finds nothing adds no row.
  Outcome<std::vector<ResultRow>> driving_mode(std::vector<ResultRow> input) {
    // An entry stays empty below the row threshold or when no index can be built for its pattern.
    // The vector is never resized after this, so the pointers taken into it stay valid.
    std::vector<std::optional<match_execution::TransientEqIndex>> indexes(clause_.patterns.size());
    if (input.size() >= kTransientIndexMinRows) {
      for (std::size_t p = 0; p < clause_.patterns.size(); ++p) {
        indexes[p] = match_execution::build_transient_index(executor_, clause_.patterns[p]);
      }
    }
    const bool dedup = driving_dedup_in_use();
    // Shared by all incoming rows, so that a node emitted for one row can be left out for the
    // later ones.
    NodeSet emitted;
    const auto hint = clause_.limit_hint;
    std::vector<ResultRow> out;
    out.reserve(std::min<std::uint64_t>(input.size(), hint.value_or(input.size())));
    std::uint64_t outer_steps = 0;
    const match_execution::TransientEqIndex* sole_index =
        clause_.patterns.size() == 1 && indexes[0] ? &*indexes[0] : nullptr;
    for (ResultRow& incoming : input) {
      if (auto stop = executor_.check_interrupt_periodic(outer_steps++); !stop) return std::unexpected(stop.error());
      if (hint && out.size() >= *hint) break;
      // The shortcut for a clause of one pattern writes straight to the output and skips the
      // partial rows. When it answers false it has not moved the incoming row, so the general path
      // below can still use it.
      if (sole_index != nullptr && sole_index->serves(incoming)) {
        auto joined = indexed_output(*sole_index, incoming, out, outer_steps);
        if (!joined) return std::unexpected(std::move(joined.error()));
        if (hint && out.size() >= *hint) return out;
        if (*joined) continue;
      }
      PartialRows partials;
      // Uniqueness of relationships spans this clause's patterns alone, so each incoming row
      // starts with none used.
      partials.push_back({std::move(incoming), {}});
      std::uint64_t inner_steps = 0;
      for (std::size_t p = 0; p < clause_.patterns.size() && !partials.empty(); ++p) {
        std::optional<std::uint64_t> allowance;
        // The limit reaches the engine just for a clause of one pattern, because with several a
        // later pattern could drop the rows an early stop had kept. With a hint of 10 and 7 rows
        // out, the allowance is 3. The min keeps the unsigned subtraction from wrapping.
        if (clause_.patterns.size() == 1 && hint) allowance = *hint - std::min<std::uint64_t>(*hint, out.size());
        const DrivingPattern pattern{p, indexes[p] ? &*indexes[p] : nullptr,
                                     match_clause::budget_capped_limit(executor_, allowance),
                                     dedup ? &emitted : nullptr};
        auto next = drive_pattern(pattern, partials, inner_steps);
        if (!next) return std::unexpected(std::move(next.error()));
        partials = std::move(*next);
      }
      for (PartialRow& partial : partials) {
        if (auto stop = executor_.check_interrupt_periodic(outer_steps++); !stop) return std::unexpected(stop.error());
        if (auto room = executor_.budget->reserve_rows(out.size(), 1, "MATCH join"); !room) {
          return std::unexpected(std::move(room.error()));
        }
        out.push_back(std::move(partial.row));
        if (hint && out.size() >= *hint) return out;
      }
    }
    return out;
  }

 private:
  struct DrivingPattern {
    std::size_t index;
    const match_execution::TransientEqIndex* transient;  // may be null
    std::optional<std::uint64_t> limit;
    NodeSet* emitted;  // null unless the dedup hint is in use
  };

  const ast::Pattern& pattern(std::size_t p) const { return clause_.patterns[p]; }

  Outcome<std::vector<ResultRow>> first_rows() {
    // A pushed predicate can reject matches, so the hint must not cap the matches then: the first
    // 10 matches may hold fewer than 10 passing rows. The hint still travels as row_limit.
    const std::optional<std::uint64_t> limit =
        match_clause::budget_capped_limit(executor_, pushed_ != nullptr ? std::nullopt : clause_.limit_hint);
    std::optional<std::string> hint;
    if (const auto& distinct = clause_.distinct_node_hint) {
      if (pushed_ == nullptr || !match_clause::predicate_may_read_var(*pushed_, distinct->var)) hint = distinct->var;
    }
    match_clause::FirstPatternRequest request{.clause = clause_,
                                              .elements = pattern(0).elements,
                                              .match_limit = limit,
                                              .row_limit = clause_.limit_hint,
                                              .predicate = pushed_,
                                              .dedup_hint = hint};
    auto rows = match_clause::first_pattern_rows(executor_, request);
    // Success without a value asks for a second run with no dedup hint. The lines below
    // dereference the rows unchecked, so they rely on a run without the hint giving a value or an
    // error.
    if (rows && !*rows) {
      request.dedup_hint.reset();
      rows = match_clause::first_pattern_rows(executor_, request);
    }
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (match_execution::keeps_fixed_path(clause_, 0)) {
      for (ResultRow& row : **rows) match_execution::keep_walked_path(row, 0);
    }
    return std::move(**rows);
  }

  // The first pattern comes back as finished rows, not matches, so its used relationships are read
  // from the rows themselves. When the clause does not track uniqueness the sets stay empty and
  // cost nothing to carry.
  PartialRows with_used_relationships(std::vector<ResultRow> rows) const {
    PartialRows partials;
    partials.reserve(rows.size());
    for (ResultRow& row : rows) {
      match_clause::UsedEdges used = unique_ ? match_clause::row_used_relationships(row) : match_clause::UsedEdges{};
      partials.push_back({std::move(row), std::move(used)});
    }
    return partials;
  }

  // A copy of `base` joined with `match`, keeping the walked path when the pattern is named.
  ResultRow joined_row(const ResultRow& base, const PatternMatch& match, std::size_t p) const {
    // Copied, not moved, because the same base row may be joined with further matches.
    ResultRow row = base;
    match_clause::merge_match_into_row(row, match, executor_.graph);
    if (match_execution::keeps_fixed_path(clause_, p)) match_execution::keep_fixed_path(row, match, p);
    return row;
  }

  Outcome<MatchList> run_for_row(const ResultRow& row, std::size_t p, std::optional<std::uint64_t> limit,
                                 std::optional<std::string> dedup_var = std::nullopt,
                                 const NodeSet* emitted = nullptr) const {
    auto matches = match_execution::row_matches(
        executor_, clause_, row,
        {.elements = pattern(p).elements, .limit = limit, .dedup_var = std::move(dedup_var),
         .emitted_dedup_nodes = emitted, .ceiling_label = "MATCH join"});
    if (!matches) return matches;
    // Charges the raw matches before they are filtered, so a run whose matches are later dropped
    // still counts against the budget.
    if (auto over = executor_.budget->check_work(matches->size(), "MATCH join"); !over) {
      return std::unexpected(std::move(over.error()));
    }
    return matches;
  }

  // Start mode's join step: runs pattern p once per partial row and keeps the matches that fit the
  // row and, when tracked, use none of its relationships.
  Outcome<PartialRows> join_pattern(std::size_t p, PartialRows current) {
    const auto hint = clause_.limit_hint;
    PartialRows joined;
    for (PartialRow& partial : current) {
      if (auto stop = executor_.check_interrupt_periodic(steps_++); !stop) return std::unexpected(stop.error());
      std::optional<std::uint64_t> allowance;
      if (hint) allowance = *hint - std::min<std::uint64_t>(*hint, joined.size());
      // An allowance that is not set compares unequal to 0, so this stops the loop only when there
      // is a hint and it is used up.
      if (allowance == 0u) break;
      auto matches = run_for_row(partial.row, p, match_clause::budget_capped_limit(executor_, allowance));
      if (!matches) return std::unexpected(std::move(matches.error()));
      for (auto& kept : match_clause::filter_matches(*matches, partial.row, unique_, &partial.used)) {
        if (auto stop = executor_.check_interrupt_periodic(steps_++); !stop) return std::unexpected(stop.error());
        ResultRow row = joined_row(partial.row, *kept.match, p);
        if (auto room = executor_.budget->keep_row(joined.size(), row_bytes(row), "MATCH join"); !room) {
          return std::unexpected(std::move(room.error()));
        }
        // The set from filter_matches moves on with the row, where the next pattern's join reads
        // it as partial.used.
        joined.push_back({std::move(row), std::move(kept.used)});
        if (hint && joined.size() >= *hint) return joined;
      }
    }
    return joined;
  }

  // Leaving out a node that an earlier incoming row already gave changes how many rows come out.
  // That is allowed only when the hint is marked aggregate_only and no pushed predicate, row limit
  // or second pattern also depends on the rows.
  bool driving_dedup_in_use() const {
    const auto& distinct = clause_.distinct_node_hint;
    return clause_.patterns.size() == 1 && pushed_ == nullptr && !clause_.limit_hint && distinct &&
           distinct->aggregate_only && !unique_ && has_relationship(pattern(0));
  }

  // Joins one pattern to all partial rows of one incoming row. For each, the index is asked first,
  // and the pattern runs only when the index does not serve the row or has no key for it.
  Outcome<PartialRows> drive_pattern(const DrivingPattern& driving, PartialRows& partials, std::uint64_t& steps) const {
    PartialRows next;
    for (PartialRow& partial : partials) {
      if (driving.transient != nullptr && driving.transient->serves(partial.row)) {
        auto probed = indexed_rows(*driving.transient, partial, next, steps);
        if (!probed) return std::unexpected(std::move(probed.error()));
        if (*probed) continue;
      }
      auto joined = pattern_rows(driving, partial, next, steps);
      if (!joined) return std::unexpected(std::move(joined.error()));
    }
    return next;
  }

  // The rows the index gives the partial row; false when the probe has no index key, so that
  // the pattern itself decides.
  Outcome<bool> indexed_rows(const match_execution::TransientEqIndex& transient, const PartialRow& partial,
                             PartialRows& next, std::uint64_t& steps) const {
    const auto probe = transient.probe_value(executor_, partial.row);
    // No probe value means that the row has no match here, so the answer is true with nothing
    // added. False would send the row on to the pattern run instead.
    if (!probe) return true;
    if (!transient.lookup(*probe, hits_)) return false;
    for (const std::uint32_t node : hits_) {
      if (auto stop = executor_.check_interrupt_periodic(steps++); !stop) return std::unexpected(stop.error());
      if (auto room = executor_.budget->keep_row(next.size(), row_bytes(partial.row), "MATCH indexed join"); !room) {
        return std::unexpected(std::move(room.error()));
      }
      // Each hit extends its own copy, since the partial row is shared by all hits. The node goes
      // in under the index's variable, and the used relationships are carried over as they are.
      PartialRow row = partial;
      row.row.nodes.insert(transient.variable, node);
      next.push_back(std::move(row));
    }
    return true;
  }

  // indexed_rows for a clause of that one pattern, adding its rows straight to the output (up
  // to the limit hint) with the checks the two steps make, the incoming row moved into the last.
  Outcome<bool> indexed_output(const match_execution::TransientEqIndex& transient, ResultRow& incoming,
                               std::vector<ResultRow>& out, std::uint64_t& steps) const {
    const auto probe = transient.probe_value(executor_, incoming);
    if (!probe) return true;
    if (!transient.lookup(*probe, hits_)) return false;
    // Asks for the hits one at a time, counted from 0 for this incoming row: three hits ask with
    // 0, 1 and 2 held. This comes before the output grows, just as the intermediate rows would be
    // checked before being copied out.
    for (std::size_t held = 0; held < hits_.size(); ++held) {
      if (auto room = executor_.budget->reserve_rows(held, 1, "MATCH indexed join"); !room) {
        return std::unexpected(std::move(room.error()));
      }
    }
    const auto hint = clause_.limit_hint;
    for (std::size_t k = 0; k < hits_.size(); ++k) {
      if (auto stop = executor_.check_interrupt_periodic(steps++); !stop) return std::unexpected(stop.error());
      if (auto room = executor_.budget->keep_row(out.size(), row_bytes(incoming), "MATCH join"); !room) {
        return std::unexpected(std::move(room.error()));
      }
      // With three hits the first two copy the incoming row and the third takes it over. The row's
      // size is read above, before that move, and the caller does not touch the row again after
      // true.
      ResultRow& row = k + 1 == hits_.size() ? out.emplace_back(std::move(incoming)) : out.emplace_back(incoming);
      row.nodes.insert(transient.variable, hits_[k]);
      if (hint && out.size() >= *hint) break;
    }
    return true;
  }

  // Runs the pattern for one partial row and appends the joined rows to next. Dedup is asked for
  // only when the row does not yet hold the variable, as a node or as a projected value.
  Outcome<void> pattern_rows(const DrivingPattern& driving, const PartialRow& partial, PartialRows& next,
                             std::uint64_t& steps) const {
    std::optional<std::string> dedup_var;
    if (driving.emitted != nullptr) {
      const std::string& var = clause_.distinct_node_hint->var;
      if (partial.row.nodes.get(var) == nullptr && partial.row.projected.get(var) == nullptr) dedup_var = var;
    }
    auto matches = run_for_row(partial.row, driving.index, driving.limit, dedup_var, driving.emitted);
    if (!matches) return std::unexpected(std::move(matches.error()));
    // A deduplicated run may return one match in place of others that reach the same node. If that
    // one conflicts with the row, a compatible one may have been left out, so a single conflict
    // repeats the run without dedup.
    if (dedup_var && !std::ranges::all_of(*matches, [&](const PatternMatch& m) {
          return match_clause::bindings_compatible(partial.row, m.bindings);
        })) {
      dedup_var.reset();
      matches = run_for_row(partial.row, driving.index, driving.limit);
      if (!matches) return std::unexpected(std::move(matches.error()));
    }
    for (const PatternMatch& match : *matches) {
      if (auto stop = executor_.check_interrupt_periodic(steps++); !stop) return std::unexpected(stop.error());
      if (!match_clause::bindings_compatible(partial.row, match.bindings)) continue;
      match_clause::UsedEdges used;
      if (unique_) {
        match_clause::match_edge_indices(match, used);
        // A match that shares a relationship with an earlier pattern is dropped. With 4 used
        // before, a match over 4 and 9 is refused, while one over 7 and 9 goes on with 4, 7 and 9
        // for the next pattern.
        if (match_clause::uses_any(used, &partial.used)) continue;
        used.insert(used.begin(), partial.used.begin(), partial.used.end());
      }
      // Nodes are recorded only after the match has passed the checks above, so a node from a
      // refused match stays available to later rows. A node may be bound in either of two forms,
      // and both carry its index.
      if (dedup_var) {
        for (const auto& [name, bound] : match.bindings) {
          if (name != *dedup_var) continue;
          if (const auto* ref = std::get_if<core::pattern_matching::binding::NodeRef>(&bound)) driving.emitted->insert(ref->index);
          if (const auto* node = std::get_if<core::pattern_matching::binding::Node>(&bound)) driving.emitted->insert(node->index);
          break;
        }
      }
      ResultRow row = joined_row(partial.row, match, driving.index);
      if (auto room = executor_.budget->keep_row(next.size(), row_bytes(row), "MATCH join"); !room) {
        return std::unexpected(std::move(room.error()));
      }
      next.push_back({std::move(row), std::move(used)});
    }
    return {};
  }

  static std::vector<ResultRow> plain_rows(PartialRows partials) {
    std::vector<ResultRow> rows;
    rows.reserve(partials.size());
    for (PartialRow& partial : partials) rows.push_back(std::move(partial.row));
    return rows;
  }

  const CypherExecutor& executor_;
  const ast::MatchClause& clause_;
  const ast::Predicate* pushed_;
  const bool unique_;
  std::uint64_t steps_ = 0;  // start mode's interrupt counter, across its patterns
  // A buffer reused across rows and filled by each lookup, so its contents last only until the
  // next one. Being mutable it changes inside const methods, so one MatchRun must not be used by
  // two threads at once.
  mutable std::vector<std::uint32_t> hits_;  // the index hits of the current partial row
};

}  // namespace

Outcome<ResultSet> CypherExecutor::execute_match(const ast::MatchClause& clause, ResultSet input,
                                                 const ast::Predicate* pushed_filter) const {
  // Only the first path assignment is looked at. A shortest path takes over the whole clause and
  // returns from here, so none of the steps below apply to it.
  if (!clause.path_assignments.empty() && clause.path_assignments.front().is_shortest_path) {
    return match_execution::execute_shortest_path_match(*this, clause, std::move(input));
  }
  MatchRun run(*this, clause, pushed_filter);
  // Moves out just the rows. The input's columns stay in place and are handed on with the result
  // below.
  auto rows = input.rows.empty() ? run.start_mode() : run.driving_mode(std::move(input.rows));
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (auto assigned = match_execution::assign_paths(*this, clause, *rows); !assigned) {
    return std::unexpected(std::move(assigned.error()));
  }
  // The ceiling is checked on the final rows, after the paths were assigned, in both modes.
  if (auto checked = budget->check_rows(rows->size(), "MATCH"); !checked) return std::unexpected(checked.error());
  return ResultSet{std::move(*rows), std::move(input.columns), std::nullopt};
}

std::optional<ast::Predicate> CypherExecutor::fused_where_filter(const ast::WhereClause& where) const {
  return fold_constants_pred(where.predicate);
}

}  // namespace ombrel::graph::languages::cypher::executor
