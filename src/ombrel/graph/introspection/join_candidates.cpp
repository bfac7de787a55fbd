/*
 * Suggests pairs of node types that could be joined on a property of the same name, judged by how
 * many sampled values they share. compute_join_candidates turns the connection statistics into a
 * set of connected pairs, scans the remaining pairs of root types, then ranks and cuts the result.
 * Samples are read through a cache that lives for one scan, so a type's property is sampled once
 * however many pairs it appears in.
 */
#include "ombrel/graph/introspection/join_candidates.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <span>
#include <tuple>

#include <fmt/format.h>

#include "ombrel/datatypes/number_text.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::introspection {

using datatypes::Kind;
using datatypes::Value;
using dir_graph::DirGraph;
using dir_graph::PropertyTypes;

namespace {

using TypeSet = std::unordered_set<std::string>;
using TypePair = std::pair<std::string, std::string>;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Only the bytes A to Z change, whatever the locale, so "Int64" matches "int64" and non-ASCII
  // bytes must match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, {}, lower, lower);
}

bool is_one_of(std::string_view name, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return equals_ignoring_ascii_case(name, word); });
}

constexpr std::array<std::string_view, 3> kStringLike = {"str", "string", "uniqueid"};
constexpr std::array<std::string_view, 4> kNumeric = {"int", "int64", "float", "float64"};

// The text a value is compared by; none for Null and NaN.
std::optional<std::string> sample_text(const Value& value) {
  // Comparing by text lets values of different kinds meet: Int64 42 and String "42" both give
  // "42".
  switch (value.kind()) {
    case Kind::Null: return std::nullopt;
    case Kind::UniqueId: return fmt::format("{}", value.as_unique_id());
    case Kind::Int64: return fmt::format("{}", value.as_int64());
    case Kind::Float64:
      if (std::isnan(value.as_float64())) return std::nullopt;
      return datatypes::shortest_float_text(value.as_float64());
    case Kind::String: return std::string(value.as_string());
    default: return datatypes::debug_string(value);
  }
}

std::set<TypePair> connected_pairs(const std::vector<ConnectionTypeStats>& stats) {
  std::set<TypePair> pairs;
  for (const ConnectionTypeStats& record : stats) {
    for (const std::string& source : record.source_types) {
      for (const std::string& target : record.target_types) {
        // Both orders are stored, so a lookup need not know the edge's direction: sources {A} and
        // targets {B, C} give (A,B), (B,A), (A,C) and (C,A).
        pairs.emplace(source, target);
        pairs.emplace(target, source);
      }
    }
  }
  return pairs;
}

// The node types of the type index without a parent type, in byte order.
std::vector<std::string> root_type_names(const DirGraph& graph) {
  std::vector<std::string> names;
  for (const std::string_view type : graph.type_indices.keys()) {
    if (!graph.parent_types->contains(type)) names.emplace_back(type);
  }
  std::ranges::sort(names);
  return names;
}

// The declared properties of a type; nullptr when it declares none.
const PropertyTypes* declared_properties(const DirGraph& graph, const std::string& type) {
  const auto found = graph.node_type_metadata->find(type);
  // An empty property map counts as none, so callers have just nullptr to test. The pointer given
  // otherwise leads into the graph's metadata.
  if (found == graph.node_type_metadata->end() || found->second.empty()) return nullptr;
  return &found->second;
}

std::uint64_t overlap_of(const TypeSet& a, const TypeSet& b) {
  // Walking the smaller set keeps the cost low: 3 texts against 1000 take 3 lookups, and the count
  // is the same either way.
  const TypeSet& small = a.size() <= b.size() ? a : b;
  const TypeSet& large = a.size() <= b.size() ? b : a;
  return static_cast<std::uint64_t>(std::ranges::count_if(small, [&](const std::string& text) { return large.contains(text); }));
}

