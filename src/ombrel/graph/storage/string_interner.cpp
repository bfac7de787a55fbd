/*
 * Maps keys computed from names back to those names, and reports a collision when one key would
 * stand for two different names. Registration looks the key up first and copies a shared map only
 * when it has something to add. Validation runs the same comparison over a whole list without
 * changing the map, so a caller can learn of a collision before registering anything.
 */
#include "ombrel/graph/storage/string_interner.hpp"
#include "ombrel/graph/storage/detail/shared_elsewhere.hpp"

#include <fmt/format.h>

namespace ombrel::graph::storage {

std::string debug_text(InternedKey key) { return fmt::format("InternedKey({})", key.value); }

std::string key_not_found_message(InternedKey key, std::size_t entries) {
  return fmt::format("InternedKey {} not found in StringInterner ({} entries)", key.value, entries);
}

// Starts with an empty map rather than a null pointer, as the methods dereference map_ without a
// test.
StringInterner::StringInterner() : map_(std::make_shared<Map>()) {}

std::expected<void, InternerCollision> StringInterner::try_register(InternedKey key, std::string_view name) {
  if (const auto found = map_->find(key); found != map_->end()) {
    if (found->second == name) return {};
    return std::unexpected(InternerCollision{key.value, found->second, std::string(name)});
  }
  // Placed after the lookup, so registering a known name again, or hitting a collision, never
  // costs a copy of the map.
  if (detail::shared_elsewhere(map_)) map_ = std::make_shared<Map>(*map_);
  map_->emplace(key, std::string(name));
  return {};
}

std::expected<InternedKey, InternerCollision> StringInterner::get_or_intern(std::string_view name) {
  const InternedKey key = InternedKey::from_name(name);
  if (auto registered = try_register(key, name); !registered) {
    return std::unexpected(std::move(registered.error()));
  }
  return key;
}

std::optional<std::string_view> StringInterner::try_resolve(InternedKey key) const {
  const auto found = map_->find(key);
  if (found == map_->end()) return std::nullopt;
  return found->second;
}

std::expected<std::string_view, datatypes::OmError> StringInterner::resolve(InternedKey key) const {
  if (auto name = try_resolve(key)) return *name;
  return std::unexpected(datatypes::OmError(
      datatypes::OmError::Internal{key_not_found_message(key, map_->size()), "StringInterner::resolve"}));
}

std::expected<std::vector<InternedKey>, InternerCollision> StringInterner::validate_names(
    std::span<const std::string_view> names) const {
  std::vector<InternedKey> keys;
  keys.reserve(names.size());
  // Holds the names of this list that are not registered yet, to find two new names that collide
  // with each other. The views borrow from the caller's list.
  std::unordered_map<InternedKey, std::string_view, InternedKeyHash> scratch;
  for (const std::string_view name : names) {
    const InternedKey key = InternedKey::from_name(name);
    if (const auto found = map_->find(key); found != map_->end()) {
      if (found->second != name) {
        return std::unexpected(InternerCollision{key.value, found->second, std::string(name)});
      }
    } else if (const auto [earlier, inserted] = scratch.emplace(key, name); !inserted) {
      if (earlier->second != name) {
        return std::unexpected(InternerCollision{key.value, std::string(earlier->second), std::string(name)});
      }
    }
    keys.push_back(key);
  }
  return keys;
}

bool StringInterner::name_less(InternedKey a, InternedKey b) const {
  // A key without a name compares as the empty text, so it sorts before every non-empty name and
  // level with another such key.
  return try_resolve(a).value_or(std::string_view()) < try_resolve(b).value_or(std::string_view());
}

std::vector<std::string_view> StringInterner::names() const {
  std::vector<std::string_view> out;
  out.reserve(map_->size());
  for (const auto& [key, name] : *map_) out.emplace_back(name);
  return out;
}

}  // namespace ombrel::graph::storage
