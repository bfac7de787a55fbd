/*
 * Turns one description request into text by choosing among three forms: focused parts, the detail
 * of named node types, or a full inventory. compute_description opens the query scope and takes
 * the first form that applies, in that order. Focused parts share one buffer and are appended one
 * after another; the first writer that fails ends the request with its message, and the text
 * collected so far is dropped. The form of a full inventory depends on graph_scale, which goes by
 * the number of core types and not by nodes or edges.
 */
#include "ombrel/graph/introspection/describe/describe.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <span>
#include <string_view>

#include "common/text/utf8.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/capabilities.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "ombrel/graph/introspection/describe/connection_detail.hpp"
#include "ombrel/graph/introspection/describe/connections_overview.hpp"
#include "ombrel/graph/introspection/describe/inventory_capped.hpp"
#include "ombrel/graph/introspection/describe/inventory_detailed.hpp"
#include "ombrel/graph/introspection/describe/inventory_extreme.hpp"
#include "ombrel/graph/introspection/describe/ontology_section.hpp"
#include "ombrel/graph/introspection/describe/standing_notes.hpp"
#include "ombrel/graph/introspection/describe/type_search.hpp"
#include "ombrel/graph/introspection/describe/type_detail.hpp"
#include "ombrel/graph/introspection/describe/xml_text.hpp"
#include "ombrel/graph/introspection/reference/query_reference.hpp"
#include "ombrel/graph/mutation/did_you_mean.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using capabilities::TypeCapabilities;
using dir_graph::DirGraph;
using Described = std::expected<std::string, std::string>;
using Appended = std::expected<void, std::string>;

// Starting capacities only: longer text makes the string grow, so neither value limits the output.
constexpr std::size_t kFocusedBufferBytes = 4096;
constexpr std::size_t kTypeFocusedBufferBytes = 2048;
// The not-found error lists every type name up to this many, else points to the type search.
constexpr std::size_t kTypeNamesListed = 100;
constexpr std::uint64_t kDefaultMaxPairs = 50;
constexpr std::string_view kTypeDetailIndent = "  ";

// Off is the first alternative of the variant, so a part left untouched in DescribeOptions holds
// it and counts as not asked for.
bool is_off(const CypherDetail& detail) { return std::holds_alternative<Off>(detail); }

// Builds the message from a sorted copy of the type names, so the listing does not depend on the
// order in which the index yields its keys. With 100 types all names are listed; with 101 the
// message gives the count and a search hint instead.
std::string type_not_found(const DirGraph& graph, const std::string& name, HintStyle style) {
  std::vector<std::string> names;
  for (const std::string_view type : graph.type_indices.keys()) names.emplace_back(type);
  std::ranges::sort(names);
  const std::string suggestion = mutation::did_you_mean(name, names);
  if (names.size() <= kTypeNamesListed) {
    return fmt::format("Node type '{}' not found.{} Available: {}", name, suggestion, fmt::join(names, ", "));
  }
  // The search pattern is the missing name in lower case: 'Person' gives type_search='person' and
  // --type-search person as the two forms.
  const std::string lower = common::text::to_lower(name);
  return fmt::format("Node type '{}' not found.{} {} types in graph — use {} to search.", name, suggestion,
                     names.size(),
                     hint_form(style, fmt::format("type_search='{}'", lower), fmt::format("--type-search {}", lower)));
}

Described type_focused_description(const DirGraph& graph, std::span<const std::string> types,
                                   const DescribeOptions& options) {
  // All names are checked before any text is built, so one unknown name fails the whole request,
  // and the error is about the first unknown one in the caller's order.
  for (const std::string& name : types) {
    if (!graph.type_indices.contains_key(name)) return std::unexpected(type_not_found(graph, name, options.hint_style));
  }
  const capabilities::CapabilityMap flags = capabilities::compute_type_capabilities_for(graph, types);
  std::string out;
  out.reserve(kTypeFocusedBufferBytes);
  out += "<graph ombrel_version=\"0.17.1\">\n";
  write_graph_instructions(out, graph);
  write_ontology(out, graph, types);
  write_user_schema_version(out, graph);
  // Details follow the caller's order, and a name given twice is written twice. A type without an
  // entry in the flags gets default capabilities and is still described.
  for (const std::string& name : types) {
    const auto entry = flags.find(name);
    write_type_detail(out, graph, name, entry == flags.end() ? TypeCapabilities{} : entry->second, kTypeDetailIndent,
                      nullptr, options.value_len_limit);
  }
  out += "</graph>";
  return out;
}

