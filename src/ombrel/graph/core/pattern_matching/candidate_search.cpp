/*
 * Finds the nodes that fit one node pattern and reports which source gave them.
 * PatternExecutor::search_candidates builds a short-lived CandidateSearcher whose run() tries a
 * prebound variable first, then, as the pattern allows, indexes, and falls back to label lists or
 * a scan of the whole graph. In the helpers that return an optional list, none means that the
 * source cannot answer and the search moves on, while an empty list is a final answer of no nodes.
 * Failures from scans and filters travel up as unexpected values.
 */
#include "ombrel/graph/core/pattern_matching/candidate_search.hpp"

#include <algorithm>

#include "ombrel/graph/core/pattern_matching/closure_probe.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/core/pattern_matching/property_matching.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using datatypes::Kind;
using dir_graph::DirGraph;
using SearchResult = std::expected<CandidateSearch, std::string>;

constexpr std::size_t kScanCheckInterval = 4096;

SearchResult from(CandidateSource source, NodeResult nodes) {
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  return CandidateSearch{std::move(*nodes), source};
}

// Sorting comes first because std::unique drops only neighbouring repeats: {7, 3, 7} becomes {3,
// 7, 7} and then {3, 7}.
void sort_unique(NodeList& nodes) {
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
}

void append_new(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

// The candidate search for one node pattern, source by source.
class CandidateSearcher {
 public:
  // Keeps references to the executor, its graph and the pattern, so all three must outlive the
  // searcher. The extra labels are hashed here once and reused for every node tested.
  CandidateSearcher(const PatternExecutor& executor, const NodePattern& node)
      : executor_(executor), graph_(executor.graph), node_(node) {
    for (const std::string& label : node.extra_labels) extra_.push_back(InternedKey::from_name(label));
  }

  SearchResult run() const {
    // A bound variable settles the search even when its node fails the pattern, because
    // bound_variable() then returns an empty list rather than none.
    if (auto bound = bound_variable()) return CandidateSearch{std::move(*bound), CandidateSource::BoundVariable};
    if (!node_.properties) {
      if (node_.alt_labels) {
        return from(CandidateSource::LabelUnion, executor_.scan_label_union(*node_.alt_labels, nullptr, extra_));
      }
      if (!node_.node_type) return from(CandidateSource::FullScan, full_scan(nullptr));
      return single_label(nullptr);
    }
    const PropertyMatchers& properties = *node_.properties;
    // An IN over no values can match no node, so one such matcher empties the result before an
    // index or a scan is tried. This has to precede the branches below, which would otherwise do
    // that work for nothing.
    const bool empty_in = std::any_of(properties.begin(), properties.end(), [](const auto& entry) {
      const auto* in = std::get_if<matcher::In>(&entry.second);
      return in != nullptr && in->set.values.empty();
    });
    if (empty_in) return CandidateSearch{{}, CandidateSource::EmptyInList};
    if (node_.alt_labels) return alternation(properties);
    if (!node_.node_type) return label_less(properties);
    return single_label(&properties);
  }

  // What run() answers from the label's list alone, where the list lies.
  std::optional<std::span<const std::uint32_t>> lone_label_in_place() const {
    // Each test here rules out a case where run() would add to, filter or replace the plain list:
    // properties, alternatives, extra labels, a bound variable or secondary holders. The span is a
    // view, so it is good only while the list behind it stays unchanged.
    if (node_.properties || node_.alt_labels || !node_.node_type || !extra_.empty()) return std::nullopt;
    if (prebound_node() != executor_.prebound.end() || secondary_holders(*node_.node_type)) return std::nullopt;
    const auto listed = graph_.type_indices.get(*node_.node_type);
    return listed ? listed->in_one_piece() : std::nullopt;
  }

 private:
  PreboundNodes::const_iterator prebound_node() const {
    if (!node_.variable) return executor_.prebound.end();
    return std::find_if(executor_.prebound.begin(), executor_.prebound.end(),
                        [&](const auto& entry) { return entry.first == *node_.variable; });
  }

  // The bound node when it fits the pattern, else no node; none when the variable is not bound.
  std::optional<NodeList> bound_variable() const {
    const auto bound = prebound_node();
    if (bound == executor_.prebound.end()) return std::nullopt;
    const std::uint32_t n = bound->second;
    // A bound index with no node behind it gives an empty list, not none, so run() does not fall
    // through to a scan that would ignore the binding.
    if (!graph_.backend.node_view(n)) return NodeList{};
    if (node_.node_type && !carries_labels(n)) return NodeList{};
    if (node_.properties && !executor_.node_matches_properties(n, *node_.properties)) return NodeList{};
    return NodeList{n};
  }

  // Requires node_type, which is read even when alt_labels decide. One of the alternatives and
  // every extra label must be held: with alternatives A and B and extra label C, a node holding B
  // and C passes, one holding only A does not.
  bool carries_labels(std::uint32_t n) const {
    const auto held = dir_graph::node_labels(graph_, n);
    const auto holds = [&](InternedKey key) { return std::find(held.begin(), held.end(), key) != held.end(); };
    const std::vector<std::string> single{*node_.node_type};
    const auto& one_of = node_.alt_labels ? *node_.alt_labels : single;
    const auto holds_label = [&](const std::string& label) { return holds(InternedKey::from_name(label)); };
    return std::any_of(one_of.begin(), one_of.end(), holds_label) && std::all_of(extra_.begin(), extra_.end(), holds);
  }

  // The label's secondary holders, when secondary labels are in use and it has some.
  std::optional<NodeList> secondary_holders(std::string_view label) const {
    // The graph-wide flag saves hashing the label when no secondary labels are in use. An empty
    // holder list is reported as none, so callers need only one test.
    if (!graph_.has_secondary_labels) return std::nullopt;
    const auto found = graph_.secondary_labels.find(InternedKey::from_name(label));
    if (found == graph_.secondary_labels.end() || found->second.empty()) return std::nullopt;
    return found->second;
  }

  SearchResult alternation(const PropertyMatchers& properties) const {
    const auto& labels = *node_.alt_labels;
    const auto names = bound_equality_names(executor_.params, properties);
    // Indexes are used only if every label serves every bound equality name, since one unserved
    // label would need a scan anyway. The test for empty names matters because all_of over nothing
    // is true.
    const bool served = !names.empty() && std::all_of(labels.begin(), labels.end(), [&](const std::string& label) {
      return std::all_of(names.begin(), names.end(),
                         [&](std::string_view name) { return is_index_served(graph_, label, name); });
    });
    const auto union_scan = [&] {
      return from(CandidateSource::LabelUnion, executor_.scan_label_union(labels, &properties, extra_));
    };
    if (!served) return union_scan();
    NodeList found;
    for (const std::string& label : labels) {
      const auto answer = executor_.try_index_lookup(label, properties);
      // An index may still decline after the check above. The hits gathered so far are then
      // dropped and the union scan starts afresh, as a partial list would miss nodes.
      if (!answer) return union_scan();
      found.insert(found.end(), answer->begin(), answer->end());
      // Secondary holders are tested against the properties here, but their extra labels wait for
      // the single filter at the end, which covers index hits as well.
      if (const auto holders = secondary_holders(label)) {
        auto kept = executor_.filter_node_candidates(*holders, &properties, {});
        if (!kept) return std::unexpected(std::move(kept.error()));
        found.insert(found.end(), kept->begin(), kept->end());
      }
    }
    // A node can be reached through more than one label: hits {4, 9} for one and {4} for the next
    // give {4, 9, 4}, reduced here to {4, 9}.
    sort_unique(found);
    if (extra_.empty()) return CandidateSearch{std::move(found), CandidateSource::IndexedAlternation};
    return from(CandidateSource::IndexedAlternation, executor_.filter_node_candidates(found, nullptr, extra_));
  }

  SearchResult label_less(const PropertyMatchers& properties) const {
    if (auto hits = id_lookup(properties)) return CandidateSearch{std::move(*hits), CandidateSource::IdLookup};
    if (auto hits = global_index(properties, std::nullopt)) {
      return CandidateSearch{std::move(*hits), CandidateSource::GlobalIndex};
    }
    return from(CandidateSource::FullScan, full_scan(&properties));
  }

  // A label-less id equality answered per node type, ascending.
  std::optional<NodeList> id_lookup(const PropertyMatchers& properties) const {
    const auto found = properties.find("id");
    if (found == properties.end()) return std::nullopt;
    // The pairs refer into the matchers they come from, so the one-matcher map outlives them.
    const PropertyMatchers id_only{*found};
    const auto pairs = equality_pairs(executor_.params, id_only);
    // No pair means the id matcher gave no equality to look up, so the caller goes on to the other
    // sources. Past this point the answer is final, even when no type knows the id.
    if (pairs.empty()) return std::nullopt;
    NodeList hits;
    // Ids are looked up type by type, so several types may each contribute one node for the same
    // id. With further properties present, each hit must also pass the full match.
    for (const std::string_view type : graph_.type_indices.keys()) {
      const auto node = dir_graph::lookup_by_id_normalized(graph_, type, pairs.front().value.get());
      if (node && (properties.size() == 1 || executor_.node_matches_properties(*node, properties))) hits.push_back(*node);
    }
    std::sort(hits.begin(), hits.end());
    return hits;
  }

  // The first property a graph-wide persistent index answers, kept to `type` when one is given.
  std::optional<NodeList> global_index(const PropertyMatchers& properties, std::optional<std::string_view> type) const {
    // With a single property the index has already answered the whole condition, so only the type
    // remains to be tested. With more, the node is matched against all of them.
    const auto keep = [&](std::uint32_t n) {
      if (type && graph_.backend.node_type_of(n) != InternedKey::from_name(*type)) return false;
      return properties.size() == 1 || executor_.node_matches_properties(n, properties);
    };
    for (const auto& [property, matcher] : properties) {
      const auto candidates = servable_global_candidates(property, type, graph_);
      for (const std::string& candidate : candidates) {
        auto answer = global_lookup(candidate, matcher);
        if (!answer) continue;
        // The first index that answers ends the search, even if this filter leaves nothing. Later
        // properties need no lookup because keep() has already tested them.
        std::erase_if(*answer, [&](std::uint32_t n) { return !keep(n); });
        return answer;
      }
    }
    return std::nullopt;
  }

  // A prefix, or every equality key of a string, answered by the global index of `candidate`.
  std::optional<NodeList> global_lookup(std::string_view candidate, const PropertyMatcher& matcher) const {
    if (const auto* prefix = std::get_if<matcher::StartsWith>(&matcher)) {
      return graph_.backend.lookup_by_property_prefix_any_type(candidate, prefix->text);
    }
    const auto* equals = std::get_if<matcher::Equals>(&matcher);
    // Only string equalities go to the global index, since the lookup below takes its key through
    // as_string().
    if (equals == nullptr || !equals->value.is(Kind::String)) return std::nullopt;
    const auto keys = dir_graph::equality_keys(equals->value);
    if (!keys) return std::nullopt;
    NodeList hits;
    for (const Value& key : *keys) {
      const auto answer = graph_.backend.lookup_by_property_eq_any_type(candidate, key.as_string());
      // One unanswered key voids the whole lookup, as hits from the other keys alone could miss
      // nodes.
      if (!answer) return std::nullopt;
      hits.insert(hits.end(), answer->begin(), answer->end());
    }
    // The same node may turn up under more than one key.
    dir_graph::dedup_hits(hits);
    return hits;
  }

  // Tries the closure probe, the label's own indexes and the graph-wide index in that order, and
  // reads the label's list only when all decline or there are no properties. Requires node_type.
  SearchResult single_label(const PropertyMatchers* properties) const {
    const std::string& label = *node_.node_type;
    const auto holders = secondary_holders(label);
    if (properties != nullptr) {
      if (auto probed = closure_probe(label, *properties)) return std::move(*probed);
      if (auto answer = executor_.try_index_lookup(label, *properties)) {
        return from(CandidateSource::TypeIndexes, with_holders(std::move(*answer), holders, *properties));
      }
      // Giving the label makes global_index keep only nodes whose own type is that label, which
      // drops nodes holding it as a secondary label. with_holders() brings the matching ones back.
      if (auto answer = properties->empty() ? std::nullopt : global_index(*properties, label)) {
        return from(CandidateSource::TypedGlobalIndex, with_holders(std::move(*answer), holders, *properties));
      }
    }
    NodeList nodes;
    if (const auto listed = graph_.type_indices.get(label)) nodes = listed->to_vec();
    if (holders) nodes.insert(nodes.end(), holders->begin(), holders->end());
    // Without properties or extra labels there is nothing to filter, so the joined list is
    // returned as it stands.
    if (nodes.empty() || (properties == nullptr && extra_.empty())) {
      return CandidateSearch{std::move(nodes), CandidateSource::TypeList};
    }
    return from(CandidateSource::TypeList, executor_.filter_node_candidates(nodes, properties, extra_));
  }

  // The members' index answers of a closed managed label, when every member answers.
  std::optional<SearchResult> closure_probe(std::string_view label, const PropertyMatchers& properties) const {
    const auto names = bound_equality_names(executor_.params, properties);
    const auto members = closure_probe_members(graph_, label, names);
    if (!members) return std::nullopt;
    NodeList found;
    for (const std::string& member : *members) {
      const auto answer = executor_.try_index_lookup(member, properties);
      // If one member declines, the hits of the others are discarded and single_label() goes on to
      // its next source.
      if (!answer) return std::nullopt;
      found.insert(found.end(), answer->begin(), answer->end());
    }
    return from(CandidateSource::ClosureProbe, executor_.filter_node_candidates(found, nullptr, extra_));
  }

  // An index answer kept to the extra labels, then the label's secondary holders that match.
  NodeResult with_holders(NodeList answer, const std::optional<NodeList>& holders,
                          const PropertyMatchers& properties) const {
    // The index answer has already met the properties, so only the extra labels are checked. The
    // holders did not come from that answer and are tested for both.
    auto kept = executor_.filter_node_candidates(answer, nullptr, extra_);
    if (!kept || !holders) return kept;
    auto held = executor_.filter_node_candidates(*holders, &properties, extra_);
    if (!held) return held;
    kept->insert(kept->end(), held->begin(), held->end());
    return kept;
  }

  NodeResult full_scan(const PropertyMatchers* properties) const {
    NodeList nodes;
    // Space for every node is reserved only when every node will be kept; with properties the
    // number of matches is unknown.
    if (properties == nullptr) nodes.reserve(graph_.backend.node_count());
    std::size_t position = 0;
    for (const std::uint32_t n : graph_.backend.node_indices()) {
      // The test holds at positions 0, 4096, 8192 and so on, so even a short scan checks for
      // interruption once, before its first node. An interrupted scan returns the failure and
      // drops the nodes gathered.
      if (position++ % kScanCheckInterval == 0) {
        if (auto failure = executor_.node_scan_interrupted()) return std::unexpected(std::move(*failure));
      }
      if (properties == nullptr || executor_.node_matches_properties(n, *properties)) nodes.push_back(n);
    }
    return nodes;
  }

  const PatternExecutor& executor_;
  const DirGraph& graph_;
  const NodePattern& node_;
  std::vector<InternedKey> extra_;
};

}  // namespace

