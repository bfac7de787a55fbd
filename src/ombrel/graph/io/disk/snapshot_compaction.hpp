#pragma once
// The compactions a disk snapshot runs on the live graph before writing it.
#include <expected>
#include <filesystem>
#include <string>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::io::disk {

// Renumbers the edges densely when overflow edges exist, then rebuilds the column stores that
// hold dead rows; a snapshot that appends a segment to the graph's own data skips both.
[[nodiscard]] std::expected<void, std::string> compact_for_snapshot(dir_graph::DirGraph& graph,
                                                                    const std::filesystem::path& dir);

}  // namespace ombrel::graph::io::disk
