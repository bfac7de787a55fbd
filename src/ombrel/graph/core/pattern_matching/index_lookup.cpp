/*
 * Answers a node pattern's property matchers from an index, without visiting the other nodes of
 * the type. try_index_lookup builds a short-lived IndexLookup over its arguments, and run() goes
 * through a fixed chain: IN lists, id equality, composite and single equality, persistent string
 * indexes, prefixes and last ranges. A lookup that cannot answer returns no value and control
 * moves on, while an empty list ends the chain. When the index covered only part of the matchers,
 * its nodes are candidates and checked() tests them against the whole set.
 */
#include <algorithm>

#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/core/pattern_matching/property_matching.hpp"
#include "ombrel/graph/core/pattern_matching/range_segments.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/storage/disk/property_index.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using datatypes::Kind;
using dir_graph::DirGraph;
using storage::backend::GraphBackend;

// One index lookup: its nodes, or none when the index cannot answer.
using Answer = std::optional<NodeList>;

// An empty IN list holds for no node, so one such matcher settles the whole pattern whatever the
// others say.
bool has_empty_in(const PropertyMatchers& properties) {
  return std::any_of(properties.begin(), properties.end(), [](const auto& entry) {
    const auto* in = std::get_if<matcher::In>(&entry.second);
    return in != nullptr && in->set.values.empty();
  });
}

// A persistent per-type string index of the storage under the recording layers; none on memory
// and forked storage and where no index serves.
Answer persistent_lookup(const GraphBackend& backend, std::string_view type, std::string_view property,
                         std::string_view text, bool prefix) {
  const GraphBackend& storage = backend.innermost();
  if (const auto* disk = storage.disk()) {
    const auto index = disk->serving_property_index(type, property);
    if (index == nullptr) return std::nullopt;
    return prefix ? index->lookup_prefix_str(text) : index->lookup_eq_str(text);
  }
  if (const auto* mapped = std::get_if<std::shared_ptr<storage::mapped::MappedGraph>>(&storage.storage())) {
    const auto index = (*mapped)->ensure_property_index(type, property);
    // A mapped index without keys counts as unable to answer, so the chain goes on instead of
    // taking an empty list as final.
    if (index == nullptr || index->keys.empty()) return std::nullopt;
    return prefix ? index->lookup_prefix(text) : index->lookup_eq(text);
  }
  return std::nullopt;
}

// The lookups of one try_index_lookup call, in the order they are tried.
class IndexLookup {
 public:
  // Keeps references and a string view, not copies, so it must not outlive the arguments of the
  // call that made it.
  IndexLookup(const PatternExecutor& executor, std::string_view type, const PropertyMatchers& properties)
      : executor_(executor), graph_(executor.graph), type_(type), properties_(properties) {}

  Answer run() {
    if (has_empty_in(properties_)) return NodeList{};
    if (auto answer = id_in()) return answer;
    if (auto answer = indexed_in()) return answer;
    auto pairs = equality_pairs(executor_.params, properties_);
    // An equality, a range or a prefix is what the remaining lookups work from. With none of them
    // the run ends here, before any of those indexes is asked.
    const bool ranges = std::any_of(properties_.begin(), properties_.end(),
                                    [](const auto& entry) { return range_bounds(entry.second).has_value(); });
    const bool prefixes = std::any_of(properties_.begin(), properties_.end(), [](const auto& entry) {
      return std::holds_alternative<matcher::StartsWith>(entry.second);
    });
    if (pairs.empty() && !ranges && !prefixes) return std::nullopt;
    // A lone equality on the id is final even when other matchers are present: for id = 7 with age
    // > 30 there is one pair, node 7 is looked up, and checked() then tests the age. With two or
    // more equalities the id gets no such treatment and takes part in the lookups below.
    if (pairs.size() == 1 && is_id(pairs[0].name)) return id_equality(pairs[0].value.get());
    if (pairs.size() >= 2) {
      // Sorting gives the composite lookup the same name order whatever order the matchers were
      // listed in. Names and values are later taken from these pairs side by side, so they must be
      // sorted as pairs.
      std::sort(pairs.begin(), pairs.end(), [](const EqualityPair& a, const EqualityPair& b) { return a.name < b.name; });
      if (auto answer = composite(pairs)) return answer;
    }
    if (auto answer = single_property(pairs)) return answer;
    if (auto answer = persistent_equality(pairs)) return answer;
    if (auto answer = persistent_prefix()) return answer;
    return range();
  }

