/*
 * Answers whether a node of a type already holds a given set of property values by turning the
 * values into one text key and looking it up in a hash map. The first lookup scans the type to
 * fill the map, and later ones only build a key. A lookup that finds nothing leaves its key
 * pending, and the next call to created() files the new node under it, so a later row with the
 * same values finds that node.
 */
#include "ombrel/graph/languages/cypher/executor/write/merge_key_index.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Kind;
using datatypes::Value;

// Appends the value's kind and text, a text with its length, so that no two keys run
// together; false for a kind whose equality the key cannot stand for (a number that may equal a
// float, a list).
bool append_part(std::string& key, const Value& value) {
  if (value.is(Kind::String)) {
    const std::string_view text = value.as_string();
    // The values "ab", "c" give "s2:abs1:c", while "a", "bc" give "s1:as2:bc".
    fmt::format_to(std::back_inserter(key), "s{}:{}", text.size(), text);
  } else if (value.is(Kind::Int64)) {
    fmt::format_to(std::back_inserter(key), "i{};", value.as_int64());
  } else if (value.is(Kind::Boolean)) {
    key += value.as_boolean() ? "t;" : "f;";
  } else {
    return false;
  }
  return true;
}

std::vector<std::string> sorted_names(std::span<const ExpectedProperty> expected) {
  std::vector<std::string> names;
  for (const auto& [name, value] : expected) names.emplace_back(name);
  std::ranges::sort(names);
  return names;
}

}  // namespace

void MergeKeyIndex::build(const dir_graph::DirGraph& graph, std::string_view type,
                          std::span<const ExpectedProperty> expected) {
  // Set before the early returns below, so an empty type or a declined build is not scanned again.
  built_ = true;
  names_ = sorted_names(expected);
  std::vector<storage::InternedKey> keys;
  for (const std::string& name : names_) keys.push_back(storage::InternedKey::from_name(name));
  const auto scope = graph.backend.begin_query();
  const auto nodes = graph.type_indices.get(type);
  if (!nodes) return;
  for (const std::uint32_t node : *nodes) {
    const auto view = graph.backend.node_view(node);
    if (!view) continue;
    std::string key;
    bool held = true;
    for (std::size_t i = 0; i < names_.size() && held; ++i) {
      const auto field = view->resolved_field(type, names_[i], keys[i]);
      // A node with an absent or null property is left out, since a null in the lookup is declined
      // rather than matched.
      held = field && !(*field)->is_null();
      if (held && !append_part(key, **field)) {
        declined_ = true;
        return;
      }
    }
    // emplace keeps the existing entry, so among duplicates the earliest node in the type's order
    // wins.
    if (held) first_.emplace(std::move(key), node);
  }
}

MergeKeyIndex::Answer MergeKeyIndex::lookup(const dir_graph::DirGraph& graph, std::string_view type,
                                            std::span<const ExpectedProperty> expected) {
  // Drops a key left by an earlier Absent, so created() cannot file a node under stale values.
  pending_.reset();
  if (!built_) build(graph, type, expected);
  if (declined_ || sorted_names(expected) != names_) return Declined{};
  std::vector<const ExpectedProperty*> by_name;
  for (const ExpectedProperty& property : expected) by_name.push_back(&property);
  // Parts must follow the order of names_, or equal values would give different keys.
  std::ranges::sort(by_name, {}, [](const ExpectedProperty* p) { return p->first; });
  std::string key;
  for (const ExpectedProperty* property : by_name) {
    if (!append_part(key, property->second)) return Declined{};
  }
  const auto found = first_.find(key);
  if (found != first_.end()) return Found{found->second};
  pending_ = std::move(key);
  return Absent{};
}

void MergeKeyIndex::created(std::optional<std::uint32_t> node) {
  if (pending_) first_.emplace(std::move(*pending_), node);
  pending_.reset();
}

}  // namespace ombrel::graph::languages::cypher::executor::write
