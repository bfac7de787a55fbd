#include "ombrel/graph/languages/cypher/executor/write/merge_node_index.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <variant>

#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/type_index_store.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Kind;
using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;

// The text inside every ["..."] wrapping: MERGE's text equality joins a text with its wrapped
// form, so the innermost text stands for the whole chain.
std::string_view unwrapped(std::string_view text) {
  while (text.size() >= 4 && text.starts_with("[\"") && text.ends_with("\"]")) text = text.substr(2, text.size() - 4);
  return text;
}

// Hash tags of the classes, so that classes of different kinds never feed alike.
enum class Tag : std::uint8_t { Boolean, Number, Fraction, Text };

// A float as the integer it equals when it is integral and within the 64-bit range, so that it
// keys as the integers it is equal to; NaN, equal to nothing, is not keyed.
bool hash_float(datatypes::FastHasher& key, double number) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(number)) return false;
  if (std::trunc(number) == number && number >= -kTwoTo63 && number < kTwoTo63) {
    key.write_u8(static_cast<std::uint8_t>(Tag::Number));
    key.write_u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(number)));
  } else {
    key.write_u8(static_cast<std::uint8_t>(Tag::Fraction));
    key.write_u64(std::bit_cast<std::uint64_t>(number));
  }
  return true;
}

// Feeds the class of `value` under MERGE's equality into `key`, tagged by kind, a text with its
// length, so that no two values run together; false for a value this index does not key.
bool hash_class(datatypes::FastHasher& key, const Value& value) {
  if (value.is(Kind::Boolean)) {
    key.write_u8(static_cast<std::uint8_t>(Tag::Boolean));
    key.write_u8(value.as_boolean() ? 1 : 0);
  } else if (value.is(Kind::Int64)) {
    key.write_u8(static_cast<std::uint8_t>(Tag::Number));
    key.write_u64(static_cast<std::uint64_t>(value.as_int64()));
  } else if (value.is(Kind::UniqueId)) {
    key.write_u8(static_cast<std::uint8_t>(Tag::Number));
    key.write_u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(value.as_unique_id())));
  } else if (value.is(Kind::Float64)) {
    return hash_float(key, value.as_float64());
  } else if (value.is(Kind::String)) {
    const std::string_view text = unwrapped(value.as_string());
    key.write_u8(static_cast<std::uint8_t>(Tag::Text));
    key.write_usize(text.size());
    key.write_bytes(text);
  } else {
    return false;
  }
  return true;
}

// What a stored node's fields say of its matches: a key, no match ever (a field absent or
// null), or a check on every lookup.
struct StoredKey {
  enum class State { Keyed, Unmatched, Unkeyed };
  State state = State::Unkeyed;
  std::uint64_t key = 0;
};

StoredKey stored_key(const DirGraph& graph, std::uint32_t node, std::span<const std::string> names,
                     std::span<const InternedKey> keys) {
  const auto view = graph.backend.node_view(node);
  if (!view) return {};
  const auto type = view->node_type_str(graph.interner);
  if (!type) return {};
  datatypes::FastHasher key;
  bool keyed = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto field = view->resolved_field(*type, names[i], keys[i]);
    if (!field || (*field)->is_null()) return {.state = StoredKey::State::Unmatched, .key = 0};
    keyed = keyed && hash_class(key, **field);
  }
  if (!keyed) return {};
  return {.state = StoredKey::State::Keyed, .key = key.finish()};
}

// Where the type's list holds position `from`: its level and the position within it.
storage::TypeNodesIter iter_at(const storage::TypeNodesRef& list, std::size_t from) {
  std::uint32_t level = 0;
  if (const auto* levels = std::get_if<storage::TypeNodesRef::Levels>(&list.form())) {
    for (; level < levels->levels.size() && from >= levels->levels[level]->size(); ++level) {
      from -= levels->levels[level]->size();
    }
  }
  return storage::TypeNodesIter(&list, level, static_cast<std::uint32_t>(from));
}

bool same_names(std::span<const std::string> names, std::span<const ExpectedProperty> expected) {
  return std::ranges::equal(names, expected, {}, {}, &ExpectedProperty::first);
}

constexpr std::uint32_t kChainEnd = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::optional<std::vector<std::uint32_t>> MergeNodeIndex::candidates(const DirGraph& graph, std::string_view type,
                                                                     std::span<const ExpectedProperty> expected) {
  if (!type_) {
    type_ = std::string(type);
    for (const auto& [name, value] : expected) {
      names_.emplace_back(name);
      keys_.push_back(InternedKey::from_name(name));
    }
  } else if (*type_ != type || !same_names(names_, expected)) {
    return std::nullopt;
  }
  datatypes::FastHasher key;
  for (const auto& [name, value] : expected) {
    if (!hash_class(key, value)) return std::nullopt;
  }
  sync(graph);
  return nodes_of(key.finish());
}

std::vector<std::uint32_t> MergeNodeIndex::nodes_of(std::uint64_t key) const {
  std::vector<std::uint32_t> nodes;
  const auto found = chains_.find(key);
  std::uint32_t keyed = found == chains_.end() ? kChainEnd : found->second.first;
  auto unkeyed = unkeyed_.begin();
  while (keyed != kChainEnd || unkeyed != unkeyed_.end()) {
    if (unkeyed == unkeyed_.end() || (keyed != kChainEnd && keyed < *unkeyed)) {
      nodes.push_back(nodes_[keyed]);
      keyed = next_[keyed];
    } else {
      nodes.push_back(nodes_[*unkeyed++]);
    }
  }
  return nodes;
}

// Indexes the nodes appended to the type's list since the last lookup; the list only grows
// while the clause runs.
void MergeNodeIndex::sync(const DirGraph& graph) {
  const auto list = graph.type_indices.get(*type_);
  if (!list || list->size() == nodes_.size()) return;
  assert(list->size() > nodes_.size());
  for (auto it = iter_at(*list, nodes_.size()); it != list->end(); ++it) add(graph, *it);
}

// Gives `node` the next position, on its key's chain or among the unkeyed ones.
void MergeNodeIndex::add(const DirGraph& graph, std::uint32_t node) {
  const auto position = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(node);
  next_.push_back(kChainEnd);
  const StoredKey stored = stored_key(graph, node, names_, keys_);
  if (stored.state == StoredKey::State::Unkeyed) unkeyed_.push_back(position);
  if (stored.state != StoredKey::State::Keyed) return;
  const auto [chain, made] = chains_.try_emplace(stored.key, Chain{.first = position, .last = position});
  if (made) return;
  next_[chain->second.last] = position;
  chain->second.last = position;
}

}  // namespace ombrel::graph::languages::cypher::executor::write
