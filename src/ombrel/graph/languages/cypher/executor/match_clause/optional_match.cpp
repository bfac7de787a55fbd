// OPTIONAL MATCH: every incoming row survives, extended by its matches or filled with Nulls.
#include <algorithm>
#include <cstdint>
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

namespace ombrel::graph::languages::cypher::executor {
namespace {

using core::pattern_matching::EdgePattern;
using core::pattern_matching::NodePattern;
using core::pattern_matching::PatternElement;
using datatypes::Value;
using match_execution::PartialRow;

constexpr std::string_view kRowsLabel = "OPTIONAL MATCH";
// Names the raw matches to the budget, before filtering, where the label above names the rows that
// are kept.
constexpr std::string_view kExpansionLabel = "OPTIONAL MATCH expansion";

// Calls `visit(name, is_node)` for every named element of the clause, in pattern and element order.
template <class Visit>
void for_each_element_variable(const ast::MatchClause& clause, Visit visit) {
  // A name used twice, as in `(a)-->(a)`, is visited twice, so `visit` must cope with repeats.
  for (const ast::Pattern& pattern : clause.patterns) {
    for (const PatternElement& element : pattern.elements) {
      if (const auto* node = std::get_if<NodePattern>(&element)) {
        if (node->variable) visit(*node->variable, true);
      } else if (const auto& edge = std::get<EdgePattern>(element); edge.variable) {
        visit(*edge.variable, false);
      }
    }
  }
}

// Compacts `rows` in place and keeps their order: for True, Null, True the third row moves to slot
// 1 and the size becomes 2. After an error the rows are left partly moved, so callers must give
// them up.
Outcome<void> keep_true_rows(const CypherExecutor& executor, const ast::Predicate* where, auto& rows, auto row_of) {
  if (where == nullptr) return {};
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto stop = executor.check_interrupt_periodic(i); !stop) return stop;
    auto truth = executor.evaluate_predicate_tristate(*where, row_of(rows[i]));
    if (!truth) return std::unexpected(std::move(truth.error()));
    // Null is dropped just like False; only True keeps a row.
    if (*truth != datatypes::Truth::True) continue;
    // Skips moving a row onto itself, which happens until the first row is dropped.
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
  return {};
}

// Executes one clause. The WHERE is folded once in the constructor and applied only after all
// patterns are matched and paths are named, so a row whose matches all fail it is null-filled like
// one without matches. The executor and the clause are held by reference and must outlive the run.
class OptionalMatchRun {
 public:
  OptionalMatchRun(const CypherExecutor& executor, const ast::MatchClause& clause)
      : executor_(executor), clause_(clause), unique_(match_execution::tracks_unique_edges(clause)) {
    if (clause.where_clause) where_ = executor.fold_constants_pred(clause.where_clause->predicate);
  }

  // Matches the clause from an empty set and, when nothing passes the WHERE, returns a single row
  // with Null for each named node and relationship, so a successful result is never empty.
  Outcome<ResultSet> over_no_rows(ResultSet input) const {
    auto matched = executor_.execute_match(clause_, ResultSet{}, nullptr);
    if (!matched) return matched;
    auto filtered = keep_true_rows(executor_, where(), matched->rows, [](ResultRow& row) -> ResultRow& { return row; });
    if (!filtered) return std::unexpected(std::move(filtered.error()));
    if (!matched->rows.empty()) return matched;
    ResultRow nulls;
    for_each_element_variable(clause_, [&](const std::string& name, bool) { nulls.projected.insert(name, Value()); });
    ResultSet out{{}, std::move(input.columns), std::nullopt};
    out.rows.push_back(std::move(nulls));
    return out;
  }

  // Handles the incoming rows one at a time and in order, each giving at least one output row. The
  // patterns multiply: two partial rows with three matches each in the next pattern become six. If
  // any pattern finds nothing, what earlier ones bound is discarded too, and the row is
  // null-filled as a whole.
  Outcome<ResultSet> over_rows(ResultSet input) const {
    std::vector<ResultRow> out;
    for (ResultRow& incoming : input.rows) {
      std::vector<PartialRow> partials;
      // The incoming row is copied, not moved, because null_filled may still need it untouched.
      if (!matches_nothing(incoming)) partials.push_back({incoming, {}});
      for (std::size_t p = 0; p < clause_.patterns.size() && !partials.empty(); ++p) {
        auto next = extend(partials, p, out.size());
        if (!next) return std::unexpected(std::move(next.error()));
        partials = std::move(*next);
      }
      // Paths are named before the WHERE runs so that it can read them.
      auto named = name_paths(partials);
      if (!named) return std::unexpected(std::move(named.error()));
      auto filtered = keep_true_rows(executor_, where(), partials, [](PartialRow& p) -> ResultRow& { return p.row; });
      if (!filtered) return std::unexpected(std::move(filtered.error()));
      if (partials.empty()) {
        // Only the null-filled row is reserved here; matched rows were reserved one by one in
        // extend.
        if (auto room = executor_.budget->reserve_rows(out.size(), 1, kRowsLabel); !room) {
          return std::unexpected(std::move(room.error()));
        }
        out.push_back(null_filled(std::move(incoming)));
      }
      for (PartialRow& partial : partials) out.push_back(std::move(partial.row));
    }
    return ResultSet{std::move(out), std::move(input.columns), std::nullopt};
  }