// The candidates of one pair of types, one per shared compatible property whose samples meet.
void add_pair_candidates(const DirGraph& graph, SampleCache& cache, const std::string& a, const std::string& b,
                         std::vector<JoinCandidate>& out) {
  const PropertyTypes* left = declared_properties(graph, a);
  const PropertyTypes* right = declared_properties(graph, b);
  if (left == nullptr || right == nullptr) return;
  for (const auto& [property, left_type] : *left) {
    const auto right_type = right->find(property);
    // Names and declared types are compared before any sampling, as sampling has to read nodes.
    if (right_type == right->end() || !types_compatible(left_type, right_type->second)) continue;
    populate_sample(cache, graph, a, property);
    const auto& left_texts = cache.at({a, property});
    if (!left_texts) continue;
    // left_texts is still referenced while this call may add an entry, so the cache must be a
    // container whose insertions leave references to other entries valid.
    populate_sample(cache, graph, b, property);
    const auto& right_texts = cache.at({b, property});
    if (!right_texts) continue;
    if (const std::uint64_t overlap = overlap_of(*left_texts, *right_texts); overlap > 0) {
      out.push_back({a, property, left_texts->size(), b, property, right_texts->size(), overlap});
    }
  }
}

// The candidates of the unconnected pairs in byte order, until kJoinCandidatesScanned exist
// before a pair (the pair in progress is finished).
std::vector<JoinCandidate> scan_type_pairs(const DirGraph& graph, const std::set<TypePair>& connected) {
  const std::vector<std::string> names = root_type_names(graph);
  SampleCache cache;
  std::vector<JoinCandidate> candidates;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Starting at i + 1 takes each pair once and never a type with itself: A, B, C give (A,B),
    // (A,C), (B,C). The left type thus sorts before the right one.
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      if (candidates.size() >= kJoinCandidatesScanned) return candidates;
      if (!connected.contains({names[i], names[j]})) add_pair_candidates(graph, cache, names[i], names[j], candidates);
    }
  }
  return candidates;
}

}  // namespace

bool types_compatible(std::string_view a, std::string_view b) {
  // Both names must fall in the same group: "int" goes with "float64", but "str" does not go with
  // "int", and "bool" is in neither group, so it does not even match itself.
  return (is_one_of(a, kStringLike) && is_one_of(b, kStringLike)) || (is_one_of(a, kNumeric) && is_one_of(b, kNumeric));
}

void populate_sample(SampleCache& cache, const DirGraph& graph, std::string_view node_type, std::string_view property) {
  // The entry is made before any node is read and stays in place when nothing usable is found, so
  // a fruitless read is not repeated either.
  auto [entry, fresh] = cache.try_emplace({std::string(node_type), std::string(property)});
  if (!fresh) return;
  TypeSet texts;
  if (const auto nodes = graph.type_indices.get(node_type)) {
    const storage::InternedKey key = storage::InternedKey::from_name(property);
    for (const std::uint32_t node : *nodes) {
      // The limit is on distinct texts, not on nodes read: a property with few different values
      // can have all nodes of its type read.
      if (texts.size() >= kSampleTexts) break;
      const auto value = graph.backend.get_node_property(node, key);
      if (!value) continue;
      if (auto text = sample_text(*value)) texts.insert(std::move(*text));
    }
  }
  // An entry left without a set tells callers that there is nothing to compare; a set that is
  // present is never empty.
  if (!texts.empty()) entry->second = std::move(texts);
}

std::vector<JoinCandidate> compute_join_candidates(const DirGraph& graph, const std::vector<ConnectionTypeStats>& stats) {
  std::vector<JoinCandidate> candidates = scan_type_pairs(graph, connected_pairs(stats));
  // Overlap descending, then names ascending.
  std::ranges::sort(candidates, [](const JoinCandidate& x, const JoinCandidate& y) {
    // Overlap is swapped between the two sides to sort it downwards while the names sort upwards:
    // 9 comes before 4, and equal overlaps go by name. The right property needs no comparing, as
    // it always equals the left one.
    return std::tie(y.overlap, x.left_type, x.right_type, x.left_property) <
           std::tie(x.overlap, y.left_type, y.right_type, y.left_property);
  });
  // Cutting after the sort keeps the largest overlaps among the pairs scanned.
  if (candidates.size() > kJoinCandidatesKept) candidates.resize(kJoinCandidatesKept);
  return candidates;
}

}  // namespace ombrel::graph::introspection
