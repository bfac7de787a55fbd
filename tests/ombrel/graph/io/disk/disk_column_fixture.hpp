/*
 * Supplies the disk column tests with stores, graphs that hold them, and a text form of their
 * rows. A test builds a store, hands it to add_store under a type name, and after a write and a
 * load compares rows_of for both graphs. Because the comparison is on text, a store held in memory
 * and one lying over a mapped base can be compared directly.
 */
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../storage/backend/backend_fixture.hpp"
#include "../../storage/temp_dir.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/disk/sidecar_file.hpp"
#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"

namespace ombrel::graph::io::disk::testing {

using ::cadentia::testing::ScopedEnv;
using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
using storage::KeyValue;
using storage::SharedColumnStore;
using storage::backend::testing::key;
using storage::backend::testing::track_store;
using storage::column_store::ColumnStore;
using storage::testing::TempDir;

// A graph whose storage holds `store` for `type`, the type and property names interned.
inline void add_store(DirGraph& graph, std::string_view type, SharedColumnStore store) {
  // The property names are the same for every store, so a graph resolves all the columns that
  // rows_of prints, whichever kind of store it was given.
  for (const std::string_view name : {type, std::string_view("n"), std::string_view("tag"), std::string_view("m")}) {
    EXPECT_TRUE(graph.interner.get_or_intern(name));
  }
  graph.backend.install_column_store(key(type), std::move(store));
}

// A store with one mixed column "m" holding `rows` integers.
inline SharedColumnStore mixed_store(storage::StringInterner& interner, std::uint32_t rows) {
  EXPECT_TRUE(interner.get_or_intern("m"));
  auto schema = std::make_shared<dir_graph::TypeSchema>(*dir_graph::TypeSchema::from_keys(std::vector{key("m")}));
  auto created = ColumnStore::create(schema, {{"m", "mixed"}}, interner);
  EXPECT_TRUE(created);
  auto store = std::make_shared<ColumnStore>(std::move(*created));
  for (std::uint32_t i = 0; i < rows; ++i) {
    EXPECT_TRUE(store->push_row(std::vector<KeyValue>{{key("m"), Value::int64(i)}}));
  }
  return store;
}

// "id|title|n|tag" of every row of the type's store, as the graph reads it.
inline std::vector<std::string> rows_of(const DirGraph& graph, std::string_view type) {
  std::vector<std::string> rows;
  const ColumnStore* store = graph.backend.column_store(key(type));
  // A type without a store gives an empty list, just as a store with no rows does. A test that
  // must tell them apart has to check the store pointer.
  if (store == nullptr) return rows;
  const auto text = [](const std::optional<Value>& v) { return v ? datatypes::debug_string(*v) : std::string("-"); };
  for (std::uint32_t r = 0; r < store->row_count(); ++r) {
    // With a mapped base the id comes from the base, and the store's own id column is used only
    // without one. The title goes the other way round: the store's own column wins, so a title
    // changed after a load is not hidden by the old one in the base.
    const auto id = store->base() ? store->base()->get_id(r) : store->id_column() ? store->id_column()->get(r) : std::nullopt;
    const auto title =
        store->title_column() ? store->title_column()->get(r) : store->base() ? store->base()->get_title(r) : std::nullopt;
    // An absent value prints as a dash, so a missing cell and an empty string stay distinct in the
    // comparison.
    rows.push_back(text(id) + "|" + text(title) + "|" + text(store->get_cow(r, key("n"))) + "|" +
                   text(store->get_cow(r, key("tag"))) + "|" + text(store->get_cow(r, key("m"))));
  }
  return rows;
}

}  // namespace ombrel::graph::io::disk::testing
