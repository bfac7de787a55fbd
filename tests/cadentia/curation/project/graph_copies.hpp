/*
 * Rebuilds a graph through the ordinary loading calls in three steps that must keep their order:
 * nodes by type, then edges, then Track vectors. Node numbers differ between source and copy, so
 * edges and vectors are carried over by type and id. The reversed copy changes the insertion
 * order, and the disk copy goes through a save and a load. Assertions inside the copying helpers
 * leave just that helper, so a failed step does not stop the caller.
 */
#pragma once
// Copies of a built graph holding what the projection reads: the same nodes in another order,
// or in a disk-mode graph saved as a directory and opened again.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "projection_fixture.hpp"

namespace cadentia::curation::testing {

using ombrel::datatypes::Kind;
using ombrel::graph::storage::backend::GraphBackend;
using SharedGraph = std::shared_ptr<DirGraph>;

inline std::optional<ColumnType> column_type_of_kind(Kind kind) {
  switch (kind) {
    case Kind::String: return ColumnType::String;
    case Kind::Int64: return ColumnType::Int64;
    case Kind::Float64: return ColumnType::Float64;
    case Kind::Boolean: return ColumnType::Boolean;
    // Kinds without a column type give nothing, and the caller leaves such properties out.
    default: return std::nullopt;
  }
}

// The cells of one column: a value of the column's kind, or nothing.
inline Column column_of(std::string name, ColumnType type, const std::vector<const Value*>& values) {
  // The cell type follows from what the reader returns. A null pointer or a value of another kind
  // becomes an empty cell, so a column holds one type even if the property's kinds vary between
  // nodes.
  const auto cell = [&](auto read) {
    std::vector<std::optional<decltype(read(Value()))>> cells;
    for (const Value* v : values) {
      cells.push_back(v != nullptr && column_type_of_kind(v->kind()) == type ? std::optional(read(*v)) : std::nullopt);
    }
    return ColumnData(std::move(cells));
  };
  switch (type) {
    case ColumnType::String: return {name, type, cell([](const Value& v) { return std::string(v.is(Kind::String) ? v.as_string() : ""); })};
    case ColumnType::Int64: return {name, type, cell([](const Value& v) { return v.is(Kind::Int64) ? v.as_int64() : 0; })};
    case ColumnType::Float64: return {name, type, cell([](const Value& v) { return v.is(Kind::Float64) ? v.as_float64() : 0.0; })};
    default: return {name, type, cell([](const Value& v) { return v.is(Kind::Boolean) && v.as_boolean(); })};
  }
}

// The nodes of one type with their id, title and scalar properties.
inline void copy_type(DirGraph& target, const DirGraph& source, std::string_view type, const std::vector<std::uint32_t>& nodes) {
  std::vector<Value> ids, titles;
  std::map<std::string, std::vector<Value>> properties;  // by name, one cell per node
  for (std::size_t row = 0; row < nodes.size(); ++row) {
    const auto view = source.backend.node_view(nodes[row]);
    ASSERT_TRUE(view.has_value());
    ids.push_back(*view->id());
    titles.push_back(*view->title());
    for (auto& [name, value] : view->property_pairs_named(source.interner)) {
      auto& cells = properties[name];
      // The first node with this property sizes its column to the full row count, so nodes without
      // it keep a default Value and the rows stay aligned with the ids.
      cells.resize(nodes.size());
      cells[row] = std::move(value);
    }
  }
  // The pointers refer into the given vector, which must stay unchanged until column_of has copied
  // the values.
  const auto pointers = [](const std::vector<Value>& values) {
    std::vector<const Value*> out;
    for (const Value& v : values) out.push_back(&v);
    return out;
  };
  // The first id sets the type of the id column, so nodes must not be empty, and ids of another
  // kind would turn into empty cells.
  std::vector<Column> columns{column_of("id", *column_type_of_kind(ids.front().kind()), pointers(ids)),
                              column_of("title", ColumnType::String, pointers(titles))};
  for (const auto& [name, cells] : properties) {
    // The first non-null cell decides the column type. A property that is null throughout, or of a
    // kind without a column type, is skipped, as are id and title, which already have their
    // columns.
    const auto first = std::ranges::find_if(cells, [](const Value& v) { return !v.is_null(); });
    const auto type_of = first == cells.end() ? std::nullopt : column_type_of_kind(first->kind());
    if (type_of.has_value() && name != "id" && name != "title") columns.push_back(column_of(name, *type_of, pointers(cells)));
  }
  ombrel::datatypes::DataFrame table;
  for (auto& c : columns) ASSERT_TRUE(table.add_column(c.name, c.type, std::move(c.cells)));
  const auto loaded = ombrel::graph::mutation::add_nodes(target, std::move(table), type, "id", "title", std::nullopt);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
}

inline void copy_edges(DirGraph& target, const DirGraph& source) {
  std::vector<ombrel::graph::mutation::EdgeSpec> specs;
  const auto type_name = [&](std::uint32_t node) {
    return std::string(*source.interner.try_resolve(*source.backend.node_type_of(node)));
  };
  for (const auto& [from, to, type] : source.backend.edge_endpoint_keys()) {
    // Each edge carries its type and its endpoints by type and id, but none of its own properties.
    specs.push_back(edge(type_name(from), *source.backend.get_node_id(from), std::string(*source.interner.try_resolve(type)),
                         type_name(to), *source.backend.get_node_id(to)));
  }
  load_edges(target, std::move(specs));
}

// Track vectors of `source` under the same track ids in `target`.
inline void copy_similarity(DirGraph& target, const DirGraph& source) {
  const auto* vectors = source.embedding_store("Track", "similarity");
  ASSERT_NE(vectors, nullptr);
  // The dimension comes from the source store, while the metric is set to euclidean whatever the
  // source uses.
  auto store = std::make_shared<ombrel::graph::schema::EmbeddingStore>(
      ombrel::graph::schema::EmbeddingStore::with_metric(vectors->dimension(), "euclidean"));
  for (const std::uint32_t node : source.type_indices.get("Track")->to_vec()) {
    const auto vector = vectors->get_embedding(node);
    // Tracks without a vector are left without one in the copy as well.
    if (!vector.has_value()) continue;
    const auto id = source.backend.get_node_id(node);
    // The vector is stored under the target's own node number, found through the track id, which
    // must be a string.
    ASSERT_TRUE(store->set_embedding(node_of(target, "Track", id->as_string()), *vector));
  }
  target.embeddings.insert_or_assign({"Track", "similarity"}, std::move(store));
}

// A disk-mode graph at `dir` holding what the projection reads of `source`, saved and opened again.
inline SharedGraph disk_round_trip(const DirGraph& source, const std::filesystem::path& dir) {
  auto disk = ombrel::graph::storage::disk::DiskGraph::new_at_path(dir);
  EXPECT_TRUE(disk.has_value());
  auto copy = std::make_shared<DirGraph>();
  // The disk backend has to be in place before the first nodes are added, so that they are written
  // to it.
  copy->backend = GraphBackend::disk(std::move(*disk));
  for (const auto& [type, nodes] : source.type_indices.iter()) copy_type(*copy, source, type, nodes.to_vec());
  copy_edges(*copy, source);
  copy_similarity(*copy, source);
  const auto saved = ombrel::graph::io::save_graph_with(copy, dir);
  // The checks here are EXPECT and not ASSERT, since a fatal assertion cannot be used in a
  // function that returns a value.
  EXPECT_TRUE(saved.has_value()) << saved.error().message;
  auto loaded = ombrel::graph::io::load_file_with(dir, {});
  EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
  // A failed load gives a null pointer, so the caller has to check before using the graph.
  return loaded.value_or(nullptr);
}

// A memory graph with the nodes of every type inserted in the reverse of their index order.
inline SharedGraph reversed_copy(const DirGraph& source) {
  auto copy = std::make_shared<DirGraph>();
  for (const auto& [type, nodes] : source.type_indices.iter()) {
    std::vector<std::uint32_t> reversed = nodes.to_vec();
    // Nodes numbered 4, 5, 6 in the source are added as 6, 5, 4, so a result that depends on node
    // order differs between the two graphs.
    std::ranges::reverse(reversed);
    copy_type(*copy, source, type, reversed);
  }
  copy_edges(*copy, source);
  copy_similarity(*copy, source);
  return copy;
}

}  // namespace cadentia::curation::testing
