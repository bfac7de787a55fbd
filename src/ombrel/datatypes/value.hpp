#pragma once
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/datatypes/detail/rc_box.hpp"
#include "ombrel/datatypes/prop_map.hpp"

namespace ombrel::datatypes {

// The sixteen kinds of Value. The order is fixed: it is the encoded tag and the index of the
// kind names; no kind may be inserted, removed or moved.
enum class Kind : std::uint8_t {
  UniqueId, Int64, Float64, String, Boolean, DateTime, Point, Null,
  NodeRef, Duration, Node, Relationship, Path, List, Map, Timestamp,
};
inline constexpr std::size_t kKindCount = 16;

// The kind's name, such as "Relationship" or "Null".
std::string_view type_name(Kind kind);

struct Point {
  double lat = 0;
  double lon = 0;
};

// Calendar months, days and seconds, held and compared separately.
struct Duration {
  std::int32_t months = 0;
  std::int32_t days = 0;
  std::int64_t seconds = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

// A node carried inside a value.
struct NodeValue {
  std::uint32_t id = 0;  // the node's index in its graph
  std::vector<std::string> labels;
  PropMap properties;
};

// A relationship carried inside a value.
struct RelValue {
  std::uint32_t id = 0;  // the edge index
  std::uint32_t start_id = 0;
  std::uint32_t end_id = 0;
  std::string rel_type;
  PropMap properties;
};

struct PathValue {
  std::vector<NodeValue> nodes;
  std::vector<RelValue> rels;
};

// Ombrel's dynamic value: a 16-byte tagged cell. Scalars, dates, timestamps and strings of up
// to 14 bytes live in the cell; every other payload lives in a shared, immutable, reference
// counted block, so copying a value never copies a list, map, node, path or long string.
// Values may be copied, moved and read from any thread.
class Value {
 public:
  Value() noexcept : small_{Kind::Null, 0, {}} {}  // Null
  Value(const Value& other) noexcept {
    copy_bits(other);
    if (detail::RcHeader* block = other.shared_block()) detail::rc_retain(block);
  }
  Value(Value&& other) noexcept {
    copy_bits(other);
    other.mark_null();
  }
  Value& operator=(const Value& other) noexcept {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      drop();
      copy_bits(other);
      other.mark_null();
    }
    return *this;
  }
  ~Value() { drop(); }

  static Value unique_id(std::uint32_t id) { return word_cell(Kind::UniqueId, id); }
  static Value int64(std::int64_t i);
  static Value float64(double f);
  static Value string(std::string_view text);
  static Value string(std::string&& text);
  static Value string(const char* text) { return string(std::string_view(text)); }
  // The text `head` then `tail`, written once into its own block.
  static Value joined_string(std::string_view head, std::string_view tail);
  static Value boolean(bool b);
  static Value date_time(Date date);
  static Value point(double lat, double lon);
  static Value null() { return Value(); }
  static Value node_ref(std::uint32_t index) { return word_cell(Kind::NodeRef, index); }
  static Value duration(std::int32_t months, std::int32_t days, std::int64_t seconds);
  static Value node(NodeValue node);
  static Value relationship(RelValue rel);
  static Value path(PathValue path);
  static Value list(std::vector<Value> items);
  // A list of `items`, moved out of the span: each is left Null.
  static Value list_moving(std::span<Value> items);
  static Value map(PropMap map);
  static Value timestamp(const Timestamp& ts);

  Kind kind() const { return cell_.kind; }
  bool is(Kind k) const { return kind() == k; }
  bool is_null() const { return kind() == Kind::Null; }
  std::string_view type_name() const { return datatypes::type_name(kind()); }

  // Payload accessors; each requires the matching kind. A borrowed result lives until this
  // very value is destroyed, assigned or moved from. Boxed payloads are shared by copies, but
  // the text of a short string (kInlineCapacity bytes or fewer) sits inside the value itself:
  // a view taken from an element of a vector dies when the vector grows or shifts its elements.
  std::uint32_t as_unique_id() const { return check(Kind::UniqueId).cell_.word; }
  std::int64_t as_int64() const { return check(Kind::Int64).cell_.wide.i; }
  double as_float64() const { return check(Kind::Float64).cell_.wide.f; }
  std::string_view as_string() const;
  bool as_boolean() const { return check(Kind::Boolean).cell_.wide.b; }
  Date as_date_time() const;
  const Point& as_point() const { return boxed<Point>(Kind::Point); }
  std::uint32_t as_node_ref() const { return check(Kind::NodeRef).cell_.word; }
  const Duration& as_duration() const { return boxed<Duration>(Kind::Duration); }
  const NodeValue& as_node() const { return boxed<NodeValue>(Kind::Node); }
  const RelValue& as_relationship() const { return boxed<RelValue>(Kind::Relationship); }
  const PathValue& as_path() const { return boxed<PathValue>(Kind::Path); }
  std::span<const Value> as_list() const;
  const PropMap& as_map() const { return check(Kind::Map).cell_.wide.map; }
  Timestamp as_timestamp() const;

