/*
 * Writes the detailed description of requested connection types as XML text. All names are first
 * checked against the graph's connection statistics, and then each type gets one topic. For a
 * topic, a single accumulator is filled from the connectivity cache and an edge walk, and the
 * writers for endpoint pairs, properties and samples read from it. The writers append to the same
 * output string, so their call order is the order of the elements.
 */
#include "ombrel/graph/introspection/describe/connection_detail.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "ombrel/datatypes/value_order.hpp"
#include "ombrel/graph/constraints/constraint_kinds.hpp"
#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "ombrel/graph/introspection/describe/value_display.hpp"
#include "ombrel/graph/introspection/describe/xml_text.hpp"
#include "ombrel/graph/introspection/detail/prop_accum.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
using storage::InternedKeyHash;
using storage::KeyValue;

constexpr std::size_t kSamples = 2;
// Besides bounding memory, this limit acts as a signal: write_connection_property takes a list of
// exactly this length to mean that more distinct values may exist.
constexpr std::size_t kDistinctHeld = 16;
constexpr std::size_t kSampleProperties = 4;
// These names are left out when properties and samples are written; the accumulator still collects
// them.
constexpr std::array<std::string_view, 3> kBookkeeping = {"git_sha", "modified_by", "updated_at"};

bool is_bookkeeping(std::string_view name) { return std::ranges::find(kBookkeeping, name) != kBookkeeping.end(); }

// The kind is tested before as_float64 is called, so the NaN check only touches values that hold a
// float.
bool is_countable(const Value& value) {
  return !value.is_null() && !(value.is(datatypes::Kind::Float64) && std::isnan(value.as_float64()));
}

// Expects a value that passed is_countable. The count keeps rising after the distinct list is
// full: 20 edges with 20 different values give non_null 20 and 16 held values. The type name stays
// that of the first value, even if later ones have another kind.
void add_value(EdgePropertyAccum& accum, const Value& value) {
  ++accum.non_null;
  if (!accum.type_name) accum.type_name = detail::short_type_name(value.kind());
  // The size test comes first, so a full list is no longer searched for each further edge.
  if (accum.distinct.size() < kDistinctHeld && std::ranges::find(accum.distinct, value) == accum.distinct.end()) {
    accum.distinct.push_back(value);
  }
}

struct KeyPairHash {
  std::size_t operator()(const std::pair<InternedKey, InternedKey>& keys) const {
    return static_cast<std::size_t>(keys.first.value * 31 + keys.second.value);
  }
};
struct KeyPairEqual {
  bool operator()(const std::pair<InternedKey, InternedKey>& a, const std::pair<InternedKey, InternedKey>& b) const {
    return a.first == b.first && a.second == b.second;
  }
};

// A type without a metadata entry still has its properties collected, because nothing is known
// about them. Only an entry with an empty property_types map turns collection off.
bool collects_properties(const DirGraph& graph, std::string_view name) {
  const auto found = graph.connection_type_metadata->find(name);
  return found == graph.connection_type_metadata->end() || !found->second.property_types.empty();
}

// The named (property, accumulator) entries to show: no bookkeeping name, something counted, by name.
std::vector<std::pair<std::string_view, const EdgePropertyAccum*>> shown_properties(
    const DirGraph& graph, const ConnectionTopicAccum& accum) {
  // The entries hold views of interner names and pointers into accum, so both must outlive the
  // returned vector.
  std::vector<std::pair<std::string_view, const EdgePropertyAccum*>> shown;
  for (const auto& [key, property] : accum.properties) {
    const auto name = graph.interner.try_resolve(key);
    if (name && !is_bookkeeping(*name) && property.non_null > 0) shown.emplace_back(*name, &property);
  }
  // The accumulator map is unordered; sorting by name gives the output a stable order.
  std::ranges::sort(shown, {}, [](const auto& entry) { return entry.first; });
  return shown;
}

// Gives an empty text for a node without a type. A typed node without a title gives its type and a
// colon, such as "Person:".
std::string endpoint_text(const DirGraph& graph, std::uint32_t node, std::optional<std::size_t> limit) {
  const auto type = graph.backend.node_type_of(node);
  if (!type) return "";
  const auto title = graph.backend.get_node_title(node);
  return fmt::format("{}:{}", graph.interner.try_resolve(*type).value_or(""),
                     title ? value_display_compact(*title, limit) : "");
}

