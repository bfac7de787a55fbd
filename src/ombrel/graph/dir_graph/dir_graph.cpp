/*
 * Implements the graph container: making graphs, copying them, resolving names and giving a writer
 * a private graph. State outside the storage lives in the GraphFields base, so a copy pairs a
 * cloned storage with a member-wise copy of that base. Shared parts are copied late, when a writer
 * asks for them. Writers enter through make_dir_graph_mut_preserving_lineage, which detaches the
 * graph from other holders before merging its layers.
 */
#include "ombrel/graph/dir_graph/dir_graph.hpp"

#include <fmt/format.h>

#include "common/text/short_text.hpp"
#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/dir_graph/detail/unshare.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/storage/detail/shared_elsewhere.hpp"

namespace ombrel::graph::dir_graph {

using storage::backend::GraphBackend;

std::atomic<std::uint64_t> NEXT_GRAPH_ID{1};

std::size_t CompositeValueHash::operator()(const CompositeValue& value) const {
  // Has to agree with the equality of CompositeValue, since UniqueIndex finds a claim by both.
  datatypes::FastHasher h;
  datatypes::hash_values(h, value);
  return h.finish();
}

DirGraph::DirGraph() : DirGraph(GraphBackend::memory(storage::StableGraph{}), GraphFields{}) {
  // fetch_add gives the value before the increment, so concurrent constructions get distinct ids.
  graph_id = NEXT_GRAPH_ID.fetch_add(1);
}

// Takes no new id: graph_id comes with the copied fields, which is how clone keeps it. With
// default fields it stays 0 until the caller sets it.
DirGraph::DirGraph(GraphBackend storage, const GraphFields& fields) : GraphFields(fields), backend(std::move(storage)) {}

std::expected<DirGraph, std::string> DirGraph::new_disk(const std::filesystem::path& dir) {
  auto disk = storage::disk::DiskGraph::new_at_path(dir);
  if (!disk) return std::unexpected(disk.error().message());
  if (auto prepared = disk->prepare_mutation(); !prepared) return std::unexpected(prepared.error().message());
  // Built after both disk steps have succeeded, so a refused directory uses up no graph id. The
  // empty memory storage it starts with is replaced at once.
  DirGraph graph;
  graph.backend = storage::backend::GraphBackend::disk(std::move(*disk));
  return graph;
}

DirGraph DirGraph::from_graph(std::shared_ptr<storage::MemoryGraph> storage) {
  DirGraph graph(GraphBackend(GraphBackend::Storage{std::move(storage)}), GraphFields{});
  graph.graph_id = NEXT_GRAPH_ID.fetch_add(1);
  return graph;
}

std::expected<DirGraph, datatypes::OmError> DirGraph::clone() const {
  auto storage = backend.try_clone();
  if (!storage) return std::unexpected(datatypes::OmError(datatypes::OmError::FileIo{std::move(storage.error())}));
  // Passing *this binds to the GraphFields base, so the fields are copied by their own rules while
  // the storage is the clone made above.
  return DirGraph(std::move(*storage), *this);
}

bool DirGraph::has_node_type(std::string_view node_type) const {
  return type_indices.contains_key(node_type) || node_type_metadata->contains(node_type);
}

std::vector<std::string> DirGraph::get_node_types() const {
  // The set merges a type found in both sources into one name.
  TextSet names;
  for (const std::string_view name : type_indices.keys()) names.emplace(name);
  for (const auto& [name, properties] : *node_type_metadata) names.insert(name);
  return {names.begin(), names.end()};
}

// If "code" is the id alias of a type, "code" gives "id" and any non-alias name comes back
// unchanged. The result is either a literal or a view of the argument, so it must not outlive the
// argument's text.
std::string_view DirGraph::resolve_alias(std::string_view node_type, std::string_view property) const {
  if (id_field_aliases->empty() && title_field_aliases->empty()) return property;
  if (const auto id = id_field_aliases->find(node_type); id != id_field_aliases->end() && id->second == property) {
    return "id";
  }
  if (const auto title = title_field_aliases->find(node_type);
      title != title_field_aliases->end() && title->second == property) {
    return "title";
  }
  return property;
}

std::expected<PropertyReader, datatypes::InternerCollision> DirGraph::property_reader(std::string_view node_type,
                                                                                      std::string_view property) {
  PropertyReader reader{std::string(resolve_alias(node_type, property)), {}};
  // The key is made from the resolved name, so an alias and the "id" or "title" it stands for
  // share one key.
  reader.key = InternedKey::from_name(reader.name);
  if (auto registered = interner.try_register(reader.key, reader.name); !registered) {
    return std::unexpected(std::move(registered.error()));
  }
  return reader;
}

const schema::SpatialConfig* DirGraph::get_spatial_config(std::string_view node_type) const {
  const auto found = spatial_configs.find(node_type);
  return found == spatial_configs.end() ? nullptr : &found->second;
}

const schema::EmbeddingStore* DirGraph::embedding_store(std::string_view node_type, std::string_view property) const {
  // A scan rather than a find, because the map's default ordering takes a key of two owned strings
  // and the arguments are views.
  for (const auto& [key, store] : embeddings) {
    if (common::text::same_text(key.first, node_type) && common::text::same_text(key.second, property)) {
      return store.get();
    }
  }
  return nullptr;
}

schema::EmbeddingStore* DirGraph::embedding_store_mut(std::string_view node_type, std::string_view property) {
  for (auto& [key, store] : embeddings) {
    // The copy, if one is needed, replaces the handle in this graph's map; other graphs keep the
    // old store.
    if (key.first == node_type && key.second == property) return &detail::unshare(store);
  }
  return nullptr;
}

std::expected<void, std::string> DirGraph::ensure_disk_edges_built() {
  storage::disk::DiskGraph* disk = backend.disk_mut();
  // disk_mut gives null for storages that are not on disk, which have nothing to build.
  if (disk == nullptr || disk->pending_edge_count() == 0) return {};
  if (auto built = disk->build_csr_from_pending(); !built) {
    return std::unexpected(fmt::format("disk CSR build failed: {}", built.error().message()));
  }
  return {};
}

namespace {

// Gives a memory or mapped storage that another graph still shares a private form: a fork of
// a memory storage whose slot mirror agrees, else a deep copy.
void privatise_storage(GraphBackend& backend) {
  GraphBackend& inner = backend.innermost_mut();
  const auto* memory = std::get_if<std::shared_ptr<storage::MemoryGraph>>(&inner.storage());
  const auto* mapped = std::get_if<std::shared_ptr<storage::mapped::MappedGraph>>(&inner.storage());
  // A disk storage matches neither pointer and is left as it is.
  if ((memory != nullptr && storage::detail::shared_elsewhere(*memory)) ||
      (mapped != nullptr && storage::detail::shared_elsewhere(*mapped))) {
    // Assigned through the innermost backend, so a wrapper around it stays in place. The two
    // pointers above must not be used after this.
    inner = inner.clone();
  }
}

}  // namespace

std::expected<DirGraph*, datatypes::OmError> make_dir_graph_mut_preserving_lineage(std::shared_ptr<DirGraph>& handle) {
  if (storage::detail::shared_elsewhere(handle)) {
    auto copy = handle->clone();
    if (!copy) return std::unexpected(std::move(copy.error()));
    // Must come before the handle is replaced, while handle->backend is still the graph being
    // left.
    copy->backend.adopt_shared_writer_lineage(handle->backend);
    handle = std::make_shared<DirGraph>(std::move(*copy));
  }
  // Bound after the possible swap, so the steps below work on the private graph. If compaction
  // then fails, the handle may already point to the copy.
  DirGraph& graph = *handle;
  if (auto compacted = graph.backend.try_compact(); !compacted) return std::unexpected(std::move(compacted.error()));
  // Needed even for a graph held alone, since its storage pointer can be shared with another
  // graph.
  privatise_storage(graph.backend);
  graph.id_indices.try_compact();
  graph.type_indices.try_compact();
  compact_indexes(graph);
  return &graph;
}

}  // namespace ombrel::graph::dir_graph
