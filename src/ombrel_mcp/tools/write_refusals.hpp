#pragma once
// The words of a refused write-back of the served graph, shared by the save tools.
#include <string>
#include <string_view>

#include "ombrel/graph/io/write_ownership.hpp"

namespace ombrel_mcp::tools {

// The message of `tool` ("save_graph" or "save_graph_as") for `refusal`: the file changed on
// disk, the writer lease held by a named process, a disk graph directory locked by another
// engine, or another I/O error; `unsaved` says whether unsaved changes are still in memory.
std::string refused_save(std::string_view tool, const ombrel::graph::io::WriteRefusal& refusal, bool unsaved);

}  // namespace ombrel_mcp::tools
