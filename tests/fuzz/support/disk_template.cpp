/*
 * Builds a small disk-mode graph, saves it, and keeps the names and bytes of the saved files in
 * memory, from which fresh copies of the directory can be written. The constructor does all the
 * building, saving and reading. After that the two parallel vectors files_ and contents_ are all
 * that restore needs, so later damage to a copy does not reach the template.
 */
#include "support/disk_template.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "support/checked.hpp"
#include "support/scratch.hpp"

namespace fuzz {
namespace {

using ombrel::datatypes::Value;
namespace storage = ombrel::graph::storage;
namespace dir_graph = ombrel::graph::dir_graph;

// Takes no interner, so a name used here also belongs in the list that disk_sample interns first.
storage::InternedKey key(std::string_view name) { return storage::InternedKey::from_name(name); }

// Four "Track" nodes with columnar rows (n, tag), two edges of type "A" (one with a property
// w), a secondary label, an embedding store and a time series: every sidecar a save writes.
std::shared_ptr<dir_graph::DirGraph> disk_sample(const std::filesystem::path& work) {
  auto graph = std::make_shared<dir_graph::DirGraph>();
  for (const char* name : {"Track", "n", "tag", "A", "Fav", "w"}) checked(graph->interner.get_or_intern(name));
  auto disk = checked(storage::disk::DiskGraph::new_at_path(work));
  checked(disk->prepare_mutation());
  // A reference to the map's own slot: the assignment below places the column store inside the
  // disk graph, and the rows pushed in the loop land there.
  auto& store = disk->column_stores_mut()[key("Track")];
  store = std::make_shared<storage::ColumnStore>(
      *checked(storage::ColumnStore::create(std::make_shared<dir_graph::TypeSchema>(), {}, graph->interner)));
  // Each pass fills one row of the column store before adding the node that points to it through
  // Columnar{row}; the node's own id and title stay null. Row 2, for example, holds "Track2",
  // "T2", n = 2 and tag "x". The edges and side tables below use 0 to 3 as node numbers, so they
  // count on nodes being numbered in the order they are added.
  for (std::uint32_t row = 0; row < 4; ++row) {
    store->push_id(Value::string(fmt::format("Track{}", row)));
    store->push_title(Value::string(fmt::format("T{}", row)));
    checked(store->push_row(std::vector<storage::KeyValue>{{key("n"), Value::int64(row)}, {key("tag"), Value::string("x")}}));
    checked(disk->add_node(storage::NodeData{Value::null(), Value::null(), key("Track"),
                                             storage::PropertyStorage(storage::PropertyStorage::Columnar{row})}));
  }
  disk->set_deferred_bulk(true);
  checked(disk->add_edge(0, 1, storage::EdgeData{key("A"), dir_graph::EdgeProperties({{key("w"), Value::int64(7)}})}));
  checked(disk->add_edge(2, 3, storage::EdgeData{key("A"), dir_graph::EdgeProperties()}));
  // Moves the disk graph out of `disk`, so every node, edge and column row has to be added before
  // this point.
  graph->backend = storage::backend::GraphBackend::recording(storage::backend::GraphBackend::disk(std::move(*disk)), false, false);
  dir_graph::upsert_node_type_metadata(*graph, "Track", {{"n", "int64"}, {"tag", "string"}});
  for (std::uint32_t node = 0; node < 4; ++node) graph->type_indices.push_to_type("Track", node);
  graph->has_secondary_labels = true;
  graph->secondary_labels[key("Fav")] = {3, 1};
  auto vectors = std::make_shared<ombrel::graph::schema::EmbeddingStore>(
      ombrel::graph::schema::EmbeddingStore::with_metric(2, "euclidean"));
  const std::vector<float> vector{1.0f, 2.0f};
  checked(vectors->set_embedding(1, vector));
  graph->embeddings[{"Track", "vec"}] = vectors;
  dir_graph::upsert_connection_type_metadata(*graph, "A", "Track", "Track", {{"w", "int64"}});
  // One date and one "plays" value, so the channel is as long as its list of dates.
  graph->node_timeseries[2] = ombrel::graph::schema::NodeTimeseries{{*ombrel::datatypes::Date::from_days(3)},
                                                                    {{"plays", {4.5}}}};
  return graph;
}

}  // namespace

DiskTemplate::DiskTemplate(const std::filesystem::path& dir) : dir_(dir) {
  // The graph is built in a working folder of its own, so that the saved directory holds only
  // what a save publishes.
  const auto work = dir.string() + ".work";
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(work);
  auto graph = disk_sample(work);
  if (!ombrel::graph::io::save_graph_with(graph, dir)) std::abort();
  // Gives up this function's hold on the graph before the folder it was built in is deleted.
  graph.reset();
  std::filesystem::remove_all(work);
  // Directories themselves are not recorded, so an empty one would be absent from a restored copy.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files_.push_back(entry.path().lexically_relative(dir));
  }
  // Directory iteration has no specified order. Sorting ties each position to the same file from
  // run to run, which a caller that picks a file by number relies on; it must precede the reading
  // loop, which fills contents_ in this order.
  std::ranges::sort(files_);
  if (files_.empty()) std::abort();
  for (const auto& file : files_) {
    std::ifstream in(dir / file, std::ios::binary);
    if (!in) std::abort();
    contents_.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
}

// Parent folders are made for each file because write_file does not create them. Files already in
// the target under other names would stay there.
void DiskTemplate::restore(const std::filesystem::path& target) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    std::filesystem::create_directories((target / files_[i]).parent_path());
    write_file(target / files_[i], contents_[i]);
  }
}

}  // namespace fuzz
