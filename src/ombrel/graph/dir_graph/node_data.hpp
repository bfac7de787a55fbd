#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/datatypes/interner_collision.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/inline_pair_keys.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/property_storage.hpp"

namespace ombrel::graph::storage {
class StringInterner;  // used by reference only
}  // namespace ombrel::graph::storage

namespace ombrel::graph::dir_graph {

using datatypes::Value;
using storage::InternedKey;
using storage::KeyValue;
using storage::PropertyStorage;

// A node record. A Null id or title of a columnar node means the value lives in the type's
// column store.
struct NodeData {
  Value id;
  Value title;
  InternedKey node_type;
  PropertyStorage properties;
};

// An edge's property pairs as a range of KeyValue. The pairs of a block are borrowed from it
// until the next write; a pair held inline is a copy inside this view, so a reference into the
// view lives only as long as the view does.
class EdgePairs {
 public:
  EdgePairs() {}
  EdgePairs(const KeyValue* block, std::size_t size) : block_(block), size_(size) {}
  EdgePairs(const EdgePairs& other) : block_(other.block_), size_(other.size_) {
    if (held_inline()) ::new (static_cast<void*>(&inline_)) KeyValue(other.inline_);
  }
  EdgePairs& operator=(const EdgePairs&) = delete;
  // An inline pair's value is a number or a flag, which owns nothing: it needs no destructor.
  ~EdgePairs() {}

  const KeyValue* begin() const { return block_ != nullptr ? block_ : &inline_; }
  const KeyValue* end() const { return begin() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const KeyValue& operator[](std::size_t i) const { return begin()[i]; }

 private:
  friend class EdgeProperties;
  // The one pair held inline: `key` and the value `make` gives, built in its place rather than
  // moved there, as the move of a value just written stalls the read that follows.
  template <class Make>
  EdgePairs(InternedKey key, Make&& make) : size_(1) {
    // Built over a Null, which holds nothing to destroy first.
    ::new (static_cast<void*>(&inline_)) KeyValue(key, Value());
    ::new (static_cast<void*>(&inline_.second)) Value(make());
  }
  bool held_inline() const { return block_ == nullptr && size_ == 1; }

  const KeyValue* block_ = nullptr;
  std::size_t size_ = 0;
  union {
    KeyValue inline_;  // built only for a pair held inline
  };
};

// An edge's property pairs in insertion order, in sixteen bytes. A lone pair whose value is an
// integer, a float or a boolean sits in them whole, its key as a small number
// (inline_pair_keys.hpp); other pairs sit in one block of exactly their number behind the first
// word (zero while empty). So an edge without properties costs sixteen bytes, one with a
// number or flag the same, and one with more one allocation of their size. Copies are deep.
class EdgeProperties {
 public:
  EdgeProperties() = default;
  explicit EdgeProperties(std::vector<KeyValue> pairs) : EdgeProperties(std::span<KeyValue>(pairs)) {}
  // The pairs of `pairs`, moved from them.
  explicit EdgeProperties(std::span<KeyValue> pairs);
  EdgeProperties(const EdgeProperties& other);
  EdgeProperties& operator=(const EdgeProperties& other);
  EdgeProperties(EdgeProperties&& other) noexcept
      : word_(std::exchange(other.word_, 0)), bits_(std::exchange(other.bits_, 0)) {}
  // In line, with release's test for a block: loaders move millions of these into place.
  EdgeProperties& operator=(EdgeProperties&& other) noexcept {
    if (this != &other) {
      release();
      word_ = std::exchange(other.word_, 0);
      bits_ = std::exchange(other.bits_, 0);
    }
    return *this;
  }
  ~EdgeProperties() { release(); }
  // The lone pair of a float held inline, its key the one inline_pair_key_number gave
  // `key_number`: what the constructor makes of that one pair, without looking the number up.
  static EdgeProperties inline_float(std::uint32_t key_number, double number) {
    EdgeProperties properties;
    properties.word_ = (static_cast<std::uintptr_t>(key_number) << kKeyShift) |
                       (static_cast<std::uintptr_t>(datatypes::Kind::Float64) << kKindShift) | kInlineTag;
    properties.bits_ = std::bit_cast<std::uint64_t>(number);
    return properties;
  }

  EdgePairs pairs() const {
    if (word_ == 0) return {};
    if (held_inline()) return EdgePairs(inline_pair_key(inline_key_number()), [this] { return inline_value(); });
    return block_pairs();
  }
  bool empty() const { return word_ == 0; }
  // Whether the pairs sit in the sixteen bytes, with no block.
  bool held_inline() const { return (word_ & kLowBits) == kInlineTag; }
  // Hands the pairs to `change` as a list to edit, then keeps what it leaves (a list left
  // empty frees the block). Should `change` throw, the pairs are kept as it left them.
  template <class Change>
  void edit(Change&& change) {
    std::vector<KeyValue> list = take();
    try {
      change(list);
    } catch (...) {
      *this = EdgeProperties(std::move(list));
      throw;
    }
    *this = EdgeProperties(std::move(list));
  }
  friend bool operator==(const EdgeProperties& a, const EdgeProperties& b);

 private:
  friend struct EdgeWord;  // the layout as node_data.cpp builds and reads it

  // The word's low bits, free in a block aligned to 16; 15 in them marks a pair held inline,
  // and the value's kind and the key's number sit above them.
  static constexpr std::uintptr_t kLowBits = 15;
  static constexpr std::uintptr_t kInlineTag = 15;
  static constexpr unsigned kKindShift = 4;
  static constexpr std::uintptr_t kKindBits = 15;
  static constexpr unsigned kKeyShift = 8;

  std::uint32_t inline_key_number() const { return static_cast<std::uint32_t>(word_ >> kKeyShift); }
  Value inline_value() const {
    switch (static_cast<datatypes::Kind>((word_ >> kKindShift) & kKindBits)) {
      case datatypes::Kind::Int64: return Value::int64(std::bit_cast<std::int64_t>(bits_));
      case datatypes::Kind::Float64: return Value::float64(std::bit_cast<double>(bits_));
      default: return Value::boolean(bits_ != 0);
    }
  }
  EdgePairs block_pairs() const;
  // The pairs moved out into a list, leaving this empty.
  std::vector<KeyValue> take();
  // Empties this, freeing the block when there is one: a pair held inline owns nothing.
  void release() noexcept {
    if (word_ != 0 && !held_inline()) free_block();
    word_ = 0;
    bits_ = 0;
  }
  void free_block() noexcept;

  // Empty: zero. A block: its address, with a count of up to 14 pairs in its low bits (blocks
  // are aligned to 16), or a block of more beginning with its count. One pair inline: 15 in
  // the low bits, the value's kind above them and the key's number above that.
  std::uintptr_t word_ = 0;
  // The inline pair's value: the integer, the float's bits or the flag.
  std::uint64_t bits_ = 0;
};

// An edge record: its connection type and its property pairs.
struct EdgeData {
  InternedKey conn_type;
  EdgeProperties properties;

  // The record of a relationship created from names: registers the connection type name and
  // each property name with `interner` and keys the properties by their names' keys, in the
  // map's order. A name whose key the interner holds for another name refuses the whole edge
  // with that collision, and then nothing is registered.
  [[nodiscard]] static std::expected<EdgeData, datatypes::InternerCollision> create(
      std::string_view conn_type, datatypes::PropMap properties, storage::StringInterner& interner);
};

}  // namespace ombrel::graph::dir_graph
