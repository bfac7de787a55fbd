/*
 * Estimates how many nodes a node pattern matches, trying the most exact source first. Alternative
 * labels are answered from label counts alone; otherwise the type's node counts are gathered once
 * and passed to each step. An entry on the id decides first, then the first entry an index can
 * answer, and only then is the base divided by the number of distinct values or by fixed factors.
 * An empty optional means that a step has no answer and the next one runs, whereas 0 is a real
 * answer. The graph is only read, and sums and products stop at kUnbounded instead of wrapping.
 */
#include "ombrel/graph/languages/cypher/planner/node_selectivity.hpp"

#include <optional>
#include <string>
#include <unordered_set>

#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

namespace pm = core::pattern_matching;
namespace mt = core::pattern_matching::matcher;
using datatypes::Value;
using dir_graph::DirGraph;

// What the scans over a node's property map work from.
struct NodeCounts {
  const std::string* type;  // nullptr without a node_type
  Estimate base;            // nodes of the type plus those with it as a secondary label
  // Part of `base`, kept apart because the id and index estimates add it to their own hit counts.
  Estimate secondary;
};

// Rounds up, 101 / 10 to 11, without the usual a + b - 1, which could wrap for a large `a`. `b`
// must not be 0.
Estimate ceil_div(Estimate a, Estimate b) { return a / b + (a % b != 0 ? 1 : 0); }

// Repeated values count once: [1, 1, 2] gives 2.
Estimate distinct_count(const datatypes::MembershipSet& set) {
  const std::unordered_set<Value, datatypes::ValueHash> distinct(set.values.begin(), set.values.end());
  return distinct.size();
}

Estimate alternative_labels(const std::vector<std::string>& labels, const DirGraph& graph) {
  Estimate sum = 0;
  for (const std::string& label : labels) sum = saturating_add(sum, dir_graph::label_cardinality(graph, label));
  // The counts are summed without removing nodes shared between labels; the sum is raised to 1
  // when no label has nodes.
  return std::max<Estimate>(sum, 1);
}

// A type with 200 nodes of its own and 15 carrying it as a secondary label gives a base of 215; an
// unknown type gives 0. The result points into `node` and must not outlive it.
NodeCounts node_counts(const pm::NodePattern& node, const DirGraph& graph) {
  if (!node.node_type) return {nullptr, graph.backend.node_count(), 0};
  const auto typed = graph.type_indices.get(*node.node_type);
  const Estimate nodes = typed ? typed->size() : 0;
  const auto secondary = graph.secondary_labels.find(storage::InternedKey::from_name(*node.node_type));
  const Estimate labelled = secondary == graph.secondary_labels.end() ? 0 : secondary->second.size();
  return {&*node.node_type, saturating_add(nodes, labelled), labelled};
}

Estimate id_list_estimate(const mt::In& in, const NodeCounts& counts, const DirGraph& graph) {
  if (in.set.values.empty()) return 0;
  // Without a type there is no id index to ask, so each distinct id is taken to match one node.
  if (counts.type == nullptr) return distinct_count(in.set);
  // A set, so two listed values that lead to the same node count once. Three ids of which two
  // exist, with 15 secondary nodes, give 17.
  std::unordered_set<std::uint32_t> found;
  for (const Value& id : in.set.values) {
    if (const auto node = dir_graph::lookup_by_id_normalized(graph, *counts.type, id)) found.insert(*node);
  }
  return saturating_add(counts.secondary, found.size());
}

// Whether `key` names the node id: "id", or the property the type keeps its ids under. An id
// names one node of its type, so no count of distinct values is needed, nor recounted after
// a write.
bool is_id_key(const std::string& key, const NodeCounts& counts, const DirGraph& graph) {
  return key == "id" || (counts.type != nullptr && graph.resolve_alias(*counts.type, key) == "id");
}

// The estimate an id entry decides, scanning the map once; none when no entry decides.
std::optional<Estimate> id_shortcut(const pm::PropertyMatchers& properties, const NodeCounts& counts,
                                    const DirGraph& graph) {
  for (const auto& [key, matcher] : properties) {
    // An id entry with another kind of matcher, such as a range, decides nothing and the scan goes
    // on.
    if (!is_id_key(key, counts, graph)) continue;
    if (std::holds_alternative<mt::Equals>(matcher) || std::holds_alternative<mt::EqualsParam>(matcher)) {
      return saturating_add(counts.secondary, 1);
    }
    if (const auto* in = std::get_if<mt::In>(&matcher)) return id_list_estimate(*in, counts, graph);
  }
  return std::nullopt;
}

