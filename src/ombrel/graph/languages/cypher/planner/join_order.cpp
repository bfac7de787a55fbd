/*
 * Rearranges the MATCH work of a parsed query in place, through four passes that each walk its
 * clause list. The clause pass groups neighbouring plain MATCH clauses into runs and sorts a run
 * by costs read from relationship statistics. The cycle and path passes compare node estimates to
 * decide where a pattern starts. The pattern pass then uses the estimate of a pattern's first node
 * as its sort key, so its result depends on where the patterns start when it runs. The path and
 * pattern passes carry a growing set of bound variable names from clause to clause, which feeds
 * their estimates.
 */
#include "ombrel/graph/languages/cypher/planner/join_order.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/languages/cypher/planner/detail/pattern_reversal.hpp"
#include "ombrel/graph/languages/cypher/planner/node_selectivity.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

namespace pm = core::pattern_matching;
namespace mt = core::pattern_matching::matcher;
using dir_graph::DirGraph;

using TripleTable = std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t>;

// The statistics clause costs are read from; null or none when the graph has not built them.
struct ClauseStatistics {
  std::shared_ptr<const dir_graph::EdgeTypeCounts> counts;
  // Keyed by source type, relationship type and target type. A table that is present but empty
  // just sends type_cost on to the plain counts.
  std::optional<TripleTable> triples;
};

// A clause that assigns a path gives null here and so ends a run, as does an OPTIONAL MATCH, which
// is a different alternative of the variant.
ast::MatchClause* plain_match(ast::Clause& clause) {
  auto* match = std::get_if<ast::MatchClause>(&clause.form);
  return match != nullptr && match->path_assignments.empty() ? match : nullptr;
}

// The optional form converts to its MatchClause base, so callers that must tell the two apart have
// to look at the variant again.
ast::MatchClause* any_match_clause(ast::Clause& clause) {
  if (auto* match = std::get_if<ast::MatchClause>(&clause.form)) return match;
  return std::get_if<ast::OptionalMatchClause>(&clause.form);
}

// Null means either an index past the end or a relationship at that index; callers treat both as
// no usable node.
const pm::NodePattern* node_at(const ast::Pattern& pattern, std::size_t index) {
  return index < pattern.elements.size() ? std::get_if<pm::NodePattern>(&pattern.elements[index]) : nullptr;
}

void add_node_variables(const ast::MatchClause& match, NameSet& names) {
  for (const ast::Pattern& pattern : match.patterns) {
    for (const pm::PatternElement& element : pattern.elements) {
      const auto* node = std::get_if<pm::NodePattern>(&element);
      if (node != nullptr && node->variable) names.insert(*node->variable);
    }
  }
}

NameSet node_variables(const ast::MatchClause& match) {
  NameSet names;
  add_node_variables(match, names);
  return names;
}

// Kept apart from add_node_variables because anchors count as bound before the clause's own
// estimates are made, while its node variables count only afterwards.
void add_anchor_variables(const ast::MatchClause& match, NameSet& bound) {
  for (const auto& [variable, node] : match.node_anchors) bound.insert(variable);
}

// Only equality with a literal or a parameter counts. An id compared with a row variable or
// another node's property is no anchor, since its value depends on other bindings.
bool has_id_anchor(const pm::NodePattern* node) {
  if (node == nullptr || !node->properties) return false;
  const auto found = node->properties->find("id");
  return found != node->properties->end() &&
         (std::holds_alternative<mt::Equals>(found->second) || std::holds_alternative<mt::EqualsParam>(found->second));
}

// Looks at the two ends only: an id test on an inner node does not anchor the pattern. In a
// single-node pattern both checks hit the same node.
bool is_id_anchored(const ast::Pattern& pattern) {
  if (pattern.elements.empty()) return false;
  return has_id_anchor(node_at(pattern, 0)) || has_id_anchor(node_at(pattern, pattern.elements.size() - 1));
}

// ---- Clause order ----

