/*
 * Builds a small graph whose nodes keep the same values in different kinds of property storage, so
 * that one set of expectations can run over them and over the backends of StorageKind. The
 * constructor picks the backend, interns the names, adds stores and nodes, forks the graph if
 * asked and finally removes one node; later steps rely on earlier ones. Tests work through
 * graph(), which yields the fork when there is one, and address nodes by the indices the
 * constructor saved.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../storage/blob_builder.hpp"
#include "../../storage/column_file_fixture.hpp"
#include "../../storage/temp_dir.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"

namespace ombrel::graph::core::pattern_matching::testing {

using datatypes::Value;
using dir_graph::DirGraph;
using dir_graph::NodeData;
using storage::ColumnStore;
using storage::InternedKey;
using storage::KeyValue;
using storage::PropertyStorage;
using storage::backend::GraphBackend;

enum class StorageKind { Memory, Mapped, Forked, Disk };

// Gives a label for test output. The return after the switch covers a value that matches no
// enumerator.
inline const char* storage_name(StorageKind kind) {
  switch (kind) {
    case StorageKind::Memory: return "memory";
    case StorageKind::Mapped: return "mapped";
    case StorageKind::Forked: return "forked";
    case StorageKind::Disk: return "disk under a recording";
  }
  return "";
}

// The key is computed from the name alone, without the graph's interner, so a record can carry a
// type key that the interner cannot turn back into a name.
inline InternedKey matcher_key(std::string_view name) { return InternedKey::from_name(name); }

// One node of each cell kind, all holding the same values: i = Int64 5, f = Float64 1.0,
// s = "5", w = "[\"x\"]", nul = Null, o = "ov", the title "Heading" (aliased as "heading") and
// the id Int64 7. `own` keeps them in its record's map; `columnar` in a heap store, o in the
// row's overflow data; `mapped` in a store over a mapped base. A removed node (`vacant`) and a
// node whose type the interner cannot name (`nameless`) complete it. Disk storage has no
// own-map node.
class MatcherGraph {
 public:
  explicit MatcherGraph(StorageKind kind) {
    // The backend has to be replaced before anything is added to it. Memory and Forked both start
    // on the default backend.
    if (kind == StorageKind::Mapped) graph_.backend = GraphBackend::mapped(storage::StableGraph());
    if (kind == StorageKind::Disk) graph_.backend = GraphBackend::recording(GraphBackend::disk(new_disk()), false, false);
    // "Vacant" and "Nameless" are deliberately absent from this list; interning "Nameless" would
    // give that node a type name and defeat its purpose.
    for (const char* name : {"Own", "Col", "Base", "i", "f", "s", "w", "nul", "o"}) {
      EXPECT_TRUE(graph_.interner.get_or_intern(name));
    }
    for (const char* type : {"Own", "Col", "Base"}) graph_.title_field_aliases->emplace(type, "heading");
    if (kind != StorageKind::Disk) {  // a disk graph keeps every node's properties in columns
      own = add(NodeData{Value::int64(7), Value::string("Heading"), matcher_key("Own"), PropertyStorage(own_map())});
      cells.emplace_back("own map", *own);
    }
    // Each of the two stores holds a single row, which is the row 0 that columnar_record refers
    // to.
    install("Col", heap_store());
    columnar = add(columnar_record("Col"));
    install("Base", std::make_shared<ColumnStore>(ColumnStore::overlay(mapped_base())));
    mapped = add(columnar_record("Base"));
    cells.emplace_back("columnar", columnar);
    cells.emplace_back("mapped base", mapped);
    vacant = add(columnar_record("Vacant"));
    nameless = add(columnar_record("Nameless"));
    if (kind == StorageKind::Forked) fork();  // the removal below then lands in the fork's overlay
    // The removal goes through current_, so in the Forked kind the node disappears from the fork
    // while graph_ still has it.
    EXPECT_TRUE(current_->backend.remove_node(vacant));
  }

  DirGraph& graph() { return *current_; }
  std::optional<std::uint32_t> own;  // none on disk
  std::uint32_t columnar = 0, mapped = 0, vacant = 0, nameless = 0;
  // Holds three entries, or two on Disk, where the own-map node is missing. `vacant` and
  // `nameless` are left out because they do not carry the shared values.
  std::vector<std::pair<const char*, std::uint32_t>> cells;  // the nodes holding the values, by cell kind

 private:
  static storage::PropertyMap own_map() {
    storage::PropertyMap map;
    // The temporary vector lives until the loop ends, so its values can be moved into the map.
    for (auto& [key, value] : values()) map.emplace(key, std::move(value));
    map.emplace(matcher_key("o"), Value::string("ov"));
    return map;
  }
  // Leaves out o, because the heap store takes it from overflow data; own_map adds it separately.
  static std::vector<KeyValue> values() {
    return {{matcher_key("i"), Value::int64(5)},       {matcher_key("f"), Value::float64(1.0)},
            {matcher_key("s"), Value::string("5")},    {matcher_key("w"), Value::string("[\"x\"]")},
            {matcher_key("nul"), Value::null()}};
  }
  // Id and title are null in the record itself, as they are kept in the type's column store along
  // with the properties.
  static NodeData columnar_record(std::string_view type) {
    return NodeData{Value::null(), Value::null(), matcher_key(type), PropertyStorage(PropertyStorage::Columnar{0})};
  }

  storage::SharedColumnStore heap_store() {
    auto store = std::make_shared<ColumnStore>(
        *ColumnStore::create(std::make_shared<dir_graph::TypeSchema>(), {}, graph_.interner));
    // Id, title and row are each pushed once, so that they line up as row 0.
    store->push_id(Value::int64(7));
    store->push_title(Value::string("Heading"));
    EXPECT_TRUE(store->push_row(values()));
    storage::testing::OverflowColumnsFixture overflow;
    // One overflow row accompanies the store's one row and carries o with the text "ov".
    overflow.add_row(storage::testing::BlobBuilder().prefixed("o", 6, {'o', 'v'}).bytes());
    store->set_overflow(storage::mapped::MmapOrVec<std::uint64_t>::from_vec(overflow.offsets),
                        storage::mapped::MmapBytes::from_vec(overflow.data));
    return store;
  }

  std::shared_ptr<const storage::mapped::MmapColumnStore> mapped_base() {
    io::ColumnTypeMeta meta;
    meta.row_count = 1;
    meta.id_data = file_.add(std::vector<std::int64_t>{7});
    meta.id_nulls = file_.add(std::vector<std::uint8_t>{0});
    const auto titles = file_.add_strings({"Heading"});
    meta.title_data = titles.data;
    meta.title_offsets = titles.offsets;
    meta.title_nulls = titles.nulls;
    // A null byte of 0 marks the value as present. The order of these pushes matters, since
    // col_map below refers to the columns by position.
    meta.fixed_cols.push_back({"int64", file_.add(std::vector<std::int64_t>{5}), file_.add(std::vector<std::uint8_t>{0})});
    meta.fixed_cols.push_back({"float64", file_.add(std::vector<double>{1.0}), file_.add(std::vector<std::uint8_t>{0})});
    // The empty optional is third, so string column 2 is the null one that col_map assigns to nul.
    for (const auto& text : {std::optional<std::string>("5"), std::optional<std::string>("[\"x\"]"),
                             std::optional<std::string>(), std::optional<std::string>("ov")}) {
      meta.str_cols.push_back(file_.add_strings({text}));
    }
    // The number is a position within the column's own group: f is fixed column 1, while w is
    // string column 1.
    meta.col_map = {{matcher_key("i").value, "int64", 0},  {matcher_key("f").value, "float64", 1},
                    {matcher_key("s").value, "string", 0}, {matcher_key("w").value, "string", 1},
                    {matcher_key("nul").value, "string", 2}, {matcher_key("o").value, "string", 3}};
    // The file is mapped last, once the columns that meta describes have been added to it.
    auto base = storage::mapped::MmapColumnStore::open(file_.map(dir_), meta, "Base");
    EXPECT_TRUE(base) << (base ? "" : base.error().message());
    return *base;
  }

  storage::disk::DiskGraph new_disk() {
    auto disk = storage::disk::DiskGraph::new_at_path(dir_ / "graph");
    EXPECT_TRUE(disk) << (disk ? "" : disk.error().message());
    // The disk graph is made ready for changes before it is handed over, because the constructor
    // adds nodes to it straight away.
    EXPECT_TRUE(disk->prepare_mutation());
    return std::move(*disk);
  }

  void install(std::string_view type, storage::SharedColumnStore store) {
    graph_.backend.install_column_store(matcher_key(type), std::move(store));
  }
  // Writes to graph_ and not to current_, so it is meant for use before fork() has run. On failure
  // it reports and returns index 0.
  std::uint32_t add(NodeData record) {
    const auto node = graph_.backend.add_node(std::move(record));
    EXPECT_TRUE(node);
    return node.value_or(0);
  }
  void fork() {
    auto copy = graph_.clone();
    EXPECT_TRUE(copy);
    forked_ = std::make_unique<DirGraph>(std::move(*copy));
    // Confirms that cloning gave a fork, since otherwise the Forked kind would be testing some
    // other backend.
    EXPECT_TRUE(std::holds_alternative<storage::backend::ForkedGraph>(forked_->backend.storage()));
    current_ = forked_.get();
  }

  // Declared first and so destroyed last: the disk graph and the mapped column file use this
  // directory, and the graphs are gone before it is.
  storage::testing::TempDir dir_;
  storage::testing::ColumnFileFixture file_;
  DirGraph graph_;
  std::unique_ptr<DirGraph> forked_;
  // Points into this object until fork() redirects it, so a MatcherGraph has to stay where it was
  // built.
  DirGraph* current_ = &graph_;
};

}  // namespace ombrel::graph::core::pattern_matching::testing
