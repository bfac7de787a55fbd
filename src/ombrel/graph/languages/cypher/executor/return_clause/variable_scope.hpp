#pragma once
#include <span>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct ReturnItem;
}  // namespace ombrel::graph::languages::cypher::ast

// Where a projection ends the scope of the variables it does not pass on.
namespace ombrel::graph::languages::cypher::executor::return_clause {

// Whether some item is *.
bool holds_star(std::span<const ast::ReturnItem> items);

// Drops from every projected row the node, relationship and path bindings that none of `items`
// passes on under its own name (WITH a keeps a; WITH a.x AS a and WITH a AS b do not), so a
// later clause neither reads nor anchors on them and a column shadows the binding of its name.
// Items holding * keep every binding.
void end_unprojected_scope(std::span<const ast::ReturnItem> items, std::vector<ResultRow>& rows);

}  // namespace ombrel::graph::languages::cypher::executor::return_clause
