#pragma once
#include <vector>

#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::executor::write {

// Binds on every row the nodes, relationships and paths that reached it as projected values
// (through WITH, UNWIND, a list element or a FOREACH element) exactly as a MATCH binds them, so
// the write clauses find them by name. The projected entity replaces an older binding of the
// same name in its list; the projected value itself stays.
void bind_projected_entities(std::vector<ResultRow>& rows);

}  // namespace ombrel::graph::languages::cypher::executor::write
