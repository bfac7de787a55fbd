// The last set of a run as a result: unprojected sets show their bound names, a lazy set keeps
// its rows for the reader, and projected sets give their values, in parallel from 4096 rows.
#include <algorithm>
#include <utility>

#include "ombrel/graph/core/parallel/query_pool.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/detail/row_conversion.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;

constexpr std::size_t kParallelRows = 4096;

// The names the first row binds as nodes, relationships and projected values (paths give no
// column), in byte order; a name bound twice is listed twice.
std::vector<std::string> bound_names(const ResultRow& row) {
  std::vector<std::string> names;
  for (const auto& entry : row.nodes.entries) names.push_back(entry.first);
  for (const auto& entry : row.relationships.entries) names.push_back(entry.first);
  for (const auto& entry : row.projected.entries) names.push_back(entry.first);
  std::stable_sort(names.begin(), names.end());
  return names;
}

// The title of the node at `node`, from its record or its type's column store; Null when the
// node no longer exists.
Value node_title(const dir_graph::DirGraph& graph, std::uint32_t node) {
  const auto view = graph.backend.node_view(node);
  if (!view) return Value::null();
  return view->title().into_owned();
}

// A value per name: the projected value, else a bound node's title, else Null.
std::vector<Value> unprojected_values(const dir_graph::DirGraph& graph, const ResultRow& row,
                                      std::span<const std::string> names) {
  std::vector<Value> values;
  values.reserve(names.size());
  for (const std::string& name : names) {
    if (const Value* value = row.projected.get(name)) {
      values.push_back(*value);
    } else if (const std::uint32_t* node = row.nodes.get(name)) {
      values.push_back(node_title(graph, *node));
    } else {
      values.push_back(Value::null());
    }
  }
  return values;
}

CypherResult unprojected_result(const dir_graph::DirGraph& graph, const std::vector<ResultRow>& rows) {
  CypherResult result;
  result.columns = bound_names(rows.front());
  result.rows.reserve(rows.size());
  for (const ResultRow& row : rows) result.rows.push_back(unprojected_values(graph, row, result.columns));
  return result;
}

}  // namespace

Outcome<CypherResult> CypherExecutor::finalize_result(ResultSet set, Conversion conversion) const {
  if (set.columns.empty()) return set.rows.empty() ? CypherResult{} : unprojected_result(graph, set.rows);
  CypherResult result;
  if (set.lazy_return) {
    result.columns = std::move(set.columns);
    result.lazy = LazyResultDescriptor{.rows = std::move(set.rows),
                                       .return_items = std::move(*set.lazy_return),
                                       .graph_id = graph.graph_id,
                                       .graph_version = graph.generation};
    return result;
  }
  if (conversion == Conversion::kSequential || set.rows.size() < kParallelRows) {
    result.rows = detail::convert_rows(std::move(set.rows), set.columns);
  } else {
    auto rows = detail::convert_rows_in_parallel(std::move(set.rows), set.columns, interrupt_context(),
                                                 core::parallel::pool());
    if (!rows) return std::unexpected(std::move(rows.error()));
    result.rows = std::move(*rows);
  }
  result.columns = std::move(set.columns);
  return result;
}

}  // namespace ombrel::graph::languages::cypher::executor
