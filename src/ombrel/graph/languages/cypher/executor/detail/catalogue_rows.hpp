#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::languages::cypher::ast {
struct YieldItem;
}  // namespace ombrel::graph::languages::cypher::ast

// The rows of the schema listings that the SHOW commands and the catalogue procedures share:
// rows holding projected values only, one binding per item under its output name.
namespace ombrel::graph::languages::cypher::executor::detail {

// The value a record gives for `column`; none for a column it does not produce.
using ColumnValue = std::function<std::optional<datatypes::Value>(std::string_view column)>;

// The alias of `item`, else its column name; borrowed from the item.
std::string_view output_name(const ast::YieldItem& item);
// The output names of `items`, in item order.
std::vector<std::string> output_names(std::span<const ast::YieldItem> items);
// One unaliased item per column, in order.
std::vector<ast::YieldItem> items_of_columns(std::span<const std::string_view> columns);

// A row binding, item by item, the output name to value_of(column); an item whose column gives
// none is skipped, and a name bound twice keeps its first place and the later value.
ResultRow row_of_items(std::span<const ast::YieldItem> items, const ColumnValue& value_of);

// A List of the texts as Strings, in order.
datatypes::Value string_list(std::span<const std::string> texts);

// One row per index of collect_indexes_structured, in its order, over the columns of
// db.indexes.
std::vector<ResultRow> index_rows(const dir_graph::DirGraph& graph, std::span<const ast::YieldItem> items);
// One row per constraint of collect_constraints_structured, in its order, over the columns of
// db.constraints.
std::vector<ResultRow> constraint_rows(const dir_graph::DirGraph& graph, std::span<const ast::YieldItem> items);

}  // namespace ombrel::graph::languages::cypher::executor::detail
