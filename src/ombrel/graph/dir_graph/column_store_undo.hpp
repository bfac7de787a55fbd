#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ombrel/graph/dir_graph/type_schema.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage::backend {
class GraphBackend;
}  // namespace ombrel::graph::storage::backend

namespace ombrel::graph::dir_graph {

// Records, once per node type per statement, how to take back every row a statement pushes
// into the type's column store: a rollback removes the store when `was_absent` (the type had
// none before the statement), else cuts it back to its present rows, columns and schema.
// Nothing happens without an open undo journal (disk storage never has one) or when the type
// was captured already. Call it before a missing store is made (was_absent), else once the
// store is ready for the statement's first push.
void capture_column_store_append(storage::backend::GraphBackend& backend, storage::InternedKey node_type,
                                 bool was_absent);
// The same record without the once-per-statement check, from a store's row count, column
// count and schema (the bulk writer's stores are outside the storage while it appends).
void append_column_store_pre_image(storage::backend::GraphBackend& backend, storage::InternedKey node_type,
                                   bool was_absent, std::uint32_t row_count, std::size_t column_count,
                                   std::shared_ptr<const TypeSchema> schema);

}  // namespace ombrel::graph::dir_graph
