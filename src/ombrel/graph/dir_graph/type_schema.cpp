#include "ombrel/graph/dir_graph/type_schema.hpp"

#include <fmt/format.h>

namespace ombrel::graph::dir_graph {

std::expected<TypeSchema, datatypes::OmError> TypeSchema::from_keys(std::span<const InternedKey> keys) {
  TypeSchema schema;
  for (const InternedKey key : keys) {
    if (auto slot = schema.add_key(key); !slot) return std::unexpected(std::move(slot.error()));
  }
  return schema;
}

std::expected<std::uint16_t, datatypes::OmError> TypeSchema::add_key(InternedKey key) {
  if (const auto slot = slot_of(key)) return *slot;
  if (keys_.size() >= kMaxKeys) {
    return std::unexpected(datatypes::OmError(datatypes::OmError::Argument{fmt::format(
        "a node type holds at most {} properties; property key {} cannot be added", kMaxKeys, key.value)}));
  }
  const auto slot = static_cast<std::uint16_t>(keys_.size());
  keys_.push_back(key);
  slots_.emplace(key, slot);
  return slot;
}

}  // namespace ombrel::graph::dir_graph