std::string sample_attributes(const DirGraph& graph, const SampleEdge& sample, std::optional<std::size_t> limit) {
  std::string attributes;
  append_attribute(attributes, "from", endpoint_text(graph, sample.source, limit));
  append_attribute(attributes, "to", endpoint_text(graph, sample.target, limit));
  std::vector<std::pair<std::string_view, const Value*>> named;
  for (const KeyValue& pair : sample.properties) {
    const auto name = graph.interner.try_resolve(pair.first);
    if (name && !is_bookkeeping(*name) && is_countable(pair.second)) named.emplace_back(*name, &pair.second);
  }
  // Sorting before the cut decides which properties survive: of e, d, c, b and a, the sample shows
  // a, b, c and d. The min keeps resize from padding a shorter list with empty entries, whose null
  // pointers the loop below would dereference.
  std::ranges::sort(named, {}, [](const auto& entry) { return entry.first; });
  named.resize(std::min(named.size(), kSampleProperties));
  for (const auto& [name, value] : named) {
    attributes += fmt::format(" {}=\"{}\"", xml_escape(name), xml_escape(value_display_compact(*value, limit)));
  }
  return attributes;
}

void write_endpoints(std::string& out, const ConnectionTopicAccum& accum, std::uint64_t max_pairs) {
  std::vector<std::pair<const std::pair<std::string, std::string>*, std::uint64_t>> pairs;
  for (const auto& [names, count] : accum.pair_counts) pairs.emplace_back(&names, count);
  // The pairs arrive from an ordered map, so the stable sort leaves equal counts in name order.
  std::ranges::stable_sort(pairs, [](const auto& a, const auto& b) { return a.second > b.second; });
  const bool truncated = pairs.size() > max_pairs;
  // The cast cannot lose bits: it is made only when max_pairs is smaller than the vector's size.
  const std::size_t shown = truncated ? static_cast<std::size_t>(max_pairs) : pairs.size();
  out += truncated ? fmt::format("    <endpoints total=\"{}\" shown=\"{}\">\n", pairs.size(), shown)
                   : std::string("    <endpoints>\n");
  for (std::size_t i = 0; i < shown; ++i) {
    out += fmt::format("      <pair from=\"{}\" to=\"{}\" count=\"{}\"/>\n", xml_escape(pairs[i].first->first),
                       xml_escape(pairs[i].first->second), pairs[i].second);
  }
  // The pairs left out are summed up in one line. With counts 9, 5, 2 and 1 and max_pairs 2, it
  // reports 2 pairs and 3 edges. With max_pairs 0, no pair is listed and this line covers all of
  // them.
  if (truncated) {
    std::uint64_t edges = 0;
    for (std::size_t i = shown; i < pairs.size(); ++i) edges += pairs[i].second;
    out += fmt::format("      <more pairs=\"{}\" edges=\"{}\"/>\n", pairs.size() - shown, edges);
  }
  out += "    </endpoints>\n";
}

// The count in the opening tag comes from the statistics, not from the walk, which may stop early.
// A type with no property to show gets no properties element, while the samples element is written
// even when it is empty.
void write_topic(std::string& out, const DirGraph& graph, const ConnectionTypeStats& stats, std::uint64_t max_pairs,
                 std::optional<std::size_t> limit) {
  const std::string& name = stats.connection_type;
  const ConnectionTopicAccum accum = accumulate_connection_topic(graph, name, InternedKey::from_name(name));
  const std::string element = xml_escape(name);
  out += fmt::format("  <{} count=\"{}\">\n", element, stats.count);
  write_endpoints(out, accum, max_pairs);
  const auto properties = shown_properties(graph, accum);
  if (!properties.empty()) {
    out += "    <properties>\n";
    for (const auto& [property, entry] : properties) write_connection_property(out, graph, name, property, *entry, limit);
    out += "    </properties>\n";
  }
  out += "    <samples>\n";
  for (const SampleEdge& sample : accum.samples) out += fmt::format("      <edge {}/>\n", sample_attributes(graph, sample, limit));
  out += fmt::format("    </samples>\n  </{}>\n", element);
}

}  // namespace