 private:
  // The nodes that satisfy every matcher, when the index served fewer than all of them.
  NodeList checked(NodeList nodes, bool served_all) const {
    // A node is tested against the full matcher set, including the one the index already served,
    // so callers need not say which matchers are left.
    if (!served_all) {
      std::erase_if(nodes, [&](std::uint32_t n) { return !executor_.node_matches_properties(n, properties_); });
    }
    return nodes;
  }

  // A type can have its own name for the id field, so both that alias and the plain name count.
  bool is_id(std::string_view name) const {
    if (name == "id") return true;
    const auto alias = graph_.id_field_aliases->find(type_);
    return alias != graph_.id_field_aliases->end() && alias->second == name;
  }

  Answer id_in() const {
    const auto found = properties_.find("id");
    if (found == properties_.end()) return std::nullopt;
    const auto* in = std::get_if<matcher::In>(&found->second);
    if (in == nullptr) return std::nullopt;
    NodeList hits;
    for (const Value& value : in->set.values) {
      // A listed value that names no node is skipped, since the other values can still match.
      if (const auto node = dir_graph::lookup_by_id_normalized(graph_, type_, value)) hits.push_back(*node);
    }
    // The same node can be hit twice, as with IN [7, 7], and must appear once in the answer.
    dir_graph::dedup_hits(hits);
    return checked(std::move(hits), properties_.size() == 1);
  }

  // The first IN property with an equality index, when the index answers every listed value.
  Answer indexed_in() const {
    for (const auto& [name, matcher] : properties_) {
      const auto* in = std::get_if<matcher::In>(&matcher);
      if (name == "id" || in == nullptr || !dir_graph::point_lookup_index_key(graph_, type_, name)) continue;
      NodeList hits;
      for (const Value& value : in->set.values) {
        const auto answer = dir_graph::lookup_by_index(graph_, type_, name, value);
        // One value the index cannot answer discards the hits so far, because a partial list would
        // silently lose nodes. The next IN property is not tried; run() goes on with the
        // equalities.
        if (!answer) return std::nullopt;
        hits.insert(hits.end(), answer->begin(), answer->end());
      }
      dir_graph::dedup_hits(hits);
      return checked(std::move(hits), properties_.size() == 1);
    }
    return std::nullopt;
  }

  // Returns a plain list, not an Answer: an id without a node means that nothing matches, so there
  // is no reason to try another index.
  NodeList id_equality(const Value& id) const {
    const auto node = dir_graph::lookup_by_id_normalized(graph_, type_, id);
    if (!node) return {};
    return checked({*node}, properties_.size() == 1);
  }

  Answer composite(const std::vector<EqualityPair>& pairs) const {
    std::vector<std::string> names;
    std::vector<Value> values;
    for (const EqualityPair& pair : pairs) {
      names.emplace_back(pair.name);
      values.push_back(pair.value.get());
    }
    auto answer = dir_graph::lookup_by_composite_predicate(graph_, type_, names, values);
    if (!answer) return std::nullopt;
    // Each pair stands for one equality matcher, so equal counts mean the index covered
    // everything. With age = 30, city = 'Rome' and score > 5 there are 2 pairs against 3 matchers,
    // and the nodes are tested again.
    return checked(std::move(*answer), pairs.size() == properties_.size());
  }