Described full_description(const DirGraph& graph, const DescribeOptions& options) {
  // Medium and Large share a builder and differ only in whether its type list is capped. Extreme
  // leaves the switch for the return below it, so each path returns a value.
  switch (graph_scale(graph)) {
    case GraphScale::Small: return build_inventory_with_detail(graph, options.value_len_limit, options.hint_style);
    case GraphScale::Medium: return build_inventory_capped(graph, false, options.hint_style);
    case GraphScale::Large: return build_inventory_capped(graph, true, options.hint_style);
    case GraphScale::Extreme: break;
  }
  return build_extreme_inventory(graph, options.hint_style);
}

using OverviewWriter = void (*)(std::string&, HintStyle);
using TopicsWriter = Appended (*)(std::string&, std::span<const std::string>, HintStyle);

// Appends the overview or the topics `detail` asks for; nothing for Off.
Appended write_reference(std::string& out, const CypherDetail& detail, OverviewWriter overview, TopicsWriter topics,
                         HintStyle style) {
  // The variant holds one alternative at a time, so at most one writer runs. Only the topics
  // writer can report an error.
  if (std::holds_alternative<Overview>(detail)) overview(out, style);
  if (const Topics* listed = std::get_if<Topics>(&detail)) return topics(out, listed->names, style);
  return {};
}

// Concatenates the requested parts in a fixed order: type search, connections, Cypher, fluent. It
// adds no enclosing graph element, and options.types has no effect here.
Described focused_request(const DirGraph& graph, const DescribeOptions& options) {
  std::string out;
  out.reserve(kFocusedBufferBytes);
  if (options.type_search) {
    out += build_type_search_results(graph, *options.type_search, options.hint_style);
  }
  if (std::holds_alternative<Overview>(options.connections)) write_connections_overview(out, graph, options.hint_style);
  if (const Topics* listed = std::get_if<Topics>(&options.connections)) {
    // Only an unset max_pairs becomes 50; an explicit 0 is passed on as 0.
    auto written = write_connections_detail(out, graph, listed->names, options.max_pairs.value_or(kDefaultMaxPairs),
                                            options.value_len_limit);
    if (!written) return std::unexpected(std::move(written.error()));
  }
  if (auto written = write_reference(out, options.cypher, reference::write_cypher_overview,
                                     reference::write_cypher_topics, options.hint_style);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (auto written = write_reference(out, options.fluent, reference::write_fluent_overview,
                                     reference::write_fluent_topics, options.hint_style);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  return out;
}

}  // namespace

Described compute_description(const DirGraph& graph, const DescribeOptions& options) {
  // Must stay a named local: it is destroyed after the returned text has been built, whereas a
  // temporary would end with this statement.
  const auto query = graph.backend.begin_query();
  // Comes before the search text is built, and is skipped for requests without a type search.
  if (options.type_search) warm_type_connectivity_cache(graph);
  const bool focused =
      options.type_search || !is_off(options.connections) || !is_off(options.cypher) || !is_off(options.fluent);
  // Focused parts win over types: a request with types {'Person'} and the Cypher overview returns
  // the Cypher overview alone.
  if (focused) return focused_request(graph, options);
  // An empty list counts as no list and leads to the full description.
  if (options.types && !options.types->empty()) return type_focused_description(graph, *options.types, options);
  return full_description(graph, options);
}

// The first two limits are exclusive and the third is inclusive: 15 is Small, 16 and 200 are
// Medium, 201 and 5000 are Large, 5001 is Extreme.
GraphScale graph_scale(const DirGraph& graph) {
  const std::size_t core = core_type_count(graph);
  if (core < 16) return GraphScale::Small;
  if (core < 201) return GraphScale::Medium;
  if (core <= 5000) return GraphScale::Large;
  return GraphScale::Extreme;
}

}  // namespace ombrel::graph::introspection::describe
