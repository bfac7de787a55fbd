#pragma once
// The read_code_source tool: the source lines of a code-graph entity, found by its qualified
// name in the active graph and read from the source roots.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "ombrel_mcp/tools/raw_arguments.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace vireo::server::server {
class McpServer;
}

namespace ombrel_mcp::tools {

// Where a code entity's source lies: the file path as the graph holds it and its lines.
struct CodeLocation {
  std::string file_path;
  std::uint64_t start_line = 1;
  std::uint64_t end_line = 1;
};

// The location of the node `qualified_name` names among the candidate types (Function,
// Struct, Class, Mixin, Enum, Trait, Protocol, Interface, Module, Constant, or `node_type`
// alone): an exact id first, then a unique "::" suffix of an id, then an equal `name` or
// title. Fails with the no-match, ambiguous or no-file_path message, unprefixed. Opens one
// query scope of the storage; the caller keeps the graph from being written meanwhile.
[[nodiscard]] std::expected<CodeLocation, std::string> locate_code_entity(
    const ombrel::graph::dir_graph::DirGraph& graph, std::string_view qualified_name,
    const std::optional<std::string>& node_type);

// The answer to one call: the header line "// {name} ({file}:{start}-{end})" and what
// read_source gives for the slice, or a message beginning "read_code_source: ". The slot's
// read lock is held only while the name is resolved; the file is read after it is released.
std::string handle_read_code_source(const GraphState& state, const SourceRoots& roots,
                                    const std::optional<common::json::Value>& arguments);

// Adds read_code_source with its hand-written input schema; the handler keeps its own clone of
// `state` and `roots`. Its answers are never flagged as errors and carry no result footer.
void register_read_code_source(vireo::server::server::McpServer& server, const GraphState& state, SourceRoots roots);

}  // namespace ombrel_mcp::tools
