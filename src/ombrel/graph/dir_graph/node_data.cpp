/*
 * Builds, reads and frees the two-word form of an edge's properties. Construction first tries to
 * pack a lone pair into the words and otherwise fills a heap block; the word alone then tells
 * later calls which form they face. Editing moves the pairs out into a list and constructs the
 * form anew, so a set of pairs can change form as it grows or shrinks. Edge creation from names
 * registers them with the interner before it builds the properties.
 */
#include "ombrel/graph/dir_graph/node_data.hpp"

#include <algorithm>
#include <bit>
#include <iterator>
#include <memory>
#include <new>
#include <optional>

#include "ombrel/graph/dir_graph/inline_pair_keys.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::dir_graph {

// The word's layout, as the class gives it.
struct EdgeWord {
  // These constants are private to EdgeProperties; this struct is its friend, and the free
  // functions below reach them through it.
  static constexpr std::uintptr_t kLowBits = EdgeProperties::kLowBits;
  static constexpr std::uintptr_t kInlineTag = EdgeProperties::kInlineTag;
  static constexpr unsigned kKindShift = EdgeProperties::kKindShift;
  static constexpr std::uintptr_t kKindBits = EdgeProperties::kKindBits;
  static constexpr unsigned kKeyShift = EdgeProperties::kKeyShift;
};

namespace {

constexpr std::uintptr_t kLowBits = EdgeWord::kLowBits;
constexpr std::uintptr_t kInlineTag = EdgeWord::kInlineTag;
constexpr unsigned kKindShift = EdgeWord::kKindShift;
constexpr unsigned kKeyShift = EdgeWord::kKeyShift;
// One less than the low bits could hold, because 15 is the inline tag; 0 is left to mean that the
// count is in the block's head.
constexpr std::size_t kMostCounted = 14;  // the most pairs the low bits count for a block
// Block addresses must have their low four bits clear for a count to be stored there.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ > kLowBits);
static_assert(datatypes::kKindCount - 1 <= EdgeWord::kKindBits);

// What a block of more pairs than the word's low bits can count begins with.
struct LongHead {
  std::size_t count;
};
// The pairs start right behind the head, so its size must not break their alignment.
static_assert(sizeof(LongHead) % alignof(KeyValue) == 0);

struct Block {
  void* start;
  KeyValue* pairs;
  std::size_t count;
};

// A block at 0x1000 with 3 pairs has the word 0x1003; with 20 pairs the word is 0x1000 and the
// count comes from the head. The word must be neither zero nor inline: zero would read a count
// through a null pointer, and an inline word's kind and key bits would be taken for an address.
Block block_of(std::uintptr_t word) {
  void* start = reinterpret_cast<void*>(word & ~kLowBits);
  if ((word & kLowBits) != 0) return {start, static_cast<KeyValue*>(start), word & kLowBits};
  return {start, reinterpret_cast<KeyValue*>(static_cast<LongHead*>(start) + 1), static_cast<LongHead*>(start)->count};
}

// A block for `count` pairs, not yet built, and its word.
std::pair<std::uintptr_t, KeyValue*> allocate(std::size_t count) {
  if (count <= kMostCounted) {
    void* start = ::operator new(count * sizeof(KeyValue));
    return {reinterpret_cast<std::uintptr_t>(start) | count, static_cast<KeyValue*>(start)};
  }
  void* start = ::operator new(sizeof(LongHead) + count * sizeof(KeyValue));
  auto* head = ::new (start) LongHead{count};
  return {reinterpret_cast<std::uintptr_t>(start), reinterpret_cast<KeyValue*>(head + 1)};
}

// `fill` must construct all `count` pairs or, if it throws, destroy those it made, as the
// std::uninitialized_ algorithms do; only the raw memory is freed here.
template <class Fill>
std::uintptr_t filled_block(std::size_t count, Fill&& fill) {
  if (count == 0) return 0;
  const auto [word, pairs] = allocate(count);
  try {
    fill(pairs);
  } catch (...) {
    ::operator delete(block_of(word).start);
    throw;
  }
  return word;
}

// The two words of a lone pair held inline; none for a value with more than a word of payload
// or once the key numbers run out.
struct InlineWords {
  std::uintptr_t word;
  std::uint64_t bits;
};

// The kinds accepted here must match the cases of EdgeProperties::inline_value, whose default
// reads any other kind as a boolean. Bit casts keep a float exact, including negative zero and NaN
// payloads.
std::optional<std::uint64_t> payload_bits(const Value& value) {
  switch (value.kind()) {
    case datatypes::Kind::Int64: return std::bit_cast<std::uint64_t>(value.as_int64());
    case datatypes::Kind::Float64: return std::bit_cast<std::uint64_t>(value.as_float64());
    case datatypes::Kind::Boolean: return value.as_boolean() ? 1 : 0;
    default: return std::nullopt;
  }
}

std::optional<InlineWords> inline_words(const KeyValue& pair) {
  const auto bits = payload_bits(pair.second);
  if (!bits) return std::nullopt;
  // Asked only once the value is known to fit, since a number handed out is never taken back.
  const auto number = inline_pair_key_number(pair.first);
  if (!number) return std::nullopt;
  const auto kind = static_cast<std::uintptr_t>(pair.second.kind());
  // Key number 5 with a kind of value 2 gives 5 * 256 + 2 * 16 + 15 = 1327 (0x52F); shifting right
  // by 8 gives the 5 back.
  return InlineWords{(static_cast<std::uintptr_t>(*number) << kKeyShift) | (kind << kKindShift) | kInlineTag, *bits};
}

}  // namespace