  // The first pair with a usable index decides, and the other pairs are left to checked(). The
  // nodes go untested only when that pair is the sole matcher.
  Answer single_property(const std::vector<EqualityPair>& pairs) const {
    for (const EqualityPair& pair : pairs) {
      if (auto answer = dir_graph::lookup_by_index(graph_, type_, pair.name, pair.value.get())) {
        return checked(std::move(*answer), pairs.size() == 1 && properties_.size() == 1);
      }
    }
    return std::nullopt;
  }

  // Every equality key of a string pair answered by the persistent index of its property.
  Answer persistent_keys(const EqualityPair& pair) const {
    // One string value may have to be looked up under several keys. Their hits are joined, and a
    // key without an answer makes the whole pair unanswered.
    const auto keys = dir_graph::equality_keys(pair.value.get());
    if (!keys) return std::nullopt;
    NodeList hits;
    for (const Value& key : *keys) {
      const auto answer = persistent_lookup(graph_.backend, type_, pair.name, key.as_string(), false);
      if (!answer) return std::nullopt;
      hits.insert(hits.end(), answer->begin(), answer->end());
    }
    dir_graph::dedup_hits(hits);
    return hits;
  }

  Answer persistent_equality(const std::vector<EqualityPair>& pairs) const {
    for (const EqualityPair& pair : pairs) {
      // Persistent indexes are asked here with string keys, so a value of another kind passes to
      // the next pair.
      if (!pair.value.get().is(Kind::String) ||
          !dir_graph::persistent_index_answers_point_lookup(graph_, type_, pair.name, pair.name)) {
        continue;
      }
      if (auto answer = persistent_keys(pair)) {
        return checked(std::move(*answer), pairs.size() == 1 && properties_.size() == 1);
      }
    }
    return std::nullopt;
  }

  // Tries the prefix matchers in turn and stops at the first one an index answers, even if the
  // answer is empty.
  Answer persistent_prefix() const {
    for (const auto& [name, matcher] : properties_) {
      const auto* prefix = std::get_if<matcher::StartsWith>(&matcher);
      if (prefix == nullptr || !dir_graph::persistent_index_answers_point_lookup(graph_, type_, name, name)) continue;
      if (auto answer = persistent_lookup(graph_.backend, type_, name, prefix->text, true)) {
        return checked(std::move(*answer), properties_.size() == 1);
      }
    }
    return std::nullopt;
  }

  Answer range() const {
    for (const auto& [name, matcher] : properties_) {
      const auto bounds = range_bounds(matcher);
      if (!bounds) continue;
      const std::string_view resolved = graph_.resolve_alias(type_, name);
      // Properties that resolve to one of these names get no answer from a range index, even if
      // one is registered under the name as written.
      if (resolved == "node_type" || resolved == "label" || resolved == "name" || resolved == "type") continue;
      // The index is found by the name in the pattern, while the resolved name serves just for the
      // test above.
      const auto index = graph_.range_indices.find(std::pair<std::string_view, std::string_view>{type_, name});
      if (index == graph_.range_indices.end()) continue;
      const auto segments = key_segments(*bounds);
      if (!segments) continue;
      NodeList hits;
      for (const auto& [lower, upper] : *segments) {
        for (const auto& [key, nodes] : dir_graph::range(index->second, lower, upper)) {
          // The segments only narrow the walk over the keys; within_bounds has the last word on
          // each key.
          if (within_bounds(*key, *bounds)) hits.insert(hits.end(), nodes->begin(), nodes->end());
        }
      }
      dir_graph::dedup_hits(hits);
      // Range hits are tested against the matchers even when the range is the only one.
      return checked(std::move(hits), false);
    }
    return std::nullopt;
  }

  const PatternExecutor& executor_;
  const DirGraph& graph_;
  std::string_view type_;
  const PropertyMatchers& properties_;
};

}  // namespace

// No value and an empty list mean different things to the caller: the first says nothing about the
// nodes and they must be found another way, the second says that no node matches.
std::optional<NodeList> PatternExecutor::try_index_lookup(std::string_view type, const PropertyMatchers& properties) const {
  return IndexLookup(*this, type, properties).run();
}

}  // namespace ombrel::graph::core::pattern_matching