// `counts.type` must not be null; the caller checks it. Zero for an empty list is an answer, while
// none sends the caller on to the next entry.
std::optional<Estimate> indexed_list(const std::string& key, const mt::In& in, const NodeCounts& counts,
                                     const DirGraph& graph) {
  if (in.set.values.empty()) return 0;
  if (!dir_graph::point_lookup_index_key(graph, *counts.type, key)) return std::nullopt;
  std::unordered_set<std::uint32_t> found;
  for (const Value& value : in.set.values) {
    const auto hits = dir_graph::lookup_by_index(graph, *counts.type, key, value);
    // One value the index cannot answer discards the whole list, since a partial count would be
    // too low.
    if (!hits) return std::nullopt;
    found.insert(hits->begin(), hits->end());
  }
  return saturating_add(counts.secondary, found.size());
}

// The estimate of the first entry an index answers; none when no index answers.
std::optional<Estimate> index_answer(const pm::PropertyMatchers& properties, const NodeCounts& counts,
                                     const DirGraph& graph) {
  // Entries compared with a parameter are passed over here and left to the division.
  for (const auto& [key, matcher] : properties) {
    if (const auto* equals = std::get_if<mt::Equals>(&matcher)) {
      if (const auto hits = dir_graph::lookup_by_index(graph, *counts.type, key, equals->value)) {
        return std::max<Estimate>(saturating_add(counts.secondary, hits->size()), 1);
      }
    } else if (const auto* in = std::get_if<mt::In>(&matcher)) {
      if (const auto estimate = indexed_list(key, *in, counts, graph)) return estimate;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> known_ndv(const std::string& key, const NodeCounts& counts, const DirGraph& graph) {
  if (counts.type == nullptr) return std::nullopt;
  return dir_graph::property_ndv(graph, *counts.type, key);
}

// Divides the base by every entry in map order; an empty IN list gives 0.
Estimate divided_estimate(const pm::PropertyMatchers& properties, const NodeCounts& counts, const DirGraph& graph) {
  Estimate e = counts.base;
  const Estimate floor_of_lists = ceil_div(counts.base, 10);
  for (const auto& [key, matcher] : properties) {
    if (std::holds_alternative<mt::Equals>(matcher) || std::holds_alternative<mt::EqualsParam>(matcher)) {
      const std::optional<std::uint64_t> ndv = known_ndv(key, counts, graph);
      // A property with no recorded values divides by 1, not by 0.
      e /= ndv ? std::max<std::uint64_t>(*ndv, 1) : 100;
    } else if (const auto* in = std::get_if<mt::In>(&matcher)) {
      if (in->set.values.empty()) return 0;
      if (const std::optional<std::uint64_t> ndv = known_ndv(key, counts, graph)) {
        // Capping the list at the number of distinct values keeps a long list from raising the
        // estimate above what it was before this entry, apart from the floor below.
        const Estimate matched = saturating_mul(e, std::min<Estimate>(*ndv, distinct_count(in->set)));
        e = ceil_div(matched, std::max<std::uint64_t>(*ndv, 1));
      } else {
        e /= 10;
      }
      e = std::max({e, floor_of_lists, Estimate{1}});
    } else {
      e /= 10;
    }
  }
  // Integer division may have reached 0, for instance 20 / 100; only an empty IN list may report 0
  // from here.
  return std::max<Estimate>(e, 1);
}

}  // namespace

// Tests by subtraction first, so a sum past kUnbounded is never formed.
Estimate saturating_add(Estimate a, Estimate b) { return a > kUnbounded - b ? kUnbounded : a + b; }

Estimate saturating_mul(Estimate a, Estimate b) {
  Estimate product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kUnbounded : product;
}

Estimate estimate_node_selectivity(const pm::NodePattern& node, const DirGraph& graph) {
  if (node.alt_labels) return alternative_labels(*node.alt_labels, graph);
  const NodeCounts counts = node_counts(node, graph);
  if (!node.properties || node.properties->empty()) {
    // A pattern with neither type nor properties restricts nothing and gets kUnbounded, not the
    // node count, so it ranks behind every bounded estimate.
    return counts.type == nullptr ? kUnbounded : std::max<Estimate>(counts.base, 1);
  }
  if (const auto decided = id_shortcut(*node.properties, counts, graph)) return *decided;
  // Index lookups need a type name, so untyped patterns go straight to the division.
  if (counts.type != nullptr) {
    if (const auto answered = index_answer(*node.properties, counts, graph)) return *answered;
  }
  return divided_estimate(*node.properties, counts, graph);
}

Estimate estimate_node_selectivity_in_context(const pm::NodePattern& node, const DirGraph& graph,
                                              const NameSet& bound) {
  // A bound variable already stands for one node, whatever its labels or properties say.
  if (node.variable && bound.contains(*node.variable)) return 1;
  return estimate_node_selectivity(node, graph);
}

}  // namespace ombrel::graph::languages::cypher::planner
