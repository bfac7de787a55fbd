#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/ast/write_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::write {

// Runs a DELETE or DETACH DELETE over `rows`: gathers each node and relationship the clause's
// variables bind in any row (once each; a Null, an unbound name and a path are ignored),
// checks each against the write scope, refuses for a plain DELETE a node that would keep a
// relationship the clause does not delete, then removes the relationships and the nodes and
// counts them in `stats`. Every refusal comes before the first removal. The rows stay as they
// are; the answer is the id value each removed node held (nodes without one are left out), so
// that id() of a deleted node still gives it.
class DeletedNodeIds {
 public:
  DeletedNodeIds() = default;
  // The (node index, id value) pairs of the removed nodes, in any order.
  explicit DeletedNodeIds(std::vector<std::pair<std::uint32_t, datatypes::Value>> ids);
  // The id value node `node` held; nullptr when it held none or was not removed.
  const datatypes::Value* find(std::uint32_t node) const;

 private:
  std::vector<std::pair<std::uint32_t, datatypes::Value>> ids_;  // by node index
};
[[nodiscard]] std::expected<DeletedNodeIds, std::string> execute_delete(dir_graph::DirGraph& graph,
                                                                        const ast::DeleteClause& clause,
                                                                        std::span<const ResultRow> rows,
                                                                        MutationStats& stats,
                                                                        const InterruptContext& interrupt);

}  // namespace ombrel::graph::languages::cypher::executor::write
