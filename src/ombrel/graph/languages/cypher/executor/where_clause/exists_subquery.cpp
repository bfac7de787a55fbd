// EXISTS { }: the one-hop shortcut where it applies, else the general road, which runs each
// pattern once through the engine and joins its matches with the rows built so far.
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_subquery.hpp"

#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/error_classification.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/match_seeding.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_rows.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace where_clause {
namespace {

thread_local ExistsObserver* installed_observer = nullptr;

}  // namespace

ExistsObserver::ExistsObserver() { installed_observer = this; }
ExistsObserver::~ExistsObserver() { installed_observer = nullptr; }
ExistsObserver* exists_observer() { return installed_observer; }

}  // namespace where_clause

namespace {

namespace pm = core::pattern_matching;
using datatypes::Kind;
using datatypes::Truth;
using match_clause::UsedEdges;

constexpr std::string_view kExpansionLabel = "EXISTS subquery expansion";

bool has_relationship(const ast::Pattern& pattern) { return pattern.elements.size() > 1; }

std::size_t group_of(std::span<const std::size_t> groups, std::size_t pattern) {
  return pattern < groups.size() ? groups[pattern] : 0;
}

// Relationships must differ between patterns joined by a comma: some pattern with a
// relationship shares its group with the previous pattern that has one.
bool tracks_uniqueness(std::span<const ast::Pattern> patterns, std::span<const std::size_t> groups) {
  std::optional<std::size_t> previous;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    if (!has_relationship(patterns[p])) continue;
    if (previous && group_of(groups, *previous) == group_of(groups, p)) return true;
    previous = p;
  }
  return false;
}

// One match is enough when nothing filters the matches afterwards: a single pattern without
// WHERE whose variables the row binds, if at all, only as nodes the engine starts from.
bool one_match_suffices(std::span<const ast::Pattern> patterns, const ast::Predicate* where, const ResultRow& row) {
  if (patterns.size() != 1 || where != nullptr) return false;
  for (const pm::PatternElement& element : patterns.front().elements) {
    if (const auto* node = std::get_if<pm::NodePattern>(&element)) {
      if (node->variable && row.nodes.get(*node->variable) == nullptr &&
          row.projected.get(*node->variable) != nullptr) {
        return false;
      }
    } else if (const auto& edge = std::get<pm::EdgePattern>(element); edge.variable) {
      const std::string& name = *edge.variable;
      if (row.relationships.get(name) != nullptr || row.projected.get(name) != nullptr ||
          row.nodes.get(name) != nullptr) {
        return false;
      }
    }
  }
  return true;
}

struct WorkingRow {
  ResultRow row;
  UsedEdges used;
};

class GeneralExists {
 public:
  GeneralExists(const CypherExecutor& executor, std::span<const ast::Pattern> patterns,
                std::span<const std::size_t> groups, const ast::Predicate* where, const ResultRow& row)
      : executor_(executor),
        patterns_(patterns),
        groups_(groups),
        where_(where),
        row_(row),
        tracking_(tracks_uniqueness(patterns, groups)),
        prebound_(row.nodes.entries.begin(), row.nodes.entries.end()) {
    if (one_match_suffices(patterns, where, row)) limit_ = 1;
  }

  Outcome<bool> answer() const {
    std::vector<WorkingRow> working;
    working.push_back({row_, {}});
    for (std::size_t p = 0; p < patterns_.size(); ++p) {
      if (working.empty()) return false;
      if (tracking_ && p > 0 && group_of(groups_, p) != group_of(groups_, p - 1)) {
        for (WorkingRow& w : working) w.used.clear();
      }
      auto next = extend(working, patterns_[p]);
      if (!next) return std::unexpected(std::move(next.error()));
      working = std::move(*next);
    }
    if (working.empty()) return false;
    if (where_ == nullptr) return true;
    return any_row_passes(working);
  }

 private:
  Outcome<std::vector<WorkingRow>> extend(const std::vector<WorkingRow>& working, const ast::Pattern& pattern) const {
    std::vector<pm::PatternElement> resolved;
    std::span<const pm::PatternElement> elements = pattern.elements;
    if (match_clause::refers_to_row(elements)) {
      resolved = match_clause::resolve_pattern_vars(executor_, elements, row_);
      elements = resolved;
    }
    auto matches = run(elements);
    if (!matches) return std::unexpected(std::move(matches.error()));
    std::vector<WorkingRow> next;
    for (const WorkingRow& w : working) {
      for (const pm::PatternMatch& match : *matches) {
        if (!match_clause::bindings_compatible(w.row, match.bindings)) continue;
        UsedEdges used;
        if (tracking_) {
          UsedEdges edges;
          match_clause::match_edge_indices(match, edges);
          if (match_clause::uses_any(edges, &w.used)) continue;
          used = w.used;
          used.insert(used.end(), edges.begin(), edges.end());
        }
        WorkingRow extended{w.row, std::move(used)};
        match_clause::merge_match_into_row(extended.row, match, executor_.graph);
        next.push_back(std::move(extended));
      }
    }
    return next;
  }

  pm::MatchResult run(std::span<const pm::PatternElement> elements) const {
    if (auto* observer = where_clause::exists_observer()) {
      const bool passing = !observer->engine_runs_passing || observer->engine_runs < *observer->engine_runs_passing;
      ++observer->engine_runs;
      if (!passing) return std::unexpected(observer->engine_failure);
    }
    return match_clause::run_pattern(
        executor_, {.elements = elements, .prebound = prebound_, .limit = limit_, .ceiling_label = kExpansionLabel});
  }

  // The inner WHERE on each joined row. A row whose evaluation fails does not count, unless
  // the failure is a stop or the user's own error, which ends the predicate.
  Outcome<bool> any_row_passes(const std::vector<WorkingRow>& working) const {
    for (const WorkingRow& w : working) {
      const auto truth = executor_.evaluate_predicate_tristate(*where_, w.row);
      if (!truth) {
        if (fails_query(truth.error())) return std::unexpected(truth.error());
        continue;
      }
      if (*truth == Truth::True) return true;
    }
    return false;
  }

  const CypherExecutor& executor_;
  std::span<const ast::Pattern> patterns_;
  std::span<const std::size_t> groups_;
  const ast::Predicate* where_;  // may be null
  const ResultRow& row_;
  const bool tracking_;
  const pm::PreboundNodes prebound_;
  std::optional<std::uint64_t> limit_;
};

}  // namespace

Outcome<bool> CypherExecutor::evaluate_exists_subquery(std::span<const ast::Pattern> patterns,
                                                       std::span<const std::size_t> pattern_groups,
                                                       const ast::Predicate* where, const ResultRow& row) const {
  where_clause::ExistsObserver* observer = where_clause::exists_observer();
  if (patterns.size() == 1 && (observer == nullptr || !observer->force_general)) {
    if (auto answered = where_clause::exists_by_one_hop(*this, patterns.front(), where, row)) {
      if (observer != nullptr) ++observer->shortcut_answers;
      return std::move(*answered);
    }
  }
  if (observer != nullptr) ++observer->general_answers;
  return GeneralExists(*this, patterns, pattern_groups, where, row).answer();
}

}  // namespace ombrel::graph::languages::cypher::executor
