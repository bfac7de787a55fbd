#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct YieldItem;
}  // namespace ombrel::graph::languages::cypher::ast

// The fourteen catalogue procedures (db.labels to apoc.meta.relTypeProperties): listings of
// what the graph keeps, graph totals, property statistics, the schema graph and the typed
// schema. They only read the graph, on the query's thread.
namespace ombrel::graph::languages::cypher::executor {

class CypherExecutor;

// The rows of the catalogue procedure `name` (lower-cased, without "ombrel."), each binding,
// in item order, every YIELD item whose column the procedure produces under its output name
// (the caller has checked the items against the registry). Only db.property_stats and
// db.property_uniqueness fail: a missing parameter, the deadline or the cancel flag. Any other
// name is a routing fault, answered with an internal error text.
[[nodiscard]] std::expected<std::vector<ResultRow>, std::string> execute_schema_procedure(
    const CypherExecutor& executor, std::string_view name, const CallParams& params,
    std::span<const ast::YieldItem> yield_items);

// Which types the typed schema describes, and under whose column set.
enum class SchemaEntity { Node, Relationship };
enum class SchemaDialect { Plain, Apoc };

// One row per (type, property) of the typed schema, and for relationships in the APOC dialect
// per (source type, target type) pair as well; a type without reportable properties gets one
// row without property. Never fails.
std::vector<ResultRow> schema_type_properties_rows(const CypherExecutor& executor, SchemaEntity entity,
                                                   SchemaDialect dialect, std::span<const ast::YieldItem> yield_items);

}  // namespace ombrel::graph::languages::cypher::executor
