#include "ombrel/graph/languages/cypher/executor/match_clause/bound_end_walk.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>

#include "ombrel/graph/core/pattern_matching/conn_filter.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"
#include "ombrel/graph/languages/cypher/planner/detail/pattern_reversal.hpp"
#include "ombrel/graph/storage/edge_walk.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

namespace pm = core::pattern_matching;
using storage::Direction;

// Past this many relationships of the first end the comparison stops counting: the walk from it
// then costs enough that the other end is read as far as this bound allows.
constexpr std::uint64_t kCountedMost = std::uint64_t{1} << 20;

std::optional<std::uint32_t> bound_node(const pm::PatternElement& element, const pm::PreboundNodes& prebound) {
  const auto& node = std::get<pm::NodePattern>(element);
  if (!node.variable) return std::nullopt;
  const auto found = std::ranges::find(prebound, *node.variable, &std::pair<std::string, std::uint32_t>::first);
  if (found == prebound.end()) return std::nullopt;
  return found->second;
}

// The relationships of `node` that `edge` follows when walked `outward` from it (false: walked
// towards it), counted up to `most`.
std::uint64_t hop_degree(const dir_graph::DirGraph& graph, std::uint32_t node, const pm::EdgePattern& edge,
                         bool outward, std::uint64_t most) {
  const pm::ConnFilter types(edge);
  const bool both = edge.direction == pm::EdgeDirection::Both;
  const bool out = (edge.direction == pm::EdgeDirection::Outgoing) == outward;
  std::uint64_t count = 0;
  for (const Direction pass : {Direction::Outgoing, Direction::Incoming}) {
    if (!both && (pass == Direction::Outgoing) != out) continue;
    for (const storage::GraphEdgeRef& e : graph.backend.edges_directed_filtered(node, pass, types.walk_key())) {
      if (!types.passes(e.conn_type)) continue;
      if (++count >= most) return count;
    }
  }
  return count;
}

// All relationships of the hop's types; at least 1.
std::uint64_t type_total(const dir_graph::EdgeTypeCounts& counts, const pm::EdgePattern& edge) {
  std::vector<std::string> types;
  if (edge.connection_types && !edge.connection_types->empty()) {
    types = *edge.connection_types;
  } else if (edge.connection_type) {
    types.push_back(*edge.connection_type);
  }
  std::ranges::sort(types);
  types.erase(std::ranges::unique(types).begin(), types.end());
  std::uint64_t total = 0;
  for (const std::string& type : types) {
    const auto found = counts.find(type);
    total += found == counts.end() ? 0 : found->second;
  }
  return std::max<std::uint64_t>(total, 1);
}

bool same_types(const pm::EdgePattern& a, const pm::EdgePattern& b) {
  return a.connection_type == b.connection_type && a.connection_types == b.connection_types;
}

}  // namespace

std::optional<std::vector<pm::PatternElement>> bound_end_first(const dir_graph::DirGraph& graph,
                                                               std::span<const pm::PatternElement> elements,
                                                               const pm::PreboundNodes& prebound) {
  MatchObserver* observer = match_observer();
  if (elements.size() < 3 || elements.size() % 2 == 0 || (observer != nullptr && observer->written_end_only)) {
    return std::nullopt;
  }
  const bool ranged = std::ranges::any_of(elements, [](const pm::PatternElement& element) {
    const auto* edge = std::get_if<pm::EdgePattern>(&element);
    return edge != nullptr && edge->var_length.has_value();
  });
  if (ranged) return std::nullopt;
  const auto first = bound_node(elements.front(), prebound);
  const auto last = bound_node(elements.back(), prebound);
  if (!first || !last) return std::nullopt;
  const auto& first_hop = std::get<pm::EdgePattern>(elements[1]);
  const auto& last_hop = std::get<pm::EdgePattern>(elements[elements.size() - 2]);
  // Walked from the first end the pattern costs about deg(first) * total(last hop), from the
  // last about deg(last) * total(first hop), the averages of the hops between cancelling out.
  std::uint64_t first_total = 1;
  std::uint64_t last_total = 1;
  if (!same_types(first_hop, last_hop)) {
    const auto counts = dir_graph::get_edge_type_counts(graph);
    first_total = type_total(*counts, first_hop);
    last_total = type_total(*counts, last_hop);
  }
  const std::uint64_t from_first = hop_degree(graph, *first, first_hop, true, kCountedMost);
  // The last end is dearer unless 2 * deg(last) * first_total < from_first * last_total.
  const long double bound = static_cast<long double>(from_first) * last_total / (2.0L * first_total);
  if (bound <= 0) return std::nullopt;
  const auto most = static_cast<std::uint64_t>(std::min<long double>(bound, kCountedMost)) + 1;
  const std::uint64_t from_last = hop_degree(graph, *last, last_hop, false, most);
  if (static_cast<long double>(from_last) >= bound) return std::nullopt;
  pm::Pattern reversed{std::vector<pm::PatternElement>(elements.begin(), elements.end())};
  planner::detail::reverse_pattern(reversed);
  if (observer != nullptr) ++observer->bound_end_walks;
  return std::move(reversed.elements);
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
