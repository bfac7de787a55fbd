#pragma once
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ombrel/datatypes/interner_collision.hpp"
#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage {

using datatypes::InternerCollision;

// The way back from key to name for one graph. Copies share one map until a copy registers a
// new name, which then copies the map first, so other holders never see the change. A value
// is written through exclusive access only; copies may live on different threads.
class StringInterner {
 public:
  using Map = std::unordered_map<InternedKey, std::string, InternedKeyHash>;

  StringInterner();

  // Registers `name` under `key` (which the caller computed from the name). Success when the
  // key is new or already holds `name`; the collision, with nothing changed, otherwise.
  [[nodiscard]] std::expected<void, InternerCollision> try_register(InternedKey key, std::string_view name);
  // The key of `name`, registered; a collision registers nothing.
  [[nodiscard]] std::expected<InternedKey, InternerCollision> get_or_intern(std::string_view name);
  // The registered name, borrowed until the next registration; none when unknown.
  std::optional<std::string_view> try_resolve(InternedKey key) const;
  // The registered name; an internal error "InternedKey {} not found in StringInterner ({}
  // entries)" for a key that is not registered.
  [[nodiscard]] std::expected<std::string_view, datatypes::OmError> resolve(InternedKey key) const;
  // The keys of `names` in order, or the first collision among them and with the registered
  // names. Registers nothing.
  [[nodiscard]] std::expected<std::vector<InternedKey>, InternerCollision> validate_names(
      std::span<const std::string_view> names) const;
  // True when `a`'s name sorts before `b`'s (byte-wise, a shorter prefix first). Both keys
  // must be registered.
  bool name_less(InternedKey a, InternedKey b) const;

  // Every registered name, borrowed until the next registration, in no order.
  std::vector<std::string_view> names() const;

  std::size_t size() const { return map_->size(); }
  // True when this copy and `other` still share one map.
  bool shares_map_with(const StringInterner& other) const { return map_ == other.map_; }

 private:
  std::shared_ptr<Map> map_;
};

// The message of a key missing from an interner of `entries` names.
std::string key_not_found_message(InternedKey key, std::size_t entries);

}  // namespace ombrel::graph::storage
