#pragma once
#include <cstdint>
#include <string_view>

#include "ombrel/datatypes/value_bytes.hpp"

namespace ombrel::graph::languages::cypher::executor::write::detail {

// What the graph and the statement's undo journal keep of one created node or relationship
// beyond its properties' values: its slots, index entries and undo records. Fixed estimates,
// below the real growth, so that only a write of many elements is refused by them.
inline constexpr std::uint64_t kCreatedNodeBytes = 256;
inline constexpr std::uint64_t kCreatedRelationshipBytes = 128;
inline constexpr std::string_view kCreateLabel = "CREATE";

// The bytes the values of a name-to-value map of properties hold.
template <class Properties>
std::uint64_t property_bytes(const Properties& properties) {
  std::uint64_t bytes = 0;
  for (const auto& [name, value] : properties) bytes += datatypes::held_bytes(value);
  return bytes;
}

}  // namespace ombrel::graph::languages::cypher::executor::write::detail
