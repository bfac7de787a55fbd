#pragma once
// Turns the journal of a committed write statement into change-capture events.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/cdc/cdc_log.hpp"
#include "ombrel/graph/storage/recording/recording_graph.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}
namespace ombrel::graph::storage {
class StringInterner;
namespace backend {
class GraphBackend;
}
}  // namespace ombrel::graph::storage

namespace ombrel::graph::cdc {

// Takes the journal out of a recording storage and, when the graph has a log, appends one event
// per changed element. Gives the taken journal records; none for other storages.
std::vector<storage::recording::RawOp> drain_at_commit(dir_graph::DirGraph& graph);

// The node's type name and id; none when the node does not exist.
std::optional<std::pair<std::string, Value>> logical_node(const storage::backend::GraphBackend& storage,
                                                          std::uint32_t node, const storage::StringInterner& interner);

}  // namespace ombrel::graph::cdc
