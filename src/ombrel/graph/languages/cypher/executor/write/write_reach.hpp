#pragma once
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct CypherQuery;
}  // namespace ombrel::graph::languages::cypher::ast

namespace ombrel::graph::languages::cypher::executor::write {

// What the committed statement `query`, which changed `stats`, may have changed among the
// nodes' properties: the labels of the nodes its CREATE and MERGE patterns made, the
// properties its SET and REMOVE items name (with the provenance stamps a SET may add), nothing
// for relationships; everything for a node deleted, a label or property map written, a
// dynamic or missing label on a new node, and any other writing clause. Never fails.
dir_graph::WriteReach statement_write_reach(const ast::CypherQuery& query, const MutationStats& stats);

}  // namespace ombrel::graph::languages::cypher::executor::write