ClauseStatistics clause_statistics(const DirGraph& graph) {
  // Both caches are tested before they are read, so planning does not trigger the work of building
  // them.
  ClauseStatistics stats;
  if (dir_graph::has_edge_type_counts_cache(graph)) stats.counts = dir_graph::get_edge_type_counts(graph);
  if (!dir_graph::has_type_connectivity_cache(graph)) return stats;
  stats.triples.emplace();
  for (const auto& row : dir_graph::get_type_connectivity(graph).value_or(std::vector<schema::ConnectivityTriple>{})) {
    (*stats.triples)[{row.src, row.conn, row.tgt}] = row.count;
  }
  return stats;
}

// A non-empty type list takes precedence over the single type. Duplicates are dropped so that a
// type written twice is not costed twice. An empty result means an untyped relationship, for which
// pattern_cost gives no cost.
std::vector<std::string> relationship_types(const pm::EdgePattern& edge) {
  std::vector<std::string> types;
  if (edge.connection_types && !edge.connection_types->empty()) {
    for (const std::string& name : *edge.connection_types) {
      if (std::ranges::find(types, name) == types.end()) types.push_back(name);
    }
  } else if (edge.connection_type) {
    types.push_back(*edge.connection_type);
  }
  return types;
}

std::uint64_t triple_count(const TripleTable& triples, const std::string& s, const std::string& t,
                           const std::string& d) {
  const auto found = triples.find({s, t, d});
  return found == triples.end() ? 0 : found->second;
}

// Needs stats.counts to be set, because the fallback dereferences it; sorted_run asks for costs
// only in that case.
std::optional<std::uint64_t> type_cost(const std::string& type, const pm::NodePattern* before,
                                       const pm::NodePattern* after, const ClauseStatistics& stats) {
  if (stats.triples && before != nullptr && after != nullptr && before->node_type && after->node_type) {
    // The counts of both orientations are added, since the direction of the relationship is not
    // consulted: 120 one way and 30 the other give 150.
    const std::uint64_t c = saturating_add(triple_count(*stats.triples, *before->node_type, type, *after->node_type),
                                           triple_count(*stats.triples, *after->node_type, type, *before->node_type));
    // A zero sum is not taken as a cost of zero; it falls through to the total for the
    // relationship type.
    if (c > 0) return c;
  }
  const auto found = stats.counts->find(type);
  if (found == stats.counts->end()) return std::nullopt;
  return found->second;
}

// Adds up the relationships of the path, and the alternatives within one. A hop costing 200
// followed by a hop of two types costing 30 and 50 gives 280. A lone node, a path without an id
// anchor, an untyped relationship or a type absent from the counts gives no cost at all.
std::optional<std::uint64_t> pattern_cost(const ast::Pattern& pattern, const ClauseStatistics& stats) {
  if (pattern.elements.size() < 3 || !is_id_anchored(pattern)) return std::nullopt;
  std::uint64_t cost = 0;
  // Relationships sit at the odd positions, with their nodes on either side.
  for (std::size_t i = 1; i < pattern.elements.size(); i += 2) {
    const auto* edge = std::get_if<pm::EdgePattern>(&pattern.elements[i]);
    if (edge == nullptr) continue;
    const std::vector<std::string> types = relationship_types(*edge);
    if (types.empty()) return std::nullopt;
    for (const std::string& type : types) {
      const std::optional<std::uint64_t> part =
          type_cost(type, node_at(pattern, i - 1), node_at(pattern, i + 1), stats);
      if (!part) return std::nullopt;
      cost = saturating_add(cost, *part);
    }
  }
  return cost;
}

// One pattern without a cost leaves the whole clause without one, as a partial sum would make it
// look cheaper than it is.
std::optional<std::uint64_t> clause_cost(const ast::MatchClause& match, const ClauseStatistics& stats) {
  std::uint64_t cost = 0;
  for (const ast::Pattern& pattern : match.patterns) {
    const std::optional<std::uint64_t> part = pattern_cost(pattern, stats);
    if (!part) return std::nullopt;
    cost = saturating_add(cost, *part);
  }
  return cost;
}

