/*
 * Dispatches one updating clause to its executor and leaves the rows as the next clause should see
 * them. CREATE and MERGE consume the rows and hand back new ones, while the other forms work on
 * the rows in place. The result has two layers: an empty optional says the clause is not an
 * update, and a filled one holds the success or error of the run.
 */
#include "ombrel/graph/languages/cypher/executor/write/update_clause.hpp"

#include <utility>
#include <variant>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/write/create.hpp"
#include "ombrel/graph/languages/cypher/executor/write/delete.hpp"
#include "ombrel/graph/languages/cypher/executor/write/detail/clause_forms.hpp"
#include "ombrel/graph/languages/cypher/executor/write/foreach.hpp"
#include "ombrel/graph/languages/cypher/executor/write/live_binding.hpp"
#include "ombrel/graph/languages/cypher/executor/write/merge.hpp"
#include "ombrel/graph/languages/cypher/executor/write/projected_bindings.hpp"
#include "ombrel/graph/languages/cypher/executor/write/remove.hpp"
#include "ombrel/graph/languages/cypher/executor/write/set_clause.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using Check = std::expected<void, std::string>;

// CREATE and MERGE bind new variables, so their rows replace the clause's input.
Check replaced_by(std::expected<ResultSet, std::string> next, ResultSet& rows) {
  if (!next) return std::unexpected(std::move(next.error()));
  // Reached only on success; after an error rows stays as the caller's std::move left it, so its
  // contents must not be relied on.
  rows = std::move(*next);
  return {};
}

}  // namespace

std::optional<Check> run_update_clause(const UpdateRun& run, const ast::Clause& clause, ResultSet& rows) {
  if (!detail::holds_any<ast::CreateClause, ast::MergeClause, ast::SetClause, ast::DeleteClause, ast::RemoveClause,
                         ast::Foreach>(clause)) {
    return std::nullopt;
  }
  // Runs after the check above, so a clause that is not an update leaves the rows untouched, and
  // before every executor, so each gets the rows already bound.
  bind_projected_entities(rows.rows);
  if (const auto* create = std::get_if<ast::CreateClause>(&clause.form)) {
    auto created = execute_create(run.graph, create->patterns, std::move(rows), run.params, run.stats, run.interrupt,
                                  run.budget);
    return replaced_by(std::move(created), rows);
  }
  if (const auto* merge = std::get_if<ast::MergeClause>(&clause.form)) {
    auto merged =
        execute_merge(run.graph, *merge, std::move(rows), run.params, run.stats, run.interrupt, run.budget);
    return replaced_by(std::move(merged), rows);
  }
  if (const auto* set = std::get_if<ast::SetClause>(&clause.form)) {
    return execute_set(run.graph, set->items, rows.rows, run.params, run.stats, run.interrupt, run.budget);
  }
  if (const auto* deletion = std::get_if<ast::DeleteClause>(&clause.form)) {
    auto deleted = execute_delete(run.graph, *deletion, rows.rows, run.stats, run.interrupt);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    // Needs the outcome of the finished deletion, so it comes last and is skipped when the
    // deletion fails.
    unbind_deleted(run.graph, *deleted, rows.rows);
    // Check{} is spelled out because a bare {} would make an empty optional, which tells the
    // caller that no update clause was run.
    return Check{};
  }
  if (const auto* foreach = std::get_if<ast::Foreach>(&clause.form)) {
    return execute_foreach(run.graph, *foreach, rows, run.params, run.stats, run.interrupt, run.budget);
  }
  // RemoveClause is the one listed form left. A form added to the list above without its own
  // branch would make this std::get throw.
  const auto& removal = std::get<ast::RemoveClause>(clause.form);
  return execute_remove(run.graph, removal.items, rows.rows, run.stats, run.interrupt);
}

}  // namespace ombrel::graph::languages::cypher::executor::write