std::vector<std::string> servable_global_candidates(std::string_view property, std::optional<std::string_view> type,
                                                    const DirGraph& graph) {
  std::vector<std::string> names{std::string(property)};
  // Aliases are collected from all types, whatever type was given; the filter at the end drops
  // those that cannot serve it.
  if (property == "id") {
    for (const auto& [ignored, alias] : *graph.id_field_aliases) append_new(names, alias);
  }
  if (property == "name" || property == "title" || property == "label") {
    // For "name" the list becomes name, title, label: the requested property stays first and
    // append_new() skips its repeat. The order matters because global_index() takes the first
    // candidate that answers.
    for (const char* name : {"title", "label", "name"}) append_new(names, name);
    for (const auto& [ignored, alias] : *graph.title_field_aliases) append_new(names, alias);
  }
  std::erase_if(names, [&](const std::string& candidate) {
    return !dir_graph::persistent_index_answers_point_lookup(graph, type, property, candidate);
  });
  return names;
}

std::expected<CandidateSearch, std::string> PatternExecutor::search_candidates(const NodePattern& node) const {
  return CandidateSearcher(*this, node).run();
}

std::optional<std::span<const std::uint32_t>> PatternExecutor::candidates_in_place(const NodePattern& node) const {
  return CandidateSearcher(*this, node).lone_label_in_place();
}

// For callers that need only the nodes: the source is dropped and an error is passed on unchanged.
NodeResult PatternExecutor::find_matching_nodes(const NodePattern& node) const {
  auto found = search_candidates(node);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(found->nodes);
}

// Joins the holders of each label, then sorts, so a node with two of the labels appears once and
// is filtered once. Null properties and no extra labels mean no filtering.
NodeResult PatternExecutor::scan_label_union(std::span<const std::string> labels, const PropertyMatchers* properties,
                                             std::span<const InternedKey> extra_labels) const {
  NodeList nodes;
  for (const std::string& label : labels) {
    const auto held = dir_graph::nodes_with_label(graph, label);
    nodes.insert(nodes.end(), held.begin(), held.end());
  }
  if (nodes.empty()) return nodes;
  sort_unique(nodes);
  if (properties == nullptr && extra_labels.empty()) return nodes;
  return filter_node_candidates(nodes, properties, extra_labels);
}

}  // namespace ombrel::graph::core::pattern_matching
