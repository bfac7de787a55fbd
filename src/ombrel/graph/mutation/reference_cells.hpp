#pragma once
#include <cstddef>
#include <optional>
#include <vector>

#include "ombrel/datatypes/data_frame.hpp"

namespace ombrel::graph::storage::backend {
class GraphBackend;
}  // namespace ombrel::graph::storage::backend

namespace ombrel::graph::mutation {

// Replaces the node references inside the list and map cells of every column but the id
// column by the referenced nodes' titles, read from `storage`. Scalar cells hold none.
void resolve_reference_cells(const storage::backend::GraphBackend& storage, datatypes::DataFrame& table,
                             std::size_t id_column);

// The titles of a load whose title is its id: the id cells with their node references
// resolved, Null for an absent cell. None when the id column cannot hold a reference (its
// cells are then the titles as they stand).
std::optional<std::vector<datatypes::Value>> resolved_id_titles(const storage::backend::GraphBackend& storage,
                                                                const datatypes::DataFrame& table,
                                                                std::size_t id_column, std::size_t rows);

}  // namespace ombrel::graph::mutation
