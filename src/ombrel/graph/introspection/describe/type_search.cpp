/*
 * Finds the types whose names contain a pattern and renders them, with the types one hop away, as
 * indented XML text. build_type_search_results picks caps from the graph's scale, ranks the
 * matches and returns early with suggestions when there are none. Otherwise one SchemaSource
 * answers the connection lookups for the whole call, first for the matches and then for the
 * related types. While the matches are written, the counts of their unmatched peers gather in a
 * map, so the connected section can only be written after them.
 */
#include "ombrel/graph/introspection/describe/type_search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/text/utf8.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "ombrel/graph/introspection/describe/ranking.hpp"
#include "ombrel/graph/introspection/describe/xml_text.hpp"
#include "ombrel/graph/introspection/neighbors.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using dir_graph::DirGraph;
using Counted = NamedCount;

constexpr std::size_t kSearchBufferBytes = 4096;
constexpr std::size_t kSuggestions = 10;

// The two entry caps apply to each direction separately, so a type can show twice that many
// connections.
struct SearchCaps {
  std::size_t matches;
  std::size_t match_entries;
  std::size_t related;
  std::size_t related_entries;
};

// Values follow the field order of SearchCaps. A small or medium graph lists up to 50 matches with
// 10 entries each way, at most 1000 match entry lines; larger ones stop at 20 * 2 * 5 = 200.
SearchCaps caps_of(GraphScale scale) {
  if (scale == GraphScale::Small || scale == GraphScale::Medium) return {50, 10, 30, 5};
  return {20, 5, 15, 3};
}

// Bytes outside A-Z pass unchanged, so multi-byte UTF-8 sequences stay intact.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `lowered` must already be lower case, since only the name is folded during the search. The empty
// pattern needs its own test: searching for it yields an empty range, which would otherwise read
// as no match.
bool name_holds(std::string_view name, std::string_view lowered) {
  return lowered.empty() || !std::ranges::search(name, lowered, {}, fold_ascii).empty();
}

// The first `cap` entries of each direction of a type's connections: from the cached rows for
// the whole call, else walked per lookup. The cached rows are indexed by type name once; a
// lookup orders only that type's rows, by count, largest first, row order among equal counts.
class SchemaSource {
 public:
  explicit SchemaSource(const DirGraph& graph) : graph_(graph), rows_(validated_type_connectivity_cache(graph)) {
    if (!rows_) return;
    for (std::uint32_t i = 0; i < rows_->size(); ++i) {
      const ConnectivityTriple& row = (*rows_)[i];
      // A row that links a type to itself lands in both lists of that type. The keys view strings
      // inside rows_, so the rows must not change once indexed.
      rows_of_[row.src].outgoing.push_back(i);
      rows_of_[row.tgt].incoming.push_back(i);
    }
  }

  NeighborsSchema lookup(std::string_view type, std::size_t cap) const {
    NeighborsSchema schema;
    if (!rows_) {
      // A walk without a result counts as no connections. The walk's own order is kept, and
      // std::min stops resize from padding a short list with blank entries.
      schema = compute_neighbors_schema_bounded(graph_, type).value_or(NeighborsSchema{});
      schema.outgoing.resize(std::min(schema.outgoing.size(), cap));
      schema.incoming.resize(std::min(schema.incoming.size(), cap));
      return schema;
    }
    const auto found = rows_of_.find(type);
    // A type that no cached row mentions gets an empty schema.
    if (found == rows_of_.end()) return schema;
    for (const std::uint32_t i : largest(found->second.outgoing, cap)) {
      const ConnectivityTriple& row = (*rows_)[i];
      schema.outgoing.push_back({row.conn, row.tgt, row.count});
    }
    for (const std::uint32_t i : largest(found->second.incoming, cap)) {
      const ConnectivityTriple& row = (*rows_)[i];
      schema.incoming.push_back({row.conn, row.src, row.count});
    }
    return schema;
  }

 private:
  struct RowsOfType {
    std::vector<std::uint32_t> outgoing;
    std::vector<std::uint32_t> incoming;
  };

  // The first `cap` of `rows` by count, largest first, the earlier row first among equal counts.
  std::vector<std::uint32_t> largest(std::vector<std::uint32_t> rows, std::size_t cap) const {
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
      const std::uint64_t ca = (*rows_)[a].count;
      const std::uint64_t cb = (*rows_)[b].count;
      // partial_sort is not stable, so the row index breaks ties. Counts 5, 9, 5 in rows 0, 1, 2
      // with cap 2 give rows 1, 0.
      return ca != cb ? ca > cb : a < b;
    };
    const auto end = rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), cap));
    std::partial_sort(rows.begin(), end, rows.end(), before);
    // `rows` is a copy, so cutting it leaves the index whole for later lookups with another cap.
    rows.erase(end, rows.end());
    return rows;
  }

  const DirGraph& graph_;
  std::optional<std::vector<ConnectivityTriple>> rows_;
  std::unordered_map<std::string_view, RowsOfType> rows_of_;  // names borrowed from rows_
};

// `peer` is the name of the attribute that holds the other end's type: "target" for outgoing
// entries, "source" for incoming ones.
void write_entries(std::string& out, std::span<const NeighborConnection> entries, std::string_view indent,
                   std::string_view element, std::string_view peer) {
  for (const NeighborConnection& entry : entries) {
    out += fmt::format("{}<{} type=\"{}\" {}=\"{}\" count=\"{}\"/>\n", indent, element,
                       xml_escape(entry.connection_type), peer, xml_escape(entry.peer_type), entry.count);
  }
}

