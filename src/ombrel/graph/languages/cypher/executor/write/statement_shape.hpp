#pragma once
#include "ombrel/graph/dir_graph/rollback.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct CypherQuery;
}  // namespace ombrel::graph::languages::cypher::ast

namespace ombrel::graph::languages::cypher::executor::write {

// The shape of the writing statement `query` for its checkpoint: kLoneNode for a single-node
// CREATE (not profiled), kAnyWrite otherwise. Never fails.
dir_graph::rollback::StatementShape statement_shape(const ast::CypherQuery& query);

}  // namespace ombrel::graph::languages::cypher::executor::write
