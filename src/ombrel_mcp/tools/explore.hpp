#pragma once
// The explore tool: a Markdown report of the code-graph entities matching a topic, their
// neighbourhood and their source; and the test the boot uses to hide the code-graph tools
// on a graph that holds no code.
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.hpp"
#include "ombrel/graph/explore/explore.hpp"
#include "ombrel_mcp/tools/raw_arguments.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace vireo::server::server {
class McpServer;
}

namespace ombrel_mcp::tools {

// Reads a node's `file_path` only inside the source roots: as given (absolute, or against the
// working directory) when its canonical form lies inside a root, else joined to each root;
// links and ".." never lead out. Regular files of at most 64 MiB only; nothing otherwise.
ombrel::graph::explore::SourceLocator confined_source_locator(std::vector<std::string> roots);

// The answer to one call: the report, or the missing-argument or no-active-graph text. The
// graph phases run under the slot's read lock; the source files are read after it is released.
std::string handle_explore(const GraphState& state, const SourceRoots& roots,
                           const std::optional<common::json::Value>& arguments);

// Adds explore with its hand-written input schema; the handler keeps its own clone of `state`
// and `roots`. Its answers are never flagged as errors and carry no result footer.
void register_explore(vireo::server::server::McpServer& server, const GraphState& state, SourceRoots roots);

// True when a graph is active and holds a "Function" or a "Class" node type. Takes the slot's
// read lock.
bool has_code_types(const GraphState& state);

// Disables the routes explore and read_code_source unless has_code_types(state): what a
// read-only single-graph server does once its graph is open. Call before serving.
void disable_code_tools_without_code(vireo::server::server::McpServer& server, const GraphState& state);

}  // namespace ombrel_mcp::tools
