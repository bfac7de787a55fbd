#include "ombrel/graph/dir_graph/node_data.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>

#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::dir_graph {

namespace {

constexpr std::uintptr_t kCountBits = 15;  // the word's low bits, free in a block aligned to 16
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ > kCountBits);

// What a block of more pairs than the word's low bits can count begins with.
struct LongHead {
  std::size_t count;
};
static_assert(sizeof(LongHead) % alignof(KeyValue) == 0);

struct Block {
  void* start;
  KeyValue* pairs;
  std::size_t count;
};

Block block_of(std::uintptr_t word) {
  void* start = reinterpret_cast<void*>(word & ~kCountBits);
  if ((word & kCountBits) != 0) return {start, static_cast<KeyValue*>(start), word & kCountBits};
  return {start, reinterpret_cast<KeyValue*>(static_cast<LongHead*>(start) + 1), static_cast<LongHead*>(start)->count};
}

// A block for `count` pairs, not yet built, and its word.
std::pair<std::uintptr_t, KeyValue*> allocate(std::size_t count) {
  if (count <= kCountBits) {
    void* start = ::operator new(count * sizeof(KeyValue));
    return {reinterpret_cast<std::uintptr_t>(start) | count, static_cast<KeyValue*>(start)};
  }
  void* start = ::operator new(sizeof(LongHead) + count * sizeof(KeyValue));
  auto* head = ::new (start) LongHead{count};
  return {reinterpret_cast<std::uintptr_t>(start), reinterpret_cast<KeyValue*>(head + 1)};
}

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

}  // namespace

EdgeProperties::EdgeProperties(std::span<KeyValue> pairs)
    : word_(filled_block(pairs.size(), [&](KeyValue* out) {
        std::uninitialized_move(pairs.begin(), pairs.end(), out);
      })) {}

EdgeProperties::EdgeProperties(const EdgeProperties& other)
    : word_(filled_block(other.pairs().size(), [&](KeyValue* out) {
        std::uninitialized_copy(other.pairs().begin(), other.pairs().end(), out);
      })) {}

EdgeProperties& EdgeProperties::operator=(const EdgeProperties& other) {
  if (this != &other) *this = EdgeProperties(other);
  return *this;
}

EdgeProperties& EdgeProperties::operator=(EdgeProperties&& other) noexcept {
  if (this != &other) {
    release();
    word_ = std::exchange(other.word_, 0);
  }
  return *this;
}

std::span<const KeyValue> EdgeProperties::pairs() const {
  if (word_ == 0) return {};
  const Block block = block_of(word_);
  return {block.pairs, block.count};
}

std::vector<KeyValue> EdgeProperties::take() {
  std::vector<KeyValue> list;
  if (word_ == 0) return list;
  const Block block = block_of(word_);
  list.reserve(block.count);
  std::move(block.pairs, block.pairs + block.count, std::back_inserter(list));
  release();
  return list;
}

void EdgeProperties::release() noexcept {
  if (word_ == 0) return;
  const Block block = block_of(std::exchange(word_, 0));
  std::destroy_n(block.pairs, block.count);
  ::operator delete(block.start);
}

bool operator==(const EdgeProperties& a, const EdgeProperties& b) {
  const auto pa = a.pairs();
  const auto pb = b.pairs();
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
  for (std::size_t i = 0; i < named.size(); ++i) pairs.emplace_back((*keys)[i + 1], std::move(named[i].second));
  return EdgeData{(*keys)[0], EdgeProperties(std::move(pairs))};
}

}  // namespace ombrel::graph::dir_graph
