#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {

using storage::InternedKey;

// The property keys of one node type, in column slot order, with a key → slot map. Held
// shared by the type's column stores and copied by whoever changes it.
class TypeSchema {
 public:
  // A type holds at most this many property keys: slots are 16-bit.
  static constexpr std::size_t kMaxKeys = 65536;

  // The schema of `keys` in order, a repeated key keeping its first slot. Refuses a list of
  // more than 65,536 distinct keys like add_key.
  [[nodiscard]] static std::expected<TypeSchema, datatypes::OmError> from_keys(std::span<const InternedKey> keys);

  // The key's slot; none when the schema does not hold it.
  std::optional<std::uint16_t> slot_of(InternedKey key) const {
    const auto found = slots_.find(key);
    if (found == slots_.end()) return std::nullopt;
    return found->second;
  }
  // The key's existing slot, or the slot of the key appended now. Refuses a key beyond the
  // 65,536th with an argument error and changes nothing.
  [[nodiscard]] std::expected<std::uint16_t, datatypes::OmError> add_key(InternedKey key);

  std::span<const InternedKey> keys() const { return keys_; }
  std::size_t size() const { return keys_.size(); }

 private:
  std::vector<InternedKey> keys_;
  std::unordered_map<InternedKey, std::uint16_t, storage::InternedKeyHash> slots_;
};

}  // namespace ombrel::graph::dir_graph
