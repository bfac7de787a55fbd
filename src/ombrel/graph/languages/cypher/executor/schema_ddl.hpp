#pragma once
#include <expected>
#include <string>

#include "ombrel/graph/languages/cypher/ast/schema_command.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

// The schema commands on the read path: the five SHOW commands.
namespace ombrel::graph::languages::cypher::executor {

// Whether `command` only reads: SHOW ONTOLOGY, INDEXES, PROCEDURES, FUNCTIONS or CONSTRAINTS.
bool is_schema_read(const ast::SchemaCommand& command);

// The listing a SHOW command asks for. Any other command fails: the read path lets only
// is_schema_read commands through.
[[nodiscard]] std::expected<ResultSet, std::string> execute_schema_read(const dir_graph::DirGraph& graph,
                                                                      const ast::SchemaCommand& command);

}  // namespace ombrel::graph::languages::cypher::executor