void write_suggestions(std::string& out, const DirGraph& graph) {
  std::vector<Counted> types;
  for (const auto& [type, nodes] : graph.type_indices.iter()) {
    if (!graph.parent_types->contains(type)) types.emplace_back(type, nodes.size());
  }
  // Equal counts keep the iteration order of type_indices here, unlike the matches, which fall
  // back to the name.
  std::ranges::stable_sort(types, [](const Counted& a, const Counted& b) { return a.second > b.second; });
  if (types.empty()) return;
  out += "  <suggestion>No types match. Largest types in graph:\n";
  for (const Counted& type : std::span(types).first(std::min(types.size(), kSuggestions))) {
    out += fmt::format("    {} ({})\n", xml_escape(type.first), type.second);
  }
  out += "  </suggestion>\n";
}

// Adds the counts of the entries whose peer is not matched to `related`.
void add_related(std::unordered_map<std::string, std::uint64_t>& related, std::span<const NeighborConnection> entries,
                 const std::unordered_set<std::string_view>& matched) {
  for (const NeighborConnection& entry : entries) {
    // Sums over all listed matches: a peer reached with counts 3 and 4 ends up with 7. Entries cut
    // off by the lookup cap add nothing.
    if (!matched.contains(entry.peer_type)) related[entry.peer_type] += entry.count;
  }
}

void write_related(std::string& out, const DirGraph& graph, const SchemaSource& schemas,
                   const std::unordered_map<std::string, std::uint64_t>& related, const SearchCaps& caps) {
  // The ranking uses the gathered connection counts, while the count attribute below shows the
  // type's number of nodes, so the printed counts need not descend.
  std::vector<Counted> ranked(related.begin(), related.end());
  sort_by_count_then_name(ranked);
  out += "  <connected depth=\"1\">\n";
  for (const Counted& type : std::span(ranked).first(std::min(ranked.size(), caps.related))) {
    const auto nodes = graph.type_indices.get(type.first);
    const NeighborsSchema schema = schemas.lookup(type.first, caps.related_entries);
    // A peer type without an entry in type_indices is still listed, with count 0.
    out += fmt::format("    <type name=\"{}\" count=\"{}\"", xml_escape(type.first), nodes ? nodes->size() : 0);
    if (schema.outgoing.empty() && schema.incoming.empty()) {
      out += "/>\n";
      continue;
    }
    out += ">\n";
    write_entries(out, schema.outgoing, "      ", "out", "target");
    write_entries(out, schema.incoming, "      ", "in", "source");
    out += "    </type>\n";
  }
  out += "  </connected>\n";
}

}  // namespace

std::string build_type_search_results(const DirGraph& graph, std::string_view pattern, HintStyle style) {
  std::string out;
  out.reserve(kSearchBufferBytes);
  const std::string lowered = common::text::to_lower(pattern);
  const SearchCaps caps = caps_of(graph_scale(graph));
  std::vector<Counted> matches;
  for (const auto& [type, nodes] : graph.type_indices.iter()) {
    // Types with an entry in parent_types are left out of the matches, but can still appear as
    // connected types.
    if (!graph.parent_types->contains(type) && name_holds(type, lowered)) matches.emplace_back(type, nodes.size());
  }
  sort_by_count_then_name(matches);
  const std::size_t shown = std::min(matches.size(), caps.matches);
  out += fmt::format("<type_search pattern=\"{}\" matches=\"{}\"", xml_escape(pattern), matches.size());
  // `shown` is written only when the cap cuts the list: 73 matches in a small graph give
  // matches="73" shown="50".
  if (shown < matches.size()) out += fmt::format(" shown=\"{}\"", shown);
  out += " depth=\"1\">\n";
  if (matches.empty()) {
    out += "  <no_matches/>\n";
    write_suggestions(out, graph);
    out += "</type_search>";
    return out;
  }
  // Built after the early return, so a search without matches neither reads the connectivity cache
  // nor indexes its rows.
  const SchemaSource schemas(graph);
  const std::span<const Counted> listed = std::span(matches).first(shown);
  // Holds only the listed matches, so one beyond the cap can still turn up as a connected type.
  // The names are borrowed from `matches`, which must stay unchanged from here on.
  std::unordered_set<std::string_view> matched;
  for (const Counted& match : listed) matched.insert(match.first);
  std::unordered_map<std::string, std::uint64_t> related;
  for (const Counted& match : listed) {
    out += fmt::format("  <match name=\"{}\" count=\"{}\">\n", xml_escape(match.first), match.second);
    const NeighborsSchema schema = schemas.lookup(match.first, caps.match_entries);
    write_entries(out, schema.outgoing, "    ", "out", "target");
    add_related(related, schema.outgoing, matched);
    write_entries(out, schema.incoming, "    ", "in", "source");
    add_related(related, schema.incoming, matched);
    out += "  </match>\n";
  }
  // The connected section is left out when the listed matches have no shown connections or link
  // only to each other.
  if (!related.empty()) write_related(out, graph, schemas, related, caps);
  out += fmt::format("  <hint>Use {} for properties + samples.</hint>\n",
                     hint_form(style, "types=['TypeName']", "--types TypeName"));
  out += "</type_search>";
  return out;
}

}  // namespace ombrel::graph::introspection::describe
