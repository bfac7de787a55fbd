#include "ombrel/graph/storage/backend/graph_backend.hpp"

#include <type_traits>

namespace ombrel::graph::storage::backend {

using datatypes::OmError;

namespace {

// A disk graph's property writes go to its overlay's pending map and are never refused: their
// plain results (nothing, or the removed value) become the backend's.
template <class Result, class Write>
Result disk_write(Write& write, DiskGraph& disk) {
  if constexpr (std::is_void_v<decltype(write(disk))>) {
    write(disk);
    if constexpr (!std::is_void_v<Result>) return Result{};
  } else {
    return Result(write(disk));
  }
}

}  // namespace

// Every property write: journal the touch through each recording layer under which the node
// exists, then hand the write to the fork, the disk graph, or the private memory or mapped
// tables.
template <class Result, class Write>
Result GraphBackend::property_write(std::uint32_t node, Write write) {
  GraphBackend* current = this;
  while (auto* rec = std::get_if<RecordingGraph>(&current->storage_)) {
    if (node_exists(rec->inner(), node)) rec->push_node_upsert(node);
    current = &rec->inner_mut();
  }
  if (auto* f = std::get_if<ForkedGraph>(&current->storage_)) return write(*f);
  if (auto* d = std::get_if<DiskGraph>(&current->storage_)) return disk_write<Result>(write, *d);
  if (MappedGraph* m = current->mapped_mut()) {
    m->invalidate_property_index();
    return write(m->tables_mut());
  }
  return write(current->memory_mut()->tables_mut());
}

void GraphBackend::set_node_title(std::uint32_t node, Value title) {
  property_write<void>(node, [&](auto& storage) { storage.set_node_title(node, std::move(title)); });
}

PropertyWrite GraphBackend::replace_node_properties(std::uint32_t node, std::vector<KeyValue> pairs) {
  return property_write<PropertyWrite>(node, [&](auto& storage) { return storage.replace_node_properties(node, std::move(pairs)); });
}

PropertyWrite GraphBackend::set_node_property(std::uint32_t node, InternedKey key, Value value) {
  return property_write<PropertyWrite>(node, [&](auto& storage) { return storage.set_node_property(node, key, std::move(value)); });
}

PropertyWrite GraphBackend::set_node_property_if_absent(std::uint32_t node, InternedKey key,
                                                                      Value value) {
  return property_write<PropertyWrite>(
      node, [&](auto& storage) { return storage.set_node_property_if_absent(node, key, std::move(value)); });
}

PropertyRemoval GraphBackend::remove_node_property(std::uint32_t node, InternedKey key) {
  return property_write<PropertyRemoval>(node, [&](auto& storage) { return storage.remove_node_property(node, key); });
}

}  // namespace ombrel::graph::storage::backend