bool is_anchored(const ast::MatchClause& match) {
  // The emptiness test matters because all_of is true for an empty list.
  return !match.patterns.empty() && std::ranges::all_of(match.patterns, is_id_anchored);
}

// The variables the clause's property tests read from the row.
NameSet row_references(const ast::MatchClause& match) {
  NameSet names;
  const auto add = [&names](const std::optional<pm::PropertyMatchers>& properties) {
    if (!properties) return;
    for (const auto& [key, matcher] : *properties) {
      if (const auto* v = std::get_if<mt::EqualsVar>(&matcher)) names.insert(v->variable);
      if (const auto* n = std::get_if<mt::EqualsNodeProp>(&matcher)) names.insert(n->var);
    }
  };
  for (const ast::Pattern& pattern : match.patterns) {
    for (const pm::PatternElement& element : pattern.elements) {
      // Nodes and relationships both carry property matchers, so the visitor handles either kind
      // of element.
      std::visit([&add](const auto& e) { add(e.properties); }, element);
    }
  }
  return names;
}

// The node and relationship variables of the clause's patterns.
NameSet bound_variables(const ast::MatchClause& match) {
  NameSet names;
  for (const ast::Pattern& pattern : match.patterns) {
    for (const pm::PatternElement& element : pattern.elements) {
      std::visit([&names](const auto& e) { if (e.variable) names.insert(*e.variable); }, element);
    }
  }
  return names;
}

// A clause reading a variable that another clause of the run binds needs that clause first:
// moved before it, the test would find the variable unbound and match nothing.
bool run_is_correlated(const std::vector<ast::MatchClause*>& run) {
  for (std::size_t i = 0; i < run.size(); ++i) {
    const NameSet reads = row_references(*run[i]);
    if (reads.empty()) continue;
    for (std::size_t j = 0; j < run.size(); ++j) {
      // A clause may read its own variables, because they move along with it.
      if (j == i) continue;
      const NameSet binds = bound_variables(*run[j]);
      if (std::ranges::any_of(reads, [&binds](const std::string& name) { return binds.contains(name); })) return true;
    }
  }
  return false;
}

// Narrows the first clause's names down to those found in all clauses of a non-empty run. Sharing
// between neighbours is not enough: {a, b}, {b, c}, {c, d} leaves {b} and then nothing, so that
// run keeps its order.
bool share_a_node_variable(const std::vector<ast::MatchClause*>& run) {
  NameSet shared = node_variables(*run.front());
  for (std::size_t i = 1; i < run.size() && !shared.empty(); ++i) {
    const NameSet next = node_variables(*run[i]);
    std::erase_if(shared, [&next](const std::string& name) { return !next.contains(name); });
  }
  return !shared.empty();
}

