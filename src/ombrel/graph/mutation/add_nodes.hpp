#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/datatypes/data_frame.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::storage::backend {
class GraphBackend;
}  // namespace ombrel::graph::storage::backend

namespace ombrel::graph::mutation {

// Takes the writer lease and working segment of `storage` when it is a disk graph; "disk
// mutation lease failed: {error}" when that fails. Other storages need nothing.
[[nodiscard]] std::expected<void, std::string> prepare_disk_mutation(storage::backend::GraphBackend& storage);

// What a bulk node load did. `errors` carries notes (type mismatches, skipped rows), not failures.
struct NodeOperationReport {
  std::string operation = "add_nodes";
  datatypes::Timestamp timestamp;  // UTC, when the report was made
  std::size_t nodes_created = 0;
  std::size_t nodes_updated = 0;
  std::size_t nodes_skipped = 0;
  double processing_time_ms = 0;
  std::vector<std::string> errors;
};

// Loads the table's rows as nodes of `node_type`, keyed by the `unique_id_field` column: a
// row whose id names a node of the type updates it under `conflict_handling` ("update" when
// absent, or "replace", "skip", "preserve", "sum"), any other row creates a node; rows without
// an id are skipped. The other columns but the title column (the id column when none is named)
// become properties. Checks every row before writing; fails with a text.
[[nodiscard]] std::expected<NodeOperationReport, std::string> add_nodes(
    dir_graph::DirGraph& graph, datatypes::DataFrame table, std::string_view node_type,
    std::string_view unique_id_field, std::optional<std::string_view> node_title_field,
    std::optional<std::string_view> conflict_handling);

}  // namespace ombrel::graph::mutation