 private:
  const ast::Predicate* where() const { return where_ ? &*where_ : nullptr; }

  // A row no pattern of the clause can match is null-filled after one check, whichever
  // pattern holds the variable.
  bool matches_nothing(const ResultRow& row) const {
    return std::ranges::any_of(clause_.patterns, [&](const ast::Pattern& pattern) {
      return match_execution::binds_node_variable_to_other_value(pattern.elements, row);
    });
  }

  // Joins each partial row with its matches for pattern `p`. `output_rows` is the number of rows
  // already finished for earlier incoming rows.
  Outcome<std::vector<PartialRow>> extend(const std::vector<PartialRow>& partials, std::size_t p,
                                          std::size_t output_rows) const {
    std::vector<PartialRow> next;
    const bool keep_path = match_execution::keeps_fixed_path(clause_, p);
    for (const PartialRow& partial : partials) {
      if (auto stop = executor_.check_interrupt_periodic(steps_++); !stop) return std::unexpected(stop.error());
      auto matches = match_execution::row_matches(
          executor_, clause_, partial.row,
          {.elements = clause_.patterns[p].elements,
           .limit = match_clause::budget_capped_limit(executor_, std::nullopt),
           .ceiling_label = kExpansionLabel});
      if (!matches) return std::unexpected(std::move(matches.error()));
      // Counts the matches before filtering, so those that are then rejected are charged as work
      // as well.
      if (auto over = executor_.budget->check_work(matches->size(), kExpansionLabel); !over) {
        return std::unexpected(std::move(over.error()));
      }
      // The relationships used so far go in with `partial.used` and come back in `kept.used`,
      // which carries them to the next pattern's filter.
      for (auto& kept : match_clause::filter_matches(*matches, partial.row, unique_, &partial.used)) {
        if (auto stop = executor_.check_interrupt_periodic(steps_++); !stop) return std::unexpected(stop.error());
        // With 100 finished rows and 5 made here, this asks for one more on top of 105, before the
        // row is copied.
        if (auto room = executor_.budget->reserve_rows(output_rows + next.size(), 1, kRowsLabel); !room) {
          return std::unexpected(std::move(room.error()));
        }
        ResultRow row = partial.row;
        match_clause::merge_match_into_row(row, *kept.match, executor_.graph);
        // Must happen while the match is at hand, since name_paths later receives only the rows.
        if (keep_path) match_execution::keep_fixed_path(row, *kept.match, p);
        next.push_back({std::move(row), std::move(kept.used)});
      }
    }
    return next;
  }

  // assign_paths works on plain rows, so they are moved out of the partials and back by index,
  // which needs it to keep their number and order. They are moved back even when it fails, before
  // the error is returned.
  Outcome<void> name_paths(std::vector<PartialRow>& partials) const {
    if (clause_.path_assignments.empty() || partials.empty()) return {};
    std::vector<ResultRow> rows;
    rows.reserve(partials.size());
    for (PartialRow& partial : partials) rows.push_back(std::move(partial.row));
    auto assigned = match_execution::assign_paths(executor_, clause_, rows);
    for (std::size_t i = 0; i < rows.size(); ++i) partials[i].row = std::move(rows[i]);
    return assigned;
  }

  // Nulls for the clause's variables, but for those the row holds as a node or relationship: as a
  // binding, or as a value such as the node of `WITH x AS a`.
  ResultRow null_filled(ResultRow row) const {
    // For a row that binds `a` and the pattern `(a)-[r]->(b)`, `a` is left alone while `r` and `b`
    // get Null.
    for_each_element_variable(clause_, [&](const std::string& name, bool is_node) {
      if (!holds_element(row, name, is_node)) row.projected.insert(name, Value());
    });
    return row;
  }

  // The kind must fit the element: an integer projected under a node's name does not count as
  // held, nor does a relationship.
  static bool holds_element(const ResultRow& row, const std::string& name, bool is_node) {
    if (is_node ? row.nodes.get(name) != nullptr : row.relationships.get(name) != nullptr) return true;
    const Value* held = row.projected.get(name);
    if (held == nullptr) return false;
    return is_node ? held->is(datatypes::Kind::Node) || held->is(datatypes::Kind::NodeRef)
                   : held->is(datatypes::Kind::Relationship);
  }

  const CypherExecutor& executor_;
  const ast::MatchClause& clause_;
  const bool unique_;
  std::optional<ast::Predicate> where_;
  // One row's expansion across several patterns can make billions of rows before the budget
  // refuses them, so an interrupt is checked among them, counted over the whole run.
  mutable std::uint64_t steps_ = 0;
};

}  // namespace

// The choice rests on the whole input being empty; a single incoming row without matches is dealt
// with inside over_rows.
Outcome<ResultSet> CypherExecutor::execute_optional_match(const ast::MatchClause& clause, ResultSet input) const {
  const OptionalMatchRun run(*this, clause);
  return input.rows.empty() ? run.over_no_rows(std::move(input)) : run.over_rows(std::move(input));
}

}  // namespace ombrel::graph::languages::cypher::executor
