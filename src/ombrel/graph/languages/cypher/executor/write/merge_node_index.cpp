#include "ombrel/graph/languages/cypher/executor/write/merge_node_index.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <iterator>
#include <utility>
#include <variant>

#include <fmt/format.h>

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

// A float as the integer it equals when it is integral and within the 64-bit range, so that it
// keys as the integers it is equal to; NaN, equal to nothing, is not keyed.
bool append_float(std::string& key, double number) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(number)) return false;
  if (std::trunc(number) == number && number >= -kTwoTo63 && number < kTwoTo63) {
    fmt::format_to(std::back_inserter(key), "n{};", static_cast<std::int64_t>(number));
  } else {
    fmt::format_to(std::back_inserter(key), "f{};", std::bit_cast<std::uint64_t>(number));
  }
  return true;
}

// Appends the class of `value` under MERGE's equality, tagged by kind and delimited so that no
// two keys run together; false for a value this index does not key.
bool append_key(std::string& key, const Value& value) {
  if (value.is(Kind::Boolean)) {
    key += value.as_boolean() ? "b1;" : "b0;";
  } else if (value.is(Kind::Int64)) {
    fmt::format_to(std::back_inserter(key), "n{};", value.as_int64());
  } else if (value.is(Kind::UniqueId)) {
    fmt::format_to(std::back_inserter(key), "n{};", static_cast<std::int64_t>(value.as_unique_id()));
  } else if (value.is(Kind::Float64)) {
    return append_float(key, value.as_float64());
  } else if (value.is(Kind::String)) {
    const std::string_view text = unwrapped(value.as_string());
    fmt::format_to(std::back_inserter(key), "s{}:{}", text.size(), text);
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
  std::string key;
};

StoredKey stored_key(const DirGraph& graph, std::uint32_t node, std::span<const std::string> names,
                     std::span<const InternedKey> keys) {
  const auto view = graph.backend.node_view(node);
  if (!view) return {};
  const auto type = view->node_type_str(graph.interner);
  if (!type) return {};
  StoredKey stored{.state = StoredKey::State::Keyed, .key = {}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto field = view->resolved_field(*type, names[i], keys[i]);
    if (!field || (*field)->is_null()) return {.state = StoredKey::State::Unmatched, .key = {}};
    if (!append_key(stored.key, **field)) stored.state = StoredKey::State::Unkeyed;
  }
  return stored;
}

// The nodes of `list` from position `from` on, in order.
std::vector<std::uint32_t> nodes_from(const storage::TypeNodesRef& list, std::size_t from) {
  std::uint32_t level = 0;
  if (const auto* levels = std::get_if<storage::TypeNodesRef::Levels>(&list.form())) {
    for (; level < levels->levels.size() && from >= levels->levels[level]->size(); ++level) {
      from -= levels->levels[level]->size();
    }
  }
  std::vector<std::uint32_t> nodes;
  for (auto it = storage::TypeNodesIter(&list, level, static_cast<std::uint32_t>(from)); it != list.end(); ++it) {
    nodes.push_back(*it);
  }
  return nodes;
}

bool same_names(std::span<const std::string> names, std::span<const ExpectedProperty> expected) {
  return std::ranges::equal(names, expected, {}, {}, &ExpectedProperty::first);
}

}  // namespace

std::optional<std::vector<std::uint32_t>> MergeNodeIndex::candidates(const DirGraph& graph, std::string_view type,
                                                                     std::span<const ExpectedProperty> expected) {
  if (!type_) {
    type_ = std::string(type);
    for (const auto& [name, value] : expected) names_.emplace_back(name);
  } else if (*type_ != type || !same_names(names_, expected)) {
    return std::nullopt;
  }
  std::string key;
  for (const auto& [name, value] : expected) {
    if (!append_key(key, value)) return std::nullopt;
  }
  sync(graph);
  std::vector<std::uint32_t> positions;
  const auto found = positions_.find(key);
  if (found == positions_.end()) {
    positions = unkeyed_;
  } else {
    std::ranges::merge(found->second, unkeyed_, std::back_inserter(positions));
  }
  std::vector<std::uint32_t> nodes;
  nodes.reserve(positions.size());
  for (const std::uint32_t position : positions) nodes.push_back(nodes_[position]);
  return nodes;
}

// Indexes the nodes appended to the type's list since the last lookup; the list only grows
// while the clause runs.
void MergeNodeIndex::sync(const DirGraph& graph) {
  const auto list = graph.type_indices.get(*type_);
  if (!list || list->size() == nodes_.size()) return;
  assert(list->size() > nodes_.size());
  std::vector<InternedKey> keys;
  keys.reserve(names_.size());
  for (const std::string& name : names_) keys.push_back(InternedKey::from_name(name));
  for (const std::uint32_t node : nodes_from(*list, nodes_.size())) {
    const auto position = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(node);
    const StoredKey stored = stored_key(graph, node, names_, keys);
    if (stored.state == StoredKey::State::Keyed) positions_[stored.key].push_back(position);
    if (stored.state == StoredKey::State::Unkeyed) unkeyed_.push_back(position);
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::write