EdgeProperties::EdgeProperties(std::span<KeyValue> pairs) {
  if (pairs.size() == 1) {
    if (const auto words = inline_words(pairs.front())) {
      word_ = words->word;
      bits_ = words->bits;
      return;
    }
  }
  word_ = filled_block(pairs.size(), [&](KeyValue* out) { std::uninitialized_move(pairs.begin(), pairs.end(), out); });
}

EdgeProperties::EdgeProperties(const EdgeProperties& other) : bits_(other.bits_) {
  if (other.held_inline()) {
    word_ = other.word_;
    return;
  }
  const EdgePairs from = other.pairs();
  word_ = filled_block(from.size(), [&](KeyValue* out) { std::uninitialized_copy(from.begin(), from.end(), out); });
}

EdgeProperties& EdgeProperties::operator=(const EdgeProperties& other) {
  // The copy is complete before the old pairs are released, so a failed allocation leaves this
  // object unchanged.
  if (this != &other) *this = EdgeProperties(other);
  return *this;
}

EdgePairs EdgeProperties::block_pairs() const {
  const Block block = block_of(word_);
  return {block.pairs, block.count};
}

std::vector<KeyValue> EdgeProperties::take() {
  std::vector<KeyValue> list;
  if (word_ == 0) return list;
  if (held_inline()) {
    // Read before release, which zeroes both words.
    list.emplace_back(inline_pair_key(inline_key_number()), inline_value());
    release();
    return list;
  }
  const Block block = block_of(word_);
  // Reserving first means a failed allocation happens while the pairs are still in the block.
  list.reserve(block.count);
  std::move(block.pairs, block.pairs + block.count, std::back_inserter(list));
  release();
  return list;
}

// Leaves word_ pointing at freed memory; release, its caller, zeroes it straight after.
void EdgeProperties::free_block() noexcept {
  const Block block = block_of(word_);
  std::destroy_n(block.pairs, block.count);
  ::operator delete(block.start);
}

// Compares pairs in order, so the same pairs in another order are unequal, while an inline pair
// can equal one held in a block. The views need names because an inline pair lives inside its
// view.
bool operator==(const EdgeProperties& a, const EdgeProperties& b) {
  const EdgePairs pa = a.pairs();
  const EdgePairs pb = b.pairs();
  return std::equal(pa.begin(), pa.end(), pb.begin(), pb.end());
}

std::expected<EdgeData, datatypes::InternerCollision> EdgeData::create(std::string_view conn_type,
                                                                       datatypes::PropMap properties,
                                                                       storage::StringInterner& interner) {
  // The connection type name first, then the property names; checking them all before
  // registering any keeps a refused edge from leaving names behind in the interner.
  std::vector<std::string_view> names;
  names.reserve(properties.size() + 1);
  names.push_back(conn_type);
  for (const auto& pair : properties) names.push_back(pair.first);
  auto keys = interner.validate_names(names);
  if (!keys) return std::unexpected(std::move(keys.error()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto registered = interner.try_register((*keys)[i], names[i]); !registered) {
      return std::unexpected(std::move(registered.error()));
    }
  }

  // The names borrow from the map: take its pairs only once they are registered.
  std::vector<datatypes::PropPair> named = std::move(properties).into_pairs();
  std::vector<KeyValue> pairs;
  pairs.reserve(named.size());
  // Key 0 belongs to the connection type, so property i takes key i + 1.
  for (std::size_t i = 0; i < named.size(); ++i) pairs.emplace_back((*keys)[i + 1], std::move(named[i].second));
  return EdgeData{(*keys)[0], EdgeProperties(std::move(pairs))};
}

}  // namespace ombrel::graph::dir_graph