// The run's positions in their new order; the written order where nothing sorts them.
std::vector<std::size_t> sorted_run(const std::vector<ast::MatchClause*>& run, const ClauseStatistics& stats) {
  // Holds positions rather than clauses, so a decision to change nothing moves nothing. Costs of
  // 900, 40 and 300 give the order 1, 2, 0.
  std::vector<std::size_t> order(run.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::uint64_t> keys(run.size());
  bool costed = stats.counts != nullptr;
  for (std::size_t i = 0; i < run.size() && costed; ++i) {
    const std::optional<std::uint64_t> cost = clause_cost(*run[i], stats);
    // The first clause without a cost ends the loop, and the keys gathered so far are then
    // overwritten. Costs and the 0 or 1 anchor keys are therefore never compared with each other.
    costed = cost.has_value();
    keys[i] = cost.value_or(0);
  }
  if (!costed) {
    for (std::size_t i = 0; i < run.size(); ++i) keys[i] = is_anchored(*run[i]) ? 0 : 1;
  }
  // Stability keeps clauses with equal keys in their written order.
  std::ranges::stable_sort(order, [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

// The pointers in the run refer to slots of the clause list. The tests and the sorting must finish
// before the clauses are moved, and the run must not be read afterwards.
void reorder_run(std::vector<ast::Clause>& clauses, std::size_t start, const std::vector<ast::MatchClause*>& run,
                 const ClauseStatistics& stats) {
  if (!share_a_node_variable(run) || run_is_correlated(run)) return;
  const std::vector<std::size_t> order = sorted_run(run, stats);
  if (std::ranges::is_sorted(order)) return;
  std::vector<ast::Clause> sorted;
  for (std::size_t i : order) sorted.push_back(std::move(clauses[start + i]));
  std::ranges::move(sorted, clauses.begin() + static_cast<std::ptrdiff_t>(start));
}

bool has_adjacent_plain_matches(std::vector<ast::Clause>& clauses) {
  for (std::size_t i = 1; i < clauses.size(); ++i) {
    if (plain_match(clauses[i - 1]) != nullptr && plain_match(clauses[i]) != nullptr) return true;
  }
  return false;
}

// ---- Cycle start ----

// The nodes and relationships of a closed pattern: relationship i joins node i to node i + 1
// (mod k).
struct SimpleCycle {
  // These point into the pattern passed to simple_cycle, which must stay unchanged while they are
  // in use. The closing node is not stored, so both lists have length k.
  std::vector<const pm::NodePattern*> nodes;
  std::vector<const pm::EdgePattern*> edges;
};

// Requires exactly one fixed-length type and nothing attached to the relationship. This also
// guarantees that direction_count can dereference connection_type.
bool is_plain_typed_hop(const pm::EdgePattern* edge) {
  return edge != nullptr && !edge->variable && edge->connection_type && !edge->connection_types &&
         !edge->var_length && !edge->properties && !edge->edge_filter;
}

// The rotated pattern ends on a copy of the new start node, so the closing element must say
// nothing its copy would drop.
bool is_bare_variable(const pm::NodePattern& node) {
  return !node.node_type && node.extra_labels.empty() && !node.alt_labels &&
         (!node.properties || node.properties->empty()) && node.label_params.empty();
}

// Accepts an odd number of elements from five up, which means at least two hops, with the same
// named variable at both ends.
std::optional<SimpleCycle> simple_cycle(const ast::Pattern& pattern) {
  const std::size_t size = pattern.elements.size();
  if (size < 5 || size % 2 == 0) return std::nullopt;
  const pm::NodePattern* first = node_at(pattern, 0);
  const pm::NodePattern* last = node_at(pattern, size - 1);
  if (first == nullptr || last == nullptr || !first->variable || first->variable != last->variable) return std::nullopt;
  if (!is_bare_variable(*last)) return std::nullopt;
  SimpleCycle cycle;
  NameSet seen;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const pm::NodePattern* node = node_at(pattern, i);
    const auto* edge = std::get_if<pm::EdgePattern>(&pattern.elements[i + 1]);
    // A repeated inner variable, as in (a)-(b)-(c)-(b)-(a), fails the insert and rules the pattern
    // out. The closing node lies outside the loop, so its intended repetition does not.
    if (node == nullptr || !node->variable || !seen.insert(*node->variable).second) return std::nullopt;
    if (!is_plain_typed_hop(edge)) return std::nullopt;
    cycle.nodes.push_back(node);
    cycle.edges.push_back(edge);
  }
  return cycle;
}

std::uint64_t direction_count(const pm::EdgePattern& edge, const dir_graph::EdgeTypeCounts* counts) {
  // Without counts both directions compare as 0, and the tie keeps the walk forwards. A type
  // absent from an existing table is treated as unbounded instead.
  if (counts == nullptr) return 0;
  const auto found = counts->find(*edge.connection_type);
  return found == counts->end() ? kUnbounded : found->second;
}

// Takes nodes a, b, c with relationships e0 (a to b), e1 (b to c) and e2 (c to a). Starting at m =
// 1 forwards gives b e1 c e2 a e0 b; backwards gives b e0 a e2 c e1 b with each direction flipped.
// The start node is copied whole to both ends, and the old bare closing node disappears.
ast::Pattern rotated(const SimpleCycle& cycle, std::size_t m, bool backwards) {
  const std::size_t k = cycle.nodes.size();
  ast::Pattern out;
  out.elements.emplace_back(*cycle.nodes[m]);
  for (std::size_t s = 0; s < k; ++s) {
    // Adding 2k before subtracting keeps the unsigned index from wrapping below zero.
    const std::size_t j = backwards ? (m + 2 * k - 1 - s) % k : (m + s) % k;
    pm::EdgePattern edge = *cycle.edges[j];
    if (backwards) edge.direction = detail::flipped(edge.direction);
    out.elements.emplace_back(std::move(edge));
    out.elements.emplace_back(*cycle.nodes[backwards ? j : (j + 1) % k]);
  }
  return out;
}

void rotate_cycle(ast::Pattern& pattern, const DirGraph& graph, const dir_graph::EdgeTypeCounts* counts) {
  const std::optional<SimpleCycle> cycle = simple_cycle(pattern);
  if (!cycle) return;
  const std::size_t k = cycle->nodes.size();
  std::vector<Estimate> estimates;
  for (const pm::NodePattern* node : cycle->nodes) estimates.push_back(estimate_node_selectivity(*node, graph));
  const auto best = static_cast<std::size_t>(std::ranges::min_element(estimates) - estimates.begin());
  // The first test keeps the multiplication by four below 2^64. With a start estimate of 1000, a
  // best of 250 changes nothing, since 4 * 250 reaches 1000, while 249 rotates. When the start is
  // already the best node, the second test always returns.
  if (estimates[best] >= (Estimate{1} << 62) || 4 * estimates[best] >= estimates[0]) return;
  const std::uint64_t forwards = direction_count(*cycle->edges[best], counts);
  // The relationship before the best node is the first one walked when going backwards; for node 0
  // the index wraps to the last relationship.
  const std::uint64_t backwards = direction_count(*cycle->edges[(best + k - 1) % k], counts);
  // The new pattern is built completely before the assignment replaces the elements that the cycle
  // points into.
  pattern = rotated(*cycle, best, backwards < forwards);
}

// ---- Path start ----

bool named_by_path(const ast::MatchClause& match, std::size_t index) {
  // A path assignment refers to its pattern by position and exposes the order of its elements, so
  // such a pattern must be neither rotated nor reversed.
  return std::ranges::any_of(match.path_assignments,
                             [index](const ast::PathAssignment& path) { return path.pattern_index == index; });
}

// All patterns of the clause are judged against the same bound set; what one of them binds does
// not influence the next.
void choose_path_start(ast::MatchClause& match, const DirGraph& graph, const NameSet& bound) {
  for (std::size_t index = 0; index < match.patterns.size(); ++index) {
    ast::Pattern& pattern = match.patterns[index];
    if (pattern.elements.size() < 3 || named_by_path(match, index) || detail::binds_walk_order(pattern)) continue;
    const pm::NodePattern* first = node_at(pattern, 0);
    const pm::NodePattern* last = node_at(pattern, pattern.elements.size() - 1);
    if (first == nullptr || last == nullptr) continue;
    const Estimate a = estimate_node_selectivity_in_context(*first, graph, bound);
    const Estimate z = estimate_node_selectivity_in_context(*last, graph, bound);
    // The division guards the product 5 * z against overflow. With a = 1000, z = 200 leaves the
    // path alone, because 1000 is not below 1000, while z = 199 reverses it.
    if (z <= kUnbounded / 5 && 5 * z < a) detail::reverse_pattern(pattern);
  }
}

// ---- Pattern order ----

Estimate pattern_key(const ast::Pattern& pattern, const DirGraph& graph, const NameSet& bound) {
  const pm::NodePattern* first = node_at(pattern, 0);
  // A pattern with no leading node gets the unbounded estimate instead of a null dereference.
  return first == nullptr ? kUnbounded : estimate_node_selectivity_in_context(*first, graph, bound);
}

void sort_patterns(ast::MatchClause& match, const DirGraph& graph, const NameSet& bound) {
  std::vector<std::pair<Estimate, std::size_t>> keyed;
  for (std::size_t i = 0; i < match.patterns.size(); ++i) {
    keyed.emplace_back(pattern_key(match.patterns[i], graph, bound), i);
  }
  // Sorts on the estimate alone, so ties stay in written order: estimates 50, 5, 50 give the
  // positions 1, 0, 2.
  std::ranges::stable_sort(keyed, {}, &std::pair<Estimate, std::size_t>::first);
  // Positions still ascending mean that the order did not change, so the patterns are not moved.
  if (std::ranges::is_sorted(keyed, {}, &std::pair<Estimate, std::size_t>::second)) return;
  std::vector<ast::Pattern> sorted;
  for (const auto& [key, i] : keyed) sorted.push_back(std::move(match.patterns[i]));
  match.patterns = std::move(sorted);
}

}  // namespace

void pass_reorder_match_clauses(ast::CypherQuery& query, const PlannerContext& context) {
  std::vector<ast::Clause>& clauses = query.clauses;
  // Queries of fewer than three clauses are left alone, and the statistics are read only once two
  // adjacent plain matches are known to exist.
  if (clauses.size() < 3 || !has_adjacent_plain_matches(clauses)) return;
  const ClauseStatistics stats = clause_statistics(context.graph);
  // Reordering permutes clauses inside the run without changing the list's length, so the next
  // start index remains valid.
  for (std::size_t start = 0; start < clauses.size();) {
    std::vector<ast::MatchClause*> run;
    while (start + run.size() < clauses.size()) {
      ast::MatchClause* match = plain_match(clauses[start + run.size()]);
      if (match == nullptr) break;
      run.push_back(match);
    }
    if (run.size() >= 2) reorder_run(clauses, start, run, stats);
    // A clause that cannot join a run gives an empty run; stepping by at least one keeps the loop
    // from stalling on it.
    start += std::max<std::size_t>(run.size(), 1);
  }
}

void pass_reorder_cyclic_pattern_edges(ast::CypherQuery& query, const PlannerContext& context) {
  const bool counted = dir_graph::has_edge_type_counts_cache(context.graph);
  // The shared pointer is held for the whole pass because rotate_cycle receives only a raw pointer
  // to the table, which is null when there is no cache.
  const auto counts = counted ? dir_graph::get_edge_type_counts(context.graph) : nullptr;
  for (ast::Clause& clause : query.clauses) {
    auto* match = std::get_if<ast::MatchClause>(&clause.form);
    if (match == nullptr) continue;
    for (std::size_t index = 0; index < match->patterns.size(); ++index) {
      if (!named_by_path(*match, index)) rotate_cycle(match->patterns[index], context.graph, counts.get());
    }
  }
}

void pass_optimize_pattern_start_node(ast::CypherQuery& query, const PlannerContext& context) {
  NameSet bound;
  for (ast::Clause& clause : query.clauses) {
    ast::MatchClause* match = any_match_clause(clause);
    if (match == nullptr) continue;
    // The order of these three steps matters. The clause's anchors already count as bound while
    // its paths are judged, but its node variables are added only afterwards; otherwise its own
    // path ends would look bound by an earlier clause.
    add_anchor_variables(*match, bound);
    choose_path_start(*match, context.graph, bound);
    add_node_variables(*match, bound);
  }
}

void pass_reorder_match_patterns(ast::CypherQuery& query, const PlannerContext& context) {
  NameSet bound;
  for (ast::Clause& clause : query.clauses) {
    ast::MatchClause* match = any_match_clause(clause);
    if (match == nullptr) continue;
    add_anchor_variables(*match, bound);
    // Path assignments hold pattern positions, which sorting would make point at the wrong
    // pattern. OPTIONAL MATCH patterns are not sorted either.
    const bool sortable = std::holds_alternative<ast::MatchClause>(clause.form) && match->patterns.size() >= 2 &&
                          match->path_assignments.empty();
    if (sortable) sort_patterns(*match, context.graph, bound);
    // Runs for unsorted clauses too, since later clauses still see their variables as bound.
    add_node_variables(*match, bound);
  }
}

}  // namespace ombrel::graph::languages::cypher::planner
