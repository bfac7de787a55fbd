#pragma once
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/datatypes/detail/rc_box.hpp"

namespace ombrel::datatypes {

class Value;
using PropPair = std::pair<std::string, Value>;

namespace detail {
// Frees a pair-list block whose count has reached zero.
void free_prop_list(RcHeader* block) noexcept;
}  // namespace detail

// The property map of Map, Node and Relationship values: a handle on one shared, immutable
// list of (name, value) pairs, sorted by name in ascending byte order, names unique. Copying
// copies the handle only. Handles may be copied and dropped from any thread; the pairs are
// never changed while shared.
class PropMap {
 public:
  PropMap() noexcept = default;  // the empty map
  PropMap(const PropMap& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) detail::rc_retain(block_);
  }
  PropMap(PropMap&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  PropMap& operator=(PropMap other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~PropMap() { release(); }

  // Sorts by name (stable) and keeps the last of several pairs with one name. Never fails.
  static PropMap from_pairs(std::vector<PropPair> pairs);
  // Copies each borrowed name, then builds as from_pairs.
  static PropMap from_borrowed(std::initializer_list<std::pair<std::string_view, Value>> pairs);

  // The value stored under exactly `name`, borrowed from this map; nullptr when absent.
  const Value* get(std::string_view name) const;
  // The pairs in name order, borrowed from this map.
  std::span<const PropPair> pairs() const;
  const PropPair* begin() const;
  const PropPair* end() const;
  std::size_t size() const;
  bool empty() const { return block_ == nullptr; }

  // The pairs in name order. Moves the list out when this is the only handle on it, else
  // copies it and releases this handle; other holders keep their map unchanged.
  std::vector<PropPair> into_pairs() &&;

  // The depth of a Map value holding this map: one more than its deepest value's.
  std::uint32_t depth() const;

  // True when both handles share one pair list (two empty maps also count).
  bool shares_list_with(const PropMap& other) const { return block_ == other.block_; }

 private:
  friend class Value;  // a Map value holds its handle in place
  explicit PropMap(detail::RcHeader* block) : block_(block) {}
  void release() noexcept;

  detail::RcHeader* block_ = nullptr;  // nullptr: the empty map
};

}  // namespace ombrel::datatypes

// PropPair holds a Value: complete it for every user of this header.
#include "ombrel/datatypes/value.hpp"  // IWYU pragma: export
