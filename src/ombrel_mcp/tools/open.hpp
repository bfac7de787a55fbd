#pragma once
// Turning a path into the served graph: opening a graph file or disk graph directory, or
// creating an empty graph where nothing exists yet.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "ombrel/graph/storage/storage_mode.hpp"
#include "ombrel_mcp/tools/seam.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {

// Opens the graph at `path`, or creates an empty one in `storage` mode when nothing is there,
// converts an opened graph to `storage` when given, binds the server's embedder and ontology
// and installs it as the active graph in place of the previous one. Gives true when the graph
// was created. Fails, leaving the active graph as it was and releasing a lease it took, with
// "ombrel writer lease failed: {}" or "ombrel graph open/create failed: {}". Call without
// holding the slot's lock: it takes the read lock to compare paths and the write lock to install.
[[nodiscard]] std::expected<bool, std::string> open_or_create(const GraphState& state,
                                                              const std::filesystem::path& path,
                                                              std::optional<ombrel::graph::storage::StorageMode> storage);

// True when `path` is a directory without a regular file CURRENT (a disk graph directory from
// before published generations); false for anything else, or when `path` cannot be examined.
bool is_legacy_flat_dir(const std::filesystem::path& path);

// Test seam: every open of an existing path runs it right after the load, before the path's
// identity is captured the second time.
PathSeam& open_load_seam();

}  // namespace ombrel_mcp::tools