ConnectionTopicAccum accumulate_connection_topic(const DirGraph& graph, std::string_view name, InternedKey key) {
  ConnectionTopicAccum accum;
  const auto cached = validated_type_connectivity_cache(graph);
  if (cached) {
    for (const ConnectivityTriple& row : *cached) {
      if (row.conn == name) accum.pair_counts[{row.src, row.tgt}] = row.count;
    }
  }
  // With a cache, the pair counts are already complete, and counting again in the walk would only
  // repeat the work.
  const bool pairs = !cached;
  const bool properties = collects_properties(graph, name);
  // Counting by interned keys avoids building two strings per edge; the names are resolved once
  // per distinct pair after the walk.
  std::unordered_map<std::pair<InternedKey, InternedKey>, std::uint64_t, KeyPairHash, KeyPairEqual> keyed_pairs;
  graph.backend.for_each_edge_of_conn_type_with_ends(
      key, [&](std::uint32_t source, std::uint32_t target, const dir_graph::EdgeData& edge) {
        if (pairs) {
          const auto source_type = graph.backend.node_type_of(source);
          const auto target_type = graph.backend.node_type_of(target);
          if (source_type && target_type) ++keyed_pairs[{*source_type, *target_type}];
        }
        if (properties) {
          for (const KeyValue& pair : edge.properties.pairs()) {
            // The map entry is created only when a value counts, so a property that is Null on
            // every edge gets no accumulator.
            if (is_countable(pair.second)) add_value(accum.properties[pair.first], pair.second);
          }
        }
        // The first edges visited become the samples. Their properties are copied, so a sample
        // does not depend on the edge once the callback returns.
        if (accum.samples.size() < kSamples) {
          const auto stored = edge.properties.pairs();
          accum.samples.push_back({{stored.begin(), stored.end()}, source, target});
        }
        // If neither pairs nor properties are needed, the first edge leaves one sample and the
        // walk goes on, and the second fills the list and stops it. Otherwise every edge of the
        // type has to be seen.
        const bool more = pairs || properties || accum.samples.size() < kSamples;
        return more ? storage::backend::VisitAnswer::Continue : storage::backend::VisitAnswer::Stop;
      });
  for (const auto& [types, count] : keyed_pairs) {
    const auto source = graph.interner.try_resolve(types.first);
    const auto target = graph.interner.try_resolve(types.second);
    // A pair is dropped if either type key has no name in the interner.
    if (source && target) accum.pair_counts[{std::string(*source), std::string(*target)}] += count;
  }
  return accum;
}

void write_connection_property(std::string& out, const DirGraph& graph, std::string_view type,
                               std::string_view property, const EdgePropertyAccum& accum,
                               std::optional<std::size_t> value_len_limit) {
  // The accumulator is const, so the values are sorted in a copy.
  std::vector<Value> values = accum.distinct;
  std::ranges::sort(values, datatypes::CmpLess{});
  std::string extra;
  // A full list may be incomplete, so only its least held value is shown, as a sample. In that
  // case the unique attribute below reads 16 and means at least 16. With 1 to 15 values the list
  // is complete and goes into vals.
  if (values.size() == kDistinctHeld) {
    extra = fmt::format(" sample=\"{}\"", xml_escape(value_display_compact(values.front(), value_len_limit)));
  } else if (!values.empty()) {
    extra = fmt::format(" vals=\"{}\"",
                        xml_escape(fmt::format("{}", fmt::join(truncated_value_displays(values, value_len_limit), "|"))));
  }
  if (dir_graph::has_rel_not_null_constraint(graph, type, property)) extra += " constraint=\"not_null\"";
  // Declared types are nested by connection type and then by property; a miss at either level adds
  // no attribute.
  if (const auto declared = graph.rel_ddl_property_type_constraints.find(std::string(type));
      declared != graph.rel_ddl_property_type_constraints.end()) {
    if (const auto entry = declared->second.find(std::string(property)); entry != declared->second.end()) {
      extra += fmt::format(" declared_type=\"{}\"", constraints::ddl_name(entry->second));
    }
  }
  // The text in extra already has its leading space and its escaping, so it goes in unchanged. The
  // type falls back to "unknown" for an accumulator that counted nothing.
  out += fmt::format("      <prop name=\"{}\" type=\"{}\" non_null=\"{}\" unique=\"{}\"{}/>\n", xml_escape(property),
                     accum.type_name.value_or("unknown"), accum.non_null, values.size(), extra);
}

std::expected<void, std::string> write_connections_detail(std::string& out, const DirGraph& graph,
                                                          std::span<const std::string> names, std::uint64_t max_pairs,
                                                          std::optional<std::size_t> value_len_limit) {
  // The requested list points into this vector, so it must stay alive and unchanged until the last
  // topic is written.
  const std::vector<ConnectionTypeStats> stats = compute_connection_type_stats(graph);
  std::vector<const ConnectionTypeStats*> requested;
  // Every name is resolved before the first append, so a failure leaves out as it was. A name
  // given twice yields two topics, and an empty list yields an empty connections element.
  for (const std::string& name : names) {
    const auto found = std::ranges::find(stats, name, &ConnectionTypeStats::connection_type);
    if (found == stats.end()) {
      std::vector<std::string_view> known;
      for (const ConnectionTypeStats& entry : stats) known.emplace_back(entry.connection_type);
      std::ranges::sort(known);
      return std::unexpected(fmt::format("Connection type '{}' not found. Available: {}", name, fmt::join(known, ", ")));
    }
    requested.push_back(&*found);
  }
  out += "<connections>\n";
  for (const ConnectionTypeStats* entry : requested) write_topic(out, graph, *entry, max_pairs, value_len_limit);
  out += "</connections>\n";
  return {};
}

}  // namespace ombrel::graph::introspection::describe
