#pragma once
#include "ombrel/graph/dir_graph/caches.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct CypherQuery;
}  // namespace ombrel::graph::languages::cypher::ast

namespace ombrel::graph::languages::cypher::executor::write {

// What the committed statement `query` may have changed among the statistics that outlive it:
// nothing when its writing clauses are CREATE, MERGE, SET, REMOVE and DELETE, whose node writes
// keep the distinct-value counts up as they go; everything for any other writing clause
// (FOREACH, subqueries, unions, procedures, schema commands). Never fails.
dir_graph::WriteReach statement_write_reach(const ast::CypherQuery& query);

}  // namespace ombrel::graph::languages::cypher::executor::write
