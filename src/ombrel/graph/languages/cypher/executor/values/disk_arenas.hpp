#pragma once
#include <expected>
#include <string>

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor {

// On a disk graph (under any recording layers), writes the records a write materialised back
// and frees them, failing with the message of the first write-back refused; nothing to do on
// the other storages.
[[nodiscard]] std::expected<void, std::string> clear_disk_arenas(dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::languages::cypher::executor