  // True when a NaN float sits anywhere in this value: a Float64, a Point coordinate, or any
  // element, map value or property value at any depth.
  bool contains_nan() const;
  // How many lists and maps nest in this value, itself included: 0 for any other kind, 1 for a
  // list of scalars or an empty map, 3 for [[{a: 1}]]. Read from the value's block.
  std::uint32_t depth() const;

 private:
  static constexpr std::size_t kInlineCapacity = 14;
  static constexpr std::uint8_t kHeapString = 0xFF;  // `aux` of a string held in a block
  // Kinds whose payload is always a shared block (strings only when long).
  static constexpr std::uint32_t kBoxedKinds =
      1u << 6 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12 | 1u << 13 | 1u << 14;

  // A list's block: the count, the length and the depth, then the elements themselves, so a
  // list costs one allocation rather than a box and a vector's buffer.
  struct ListBlock : detail::RcHeader {
    std::size_t size = 0;
    std::uint32_t depth = 1;
    Value* items() { return reinterpret_cast<Value*>(this + 1); }
    const Value* items() const { return reinterpret_cast<const Value*>(this + 1); }
  };
  struct Time {
    std::uint32_t seconds;
    std::uint32_t nanos;
  };
  union Wide {
    Wide() {}
    ~Wide() {}
    std::int64_t i;
    double f;
    bool b;
    Time time;
    detail::RcHeader* heap;
    PropMap map;
  };
  // Both layouts start with kind and aux, so either may be read through the other.
  struct Small {
    Kind kind;
    std::uint8_t aux;  // string length
    char chars[kInlineCapacity];
  };
  struct Cell {
    Kind kind;
    std::uint8_t aux;
    std::uint16_t pad;
    std::uint32_t word;  // UniqueId, NodeRef, DateTime days, Timestamp date
    Wide wide;
  };

  static Value word_cell(Kind kind, std::uint32_t word);
  // A cell of `kind` whose payload lives in a new shared block.
  template <class T>
  static Value boxed_cell(Kind kind, T payload);
  void start_cell(Kind kind);
  const Value& check(Kind k) const {
    assert(kind() == k);
    (void)k;
    return *this;
  }
  template <class T>
  const T& boxed(Kind k) const {
    return static_cast<const detail::RcBox<T>*>(check(k).cell_.wide.heap)->value;
  }
  // The shared block this value holds a reference on; nullptr for payloads held in the cell
  // and for the empty map.
  detail::RcHeader* shared_block() const {
    if (((kBoxedKinds >> static_cast<unsigned>(kind())) & 1u) != 0) {
      return kind() == Kind::Map ? map_block() : cell_.wide.heap;
    }
    return kind() == Kind::String && small_.aux == kHeapString ? cell_.wide.heap : nullptr;
  }
  detail::RcHeader* map_block() const;
  // A value is relocated bitwise: a block handle moves with its bits, and a copy then takes
  // one more reference.
  void copy_bits(const Value& other) {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Value));
  }
  // Leaves a moved-from value as Null; only the kind byte is rewritten, since no payload of
  // Null is ever read.
  void mark_null() {
    const Kind null = Kind::Null;
    std::memcpy(static_cast<void*>(this), &null, 1);
  }
  void drop() {
    detail::RcHeader* block = shared_block();
    if (block != nullptr && detail::rc_release_last(block)) free_block();
  }
  void free_block();
  // Frees the block of a value of `kind` whose last reference is gone.
  static void free_block_of(Kind kind, detail::RcHeader* block);
  static std::size_t list_block_bytes(std::size_t size) { return sizeof(ListBlock) + sizeof(Value) * size; }
  static void free_list_block(detail::RcHeader* header);

  union {
    Small small_;
    Cell cell_;
  };
};
static_assert(sizeof(Value) == 16);

inline detail::RcHeader* Value::map_block() const { return cell_.wide.map.block_; }

inline std::uint32_t Value::depth() const {
  if (kind() == Kind::List) return static_cast<const ListBlock*>(cell_.wide.heap)->depth;
  if (kind() == Kind::Map) return cell_.wide.map.depth();
  return 0;
}

inline std::span<const Value> Value::as_list() const {
  const auto* block = static_cast<const ListBlock*>(check(Kind::List).cell_.wide.heap);
  return {block->items(), block->size};
}

// Defined here so that loops building numbers (sorting, column reads) inline them.
inline void Value::start_cell(Kind kind) {
  std::construct_at(&cell_);
  cell_.kind = kind;
  cell_.aux = 0;
  cell_.pad = 0;
  cell_.word = 0;
  cell_.wide.i = 0;
}

inline Value Value::int64(std::int64_t i) {
  Value v;
  v.start_cell(Kind::Int64);
  v.cell_.wide.i = i;
  return v;
}

inline Value Value::float64(double f) {
  Value v;
  v.start_cell(Kind::Float64);
  v.cell_.wide.f = f;
  return v;
}

inline const PropPair* PropMap::begin() const { return pairs().data(); }
inline const PropPair* PropMap::end() const { return pairs().data() + pairs().size(); }
inline std::size_t PropMap::size() const { return pairs().size(); }

bool operator==(const Value& a, const Value& b);

}  // namespace ombrel::datatypes
