#pragma once
#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "ombrel/graph/languages/cypher/ast/schema_command.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

// The schema commands: on the read path the five SHOW commands; in writing statements CREATE /
// DROP INDEX and CREATE / DROP CONSTRAINT.
namespace ombrel::graph::languages::cypher::executor {

struct InterruptContext;

// The columns SHOW PROCEDURES may yield; without YIELD it shows the first four.
inline constexpr std::array<std::string_view, 5> SHOW_PROCEDURES_COLUMNS = {"name", "description", "mode",
                                                                            "worksOnSystem", "signature"};
// The columns SHOW FUNCTIONS may yield; without YIELD it shows the first three.
inline constexpr std::array<std::string_view, 5> SHOW_FUNCTIONS_COLUMNS = {"name", "category", "description",
                                                                           "signature", "aliases"};

// Whether `command` only reads: SHOW ONTOLOGY, INDEXES, PROCEDURES, FUNCTIONS or CONSTRAINTS.
bool is_schema_read(const ast::SchemaCommand& command);

// The listing a SHOW command asks for, its rows holding projected values only. Fails with
// "SHOW PROCEDURES does not yield '{}'. Available: {}" (or SHOW FUNCTIONS) for the first YIELD
// item outside the command's columns, and with an internal error for any command that is not
// is_schema_read. Only reads the graph.
[[nodiscard]] std::expected<ResultSet, std::string> execute_schema_read(const dir_graph::DirGraph& graph,
                                                                      const ast::SchemaCommand& command);

// Runs a schema command that writes and gives its counters (only the index and constraint ones
// move; all 0 when IF [NOT] EXISTS makes it a no-op), or the first refusal's text. A SHOW
// command fails with the internal text. `interrupt` bounds the relationship constraint scans.
[[nodiscard]] std::expected<MutationStats, std::string> dispatch_schema_mutation(
    dir_graph::DirGraph& graph, const ast::SchemaCommand& command, const InterruptContext& interrupt);

}  // namespace ombrel::graph::languages::cypher::executor
