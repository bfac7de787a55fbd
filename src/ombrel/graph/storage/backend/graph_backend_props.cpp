#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::storage::backend {

using datatypes::OmError;

// Every property write: journal the touch through each recording layer under which the node
// exists, then hand the write to the fork, the disk graph, or the private memory or mapped
// tables.
template <class Write>
auto GraphBackend::property_write(std::uint32_t node, Write write) {
  GraphBackend* current = this;
  while (auto* rec = std::get_if<RecordingGraph>(&current->storage_)) {
    if (node_exists(rec->inner(), node)) rec->push_node_upsert(node);
    current = &rec->inner_mut();
  }
  if (auto* f = std::get_if<ForkedGraph>(&current->storage_)) return write(*f);
  if (auto* d = std::get_if<DiskGraph>(&current->storage_)) {
    // The disk graph's writes cannot be refused: they give nothing, or the removed value.
    using Result = decltype(write(current->memory_mut()->tables_mut()));
    if constexpr (std::is_void_v<decltype(write(*d))> && !std::is_void_v<Result>) {
      write(*d);
      return Result{};
    } else {
      return Result(write(*d));
    }
  }
  if (MappedGraph* m = current->mapped_mut()) {
    m->invalidate_property_index();
    return write(m->tables_mut());
  }
  return write(current->memory_mut()->tables_mut());
}

void GraphBackend::set_node_title(std::uint32_t node, Value title) {
  property_write(node, [&](auto& storage) { storage.set_node_title(node, std::move(title)); });
}

PropertyWrite GraphBackend::replace_node_properties(std::uint32_t node, std::vector<KeyValue> pairs) {
  return property_write(node, [&](auto& storage) { return storage.replace_node_properties(node, std::move(pairs)); });
}

PropertyWrite GraphBackend::set_node_property(std::uint32_t node, InternedKey key, Value value) {
  return property_write(node, [&](auto& storage) { return storage.set_node_property(node, key, std::move(value)); });
}

PropertyWrite GraphBackend::set_node_property_if_absent(std::uint32_t node, InternedKey key,
                                                                      Value value) {
  return property_write(
      node, [&](auto& storage) { return storage.set_node_property_if_absent(node, key, std::move(value)); });
}

PropertyRemoval GraphBackend::remove_node_property(std::uint32_t node, InternedKey key) {
  return property_write(node, [&](auto& storage) { return storage.remove_node_property(node, key); });
}

}  // namespace ombrel::graph::storage::backend
