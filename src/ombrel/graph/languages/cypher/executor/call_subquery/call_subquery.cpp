// CALL { }: the entry checks and the correlated form, whose body runs once per outer row from a
// seed row of the imported names and whose rows join that outer row alone.
#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/call_subquery/subquery_join.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/planner/node_anchor.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace call_subquery {

void inherit_run_state(CypherExecutor& nested, const CypherExecutor& outer) {
  nested.cancel = outer.cancel;
  nested.lazy_results = outer.lazy_results;
  nested.parallel = outer.parallel;
}

bool binds_name(const ResultRow& row, std::string_view name) {
  return row.nodes.get(name) != nullptr || row.relationships.get(name) != nullptr ||
         row.paths.get(name) != nullptr || row.projected.get(name) != nullptr;
}

std::string collision_message(std::string_view column, std::string_view reason) {
  return fmt::format(
      "CALL {{ }} subquery returns a column `{}` that already exists in the outer scope; rename the subquery's "
      "RETURN alias ({})",
      column, reason);
}

std::vector<std::string> joined_columns(std::vector<std::string> outer, std::span<const std::string> inner) {
  for (const std::string& column : inner) {
    if (std::find(outer.begin(), outer.end(), column) == outer.end()) outer.push_back(column);
  }
  return outer;
}

}  // namespace call_subquery

namespace {

using datatypes::Value;

constexpr std::string_view kCorrelatedJoinLabel = "correlated CALL subquery join";

std::string missing_import_message(std::string_view name) {
  return fmt::format(
      "CALL {{ }} subquery imports variable `{0}` via its leading WITH, but `{0}` is not bound in the outer scope at "
      "the CALL; import only variables introduced by an earlier MATCH / WITH / UNWIND",
      name);
}

constexpr std::string_view kCorrelatedCollision =
    "re-returning an imported variable under the same name is a collision in Neo4j";

// One run of a correlated CALL over its outer rows, on one nested executor.
class CorrelatedCall {
 public:
  CorrelatedCall(const CypherExecutor& outer, std::span<const std::string> import, const ast::CypherQuery& body)
      : outer_(outer),
        import_(import),
        body_(body),
        anchors_(planner::import_pattern_anchors(body.clauses, import)),
        no_node_(outer.graph.backend.node_slot_bound()),
        nested_(CypherExecutor::with_params(outer.graph, outer.params, outer.deadline, outer.budget)) {
    call_subquery::inherit_run_state(nested_, outer);
  }

  Outcome<ResultSet> run(ResultSet input) {
    std::vector<ResultRow> out;
    for (ResultRow& row : input.rows) {
      if (auto stop = check_interrupt(outer_.interrupt_context()); !stop) return std::unexpected(stop.error());
      auto inner = run_body(row);
      if (!inner) return std::unexpected(std::move(inner.error()));
      if (!columns_) {
        if (auto clash = capture_columns(row, inner->columns); !clash) return std::unexpected(clash.error());
      }
      auto joined = join(std::move(row), std::move(inner->rows), out);
      if (!joined) return std::unexpected(std::move(joined.error()));
    }
    outer_.absorb_warnings(nested_);
    std::vector<std::string> columns = call_subquery::joined_columns(std::move(input.columns), *columns_);
    return ResultSet{.rows = std::move(out), .columns = std::move(columns), .lazy_return = std::nullopt};
  }

 private:
  Outcome<CypherResult> run_body(const ResultRow& row) const {
    ResultSet start;
    start.rows.push_back(seed_row(row));
    auto set = nested_.execute_clauses_profiled(body_, std::move(start), nullptr);
    if (!set) return std::unexpected(std::move(set.error()));
    return nested_.finalize_result(std::move(*set));
  }

  // The imported names as the outer row binds them. A name that is Null or unbound there and
  // anchors a pattern is bound to no node, so that its patterns match nothing, and to Null as
  // a value, so that reading it gives Null.
  ResultRow seed_row(const ResultRow& row) const {
    ResultRow seed;
    for (const std::string& name : import_) {
      if (const std::uint32_t* node = row.nodes.get(name)) {
        seed.nodes.insert(name, *node);
      } else if (const EdgeBinding* rel = row.relationships.get(name)) {
        seed.relationships.insert(name, *rel);
      } else if (const PathBinding* path = row.paths.get(name)) {
        seed.paths.insert(name, *path);
      } else if (const Value* value = row.projected.get(name); value != nullptr && !value->is_null()) {
        seed.projected.insert(name, *value);
      } else {
        if (std::find(anchors_.begin(), anchors_.end(), name) != anchors_.end()) seed.nodes.insert(name, no_node_);
        seed.projected.insert(name, Value::null());
      }
    }
    return seed;
  }

  Outcome<void> capture_columns(const ResultRow& first, std::vector<std::string>& columns) {
    for (const std::string& column : columns) {
      if (call_subquery::binds_name(first, column)) {
        return std::unexpected(call_subquery::collision_message(column, kCorrelatedCollision));
      }
    }
    columns_ = std::move(columns);
    return {};
  }

  // Appends one copy of `row` per inner row, each extended by that inner row's values; the
  // last one is `row` itself. No inner row drops it.
  Outcome<void> join(ResultRow row, std::vector<std::vector<Value>> inner, std::vector<ResultRow>& out) const {
    const std::size_t k = inner.size();
    if (k == 0) return {};
    if (auto room = outer_.budget->reserve_rows(out.size(), k, kCorrelatedJoinLabel); !room) {
      return std::unexpected(std::move(room.error()));
    }
    for (std::size_t i = 0; i + 1 < k; ++i) {
      if (auto stop = outer_.check_interrupt_periodic(i); !stop) return stop;
      ResultRow copy = row;
      splice_subquery_columns(copy, inner[i], *columns_);
      out.push_back(std::move(copy));
    }
    splice_subquery_columns(row, inner.back(), *columns_);
    out.push_back(std::move(row));
    return {};
  }

  const CypherExecutor& outer_;
  std::span<const std::string> import_;
  const ast::CypherQuery& body_;
  const std::vector<std::string> anchors_;
  const std::uint32_t no_node_;  // one past the highest node slot: never a node
  CypherExecutor nested_;
  std::optional<std::vector<std::string>> columns_;  // captured from the first outer row
};

}  // namespace

Outcome<ResultSet> CypherExecutor::execute_call_subquery(std::span<const std::string> import,
                                                         const ast::CypherQuery& body, ResultSet input,
                                                         const planner::NameSet& scope, bool starts_query) const {
  if (auto stop = check_interrupt(interrupt_context()); !stop) return std::unexpected(stop.error());
  if (import.empty()) return call_subquery::execute_uncorrelated_call_subquery(*this, body, std::move(input), starts_query);
  for (const std::string& name : import) {
    if (!scope.contains(name)) return std::unexpected(missing_import_message(name));
  }
  if (input.rows.empty()) return ResultSet{.rows = {}, .columns = std::move(input.columns), .lazy_return = std::nullopt};
  return CorrelatedCall(*this, import, body).run(std::move(input));
}

}  // namespace ombrel::graph::languages::cypher::executor
