/*
 * Builds nodes, edges and column stores with predictable contents, and flattens a whole backend
 * into sorted text lines so that two graphs can be compared as plain vectors. Names become keys
 * through key(), which needs no interner. A node either carries its properties itself or holds
 * just a row number, whose values then belong in a column store such as track_store builds.
 * snapshot() passes property lists through pairs_text, so the order in which a storage yields them
 * does not affect the comparison.
 */
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::storage::backend::testing {

using datatypes::Value;

inline InternedKey key(std::string_view name) { return InternedKey::from_name(name); }

inline NodeData map_node(std::string_view type, Value id, Value title, std::vector<KeyValue> props = {}) {
  PropertyStorage storage;
  storage.replace_all(std::move(props));
  return NodeData{std::move(id), std::move(title), key(type), std::move(storage)};
}

// The row is not checked against any store, and the id and title are null, so a caller who wants
// values back has to supply a store with that row.
inline NodeData columnar_node(std::string_view type, std::uint32_t row) {
  return NodeData{Value::null(), Value::null(), key(type), PropertyStorage(PropertyStorage::Columnar{row})};
}

inline EdgeData edge_of(std::string_view type, std::vector<KeyValue> props = {}) {
  return EdgeData{key(type), dir_graph::EdgeProperties(std::move(props))};
}

// A store of `rows` rows: ids "t0".., titles "Title 0".., properties n = i and tag = "x".
inline SharedColumnStore track_store(const StringInterner& interner, std::uint32_t rows) {
  auto store = std::make_shared<ColumnStore>(*ColumnStore::create(std::make_shared<dir_graph::TypeSchema>(), {}, interner));
  for (std::uint32_t i = 0; i < rows; ++i) {
    store->push_id(Value::string(fmt::format("t{}", i)));
    store->push_title(Value::string(fmt::format("Title {}", i)));
    // Id, title and properties are pushed once each per round, which keeps entry i of all three on
    // the same row.
    EXPECT_TRUE(store->push_row(std::vector<KeyValue>{{key("n"), Value::int64(i)}, {key("tag"), Value::string("x")}}));
  }
  return store;
}

// A store whose one row fills every one of the type's 65,536 columns (keys 0..65535).
inline SharedColumnStore full_store(const StringInterner& interner) {
  auto store = std::make_shared<ColumnStore>(*ColumnStore::create(std::make_shared<dir_graph::TypeSchema>(), {}, interner));
  std::vector<KeyValue> pairs;
  // Keys are made from raw numbers, which gives distinct ones without needing 65,536 names.
  for (std::uint64_t k = 0; k < dir_graph::TypeSchema::kMaxKeys; ++k) {
    pairs.emplace_back(InternedKey{k}, Value::int64(static_cast<std::int64_t>(k)));
  }
  store->push_id(Value::string("t0"));
  store->push_title(Value::null());
  EXPECT_TRUE(store->push_row(pairs));
  return store;
}

// Takes the list by value, so sorting leaves the caller's order alone. Pairs are ordered by key
// number and not by name: keys 7 and 3 come out as "3=… 7=… ".
inline std::string pairs_text(std::vector<KeyValue> pairs) {
  std::sort(pairs.begin(), pairs.end(), [](const KeyValue& a, const KeyValue& b) { return a.first < b.first; });
  std::string text;
  for (const auto& [k, v] : pairs) text += fmt::format("{}={} ", k.value, datatypes::debug_string(v));
  return text;
}

// Everything a reader can see of a graph, one line per node, edge and store, read within one
// query scope (a disk graph parks the records it materialises until the scope ends).
inline std::vector<std::string> snapshot(const GraphBackend& backend) {
  const auto scope = backend.begin_query();
  std::vector<std::string> lines;
  for (const std::uint32_t i : backend.node_indices()) {
    const auto view = backend.node_view(i);
    lines.push_back(fmt::format("node {} type {} id {} title {} props {}", i, view->node().node_type.value,
                                datatypes::debug_string(*view->id()), datatypes::debug_string(*view->title()),
                                pairs_text(view->property_pairs())));
  }
  for (const auto& [s, t, type] : backend.edge_endpoint_keys()) {
    for (const GraphEdgeRef& e : backend.edges_directed(s, Direction::Outgoing)) {
      // The call above returns all the outgoing edges of s, so those with another target or type
      // are skipped here.
      if (e.target != t || e.conn_type != type) continue;
      const auto props = e.record()->properties.pairs();
      lines.push_back(fmt::format("edge {} {}->{} type {} props {}", e.edge, s, t, type.value,
                                  pairs_text({props.begin(), props.end()})));
    }
  }
  for (const auto& [type, store] : backend.column_stores()) {
    lines.push_back(fmt::format("store {} columns {} rows {}", type.value, store->column_count(), store->row_count()));
  }
  std::sort(lines.begin(), lines.end());
  // Parallel edges keep separate lines because each line carries its edge number; only a line
  // identical in full, such as one edge reached through a repeated endpoint key, is reduced to
  // one.
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  // Added after the sort, so the totals are always the last line.
  lines.push_back(fmt::format("counts {} {}", backend.node_count(), backend.edge_count()));
  return lines;
}

}  // namespace ombrel::graph::storage::backend::testing
