/*
 * Turns the pattern engine's matches into result rows and decides which matches may join a row
 * that already exists. For a first pattern, first_pattern_rows takes one of two paths: when
 * nothing filters, drops or limits matches, rows are built while the engine streams them;
 * otherwise the matches are collected, then deduplicated, tested and cut to the row limit. For an
 * existing row, resolve_pattern_vars puts the row's values into the pattern's tests, and
 * filter_matches keeps the matches that agree with its bindings and reuse no relationship.
 * Failures travel as text in std::expected, and interrupts and the budget are checked while rows
 * accumulate.
 */
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_rows.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/overloaded.hpp"
#include "common/text/short_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/core/budget/ceiling_message.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/block_charge.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/match_seeding.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_join.hpp"
#include "ombrel/graph/storage/detail/large_page_allocator.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

namespace binding = core::pattern_matching::binding;
namespace matcher = core::pattern_matching::matcher;
using common::Overloaded;
using core::pattern_matching::EdgePattern;
using core::pattern_matching::MatchBinding;
using core::pattern_matching::NodePattern;
using core::pattern_matching::PropertyMatcher;
using core::pattern_matching::PropertyMatchers;
using datatypes::Kind;
using datatypes::Value;

// Both node forms carry an index; an edge or path binding gives none, which is how binding_agrees
// tells the node case from the others.
std::optional<std::uint32_t> node_index(const MatchBinding& bound) {
  if (const auto* node = std::get_if<binding::Node>(&bound)) return node->index;
  if (const auto* ref = std::get_if<binding::NodeRef>(&bound)) return ref->index;
  return std::nullopt;
}

// A projected value may hold the node in full or as a bare reference; both are compared by index,
// and a value of another kind, Null included, agrees with no node.
bool projected_node_agrees(const Value& value, std::uint32_t node) {
  if (value.is(Kind::Node)) return reachable_index(value.as_node()) == node;
  return value.is(Kind::NodeRef) && value.as_node_ref() == node;
}

// Sizes are compared first, so a list that is a mere prefix of the walked steps does not agree.
// Steps over edges 4 and 7 need a list of relationships with ids 4 and 7 in that order; an element
// of another kind fails the whole list.
bool same_chain(std::span<const core::pattern_matching::PathHop> steps, std::span<const Value> rels) {
  return steps.size() == rels.size() &&
         std::ranges::equal(steps, rels, [](const core::pattern_matching::PathHop& step, const Value& rel) {
           return rel.is(Kind::Relationship) && rel.as_relationship().id == step.edge;
         });
}

// A variable-length relationship whose name the row already binds to relationships walks
// exactly that chain of them, in order.
bool chain_agrees(const ResultRow& row, const std::string& name, const binding::VarPath& run) {
  if (const PathBinding* held = row.paths.get(name)) {
    // A held path without the relationship_list mark puts no condition on the run;
    // merge_match_into_row gives the mark to variable-length bindings but not to the fixed path.
    return !held->relationship_list ||
           std::ranges::equal(held->steps, run.steps, [](const auto& a, const auto& b) { return a.edge == b.edge; });
  }
  const Value* projected = row.projected.get(name);
  // The row knows the name neither as a path nor as a projected value, so the match is free to
  // introduce it.
  if (projected == nullptr) return true;
  return projected->is(Kind::List) && same_chain(run.steps, projected->as_list());
}

// Looks the name up in the row's node list, then in the lists that suit the kind of binding, and
// last among the projected values. A name found in none of them agrees, because the match is then
// the first to bind it.
bool binding_agrees(const ResultRow& row, const std::string& name, const MatchBinding& bound) {
  const std::optional<std::uint32_t> node = node_index(bound);
  // A name the row binds to a node settles the answer here: an edge or path binding under that
  // name has no node index and is refused.
  if (const std::uint32_t* held = row.nodes.get(name)) return node.has_value() && *node == *held;
  if (node) {
    // A relationship or path variable met in a node's place matches no node.
    if (row.relationships.get(name) != nullptr || row.paths.get(name) != nullptr) return false;
    const Value* projected = row.projected.get(name);
    return projected == nullptr || projected_node_agrees(*projected, *node);
  }
  if (const auto* edge = std::get_if<binding::Edge>(&bound)) {
    // Edge indices alone are compared. The endpoints may differ for the same relationship, since
    // the row holds them as stored and the match as walked.
    if (const EdgeBinding* held = row.relationships.get(name)) return held->edge == edge->edge;
    const Value* projected = row.projected.get(name);
    return projected == nullptr || (projected->is(Kind::Relationship) && projected->as_relationship().id == edge->edge);
  }
  if (const auto* run = std::get_if<binding::VarPath>(&bound)) return chain_agrees(row, name, *run);
  return true;
}

// Binds `name` to `node` as Bindings::insert does, copying the match's own name string rather
// than making a new one from a view of it, and comparing names in line.
void bind_node(Bindings<std::uint32_t>& nodes, const std::string& name, std::uint32_t node) {
  for (auto& [bound, held] : nodes.entries) {
    if (common::text::same_text(bound, name)) {
      held = node;
      return;
    }
  }
  // Reached when no entry has the name, which keeps names unique within the list.
  nodes.entries.emplace_back(name, node);
}

// An edge walked against its direction arrives with its ends swapped, so the backend is asked for
// the stored ones: an edge stored from 3 to 8 but walked from 8 comes in as 8, 3 and leaves as 3,
// 8.
EdgeBinding stored_edge(const binding::Edge& edge, const dir_graph::DirGraph& graph) {
  const auto ends = graph.backend.edge_endpoints(edge.edge);
  // Without stored endpoints the walked ones stand in, so the relationship is still bound.
  if (!ends) return {edge.from, edge.to, edge.edge};
  return {ends->first, ends->second, edge.edge};
}

// The value `var.prop` of the row for an EqualsNodeProp test; none when it cannot be found.
std::optional<Value> node_prop_value(const CypherExecutor& executor, const ResultRow& row, const std::string& var,
                                     const std::string& prop) {
  // A bound node is read from the graph first. When the backend gives no view of it, the search
  // goes on to a projected value of the same name.
  if (const std::uint32_t* node = row.nodes.get(var)) {
    if (auto view = executor.graph.backend.node_view(*node)) return resolve_node_property(*view, prop, executor.graph);
  }
  const Value* projected = row.projected.get(var);
  if (projected == nullptr) return std::nullopt;
  // Map and Node values are answered from their own entries. A property absent from a Node value's
  // entries counts as not found and is not sought in the graph; a NodeRef carries just an index
  // and has to be read from there.
  const Value* entry = nullptr;
  if (projected->is(Kind::Map)) entry = projected->as_map().get(prop);
  if (projected->is(Kind::Node)) entry = projected->as_node().properties.get(prop);
  if (entry != nullptr) return *entry;
  if (projected->is(Kind::NodeRef)) {
    if (auto view = executor.graph.backend.node_view(projected->as_node_ref())) {
      return resolve_node_property(*view, prop, executor.graph);
    }
  }
  return std::nullopt;
}

// The empty set says "no value passes" as an ordinary matcher, so a missing operand makes the
// pattern match nothing instead of dropping the test. Null is treated the same way because
// equality with Null is not true in Cypher.
PropertyMatcher equality_or_nothing(std::optional<Value> value) {
  if (!value || value->is(Kind::Null)) return matcher::In{datatypes::MembershipSet({})};
  return matcher::Equals{std::move(*value)};
}

// Overwrites the tests in place, so it must be given a copy of the pattern: once a test holds one
// row's value it no longer names the variable, and could not be resolved again for the next row.
void resolve_matchers(const CypherExecutor& executor, std::optional<PropertyMatchers>& properties,
                      const ResultRow& row) {
  if (!properties) return;
  for (auto& [name, test] : *properties) {
    if (const auto* var = std::get_if<matcher::EqualsVar>(&test)) {
      // The lookup covers the projected values alone; a variable not among them ends as the test
      // nothing passes.
      const Value* value = row.projected.get(var->variable);
      test = equality_or_nothing(value ? std::optional<Value>(*value) : std::nullopt);
    } else if (const auto* prop = std::get_if<matcher::EqualsNodeProp>(&test)) {
      // `prop` points into `test` itself. Its strings are read while the new matcher is being
      // built, before the assignment replaces what they belong to.
      test = equality_or_nothing(node_prop_value(executor, row, prop->var, prop->prop));
    }
  }
}

// Looks for the same two matcher kinds that resolve_matchers rewrites. Another kind that reads the
// row would have to be added in both places, or patterns using it would be taken as independent of
// the row.
bool matchers_refer_to_row(const std::optional<PropertyMatchers>& properties) {
  if (!properties) return false;
  return std::ranges::any_of(*properties, [](const auto& entry) {
    return std::holds_alternative<matcher::EqualsVar>(entry.second) ||
           std::holds_alternative<matcher::EqualsNodeProp>(entry.second);
  });
}

bool holds_edge(const UsedEdges& edges, std::uint32_t edge) { return std::ranges::find(edges, edge) != edges.end(); }

// Skipping edges already listed lets a relationship that is bound by name and also walked by a
// path count once.
void append_new(UsedEdges& edges, std::uint32_t edge) {
  if (!holds_edge(edges, edge)) edges.push_back(edge);
}

// The index of the node the match binds first under `var`, when that binding is a node.
std::optional<std::uint32_t> dedup_node(const PatternMatch& match, const std::string& var) {
  for (const auto& [name, bound] : match.bindings) {
    if (name == var) return node_index(bound);
  }
  return std::nullopt;
}

using FirstRows = std::expected<std::optional<std::vector<ResultRow>>, std::string>;

// The operation the rows of a first pattern are charged to.
constexpr std::string_view kMatchLabel = "MATCH";
// The one binding a lone node pattern's row holds.
constexpr std::uint64_t kNodeEntryBytes = sizeof(decltype(Bindings<std::uint32_t>::entries)::value_type);

// Whether every match of the first pattern becomes a row as it stands: nothing filters or
// drops matches, and no limit or budget is weighed against their count.
bool rows_follow_matches(const CypherExecutor& executor, const FirstPatternRequest& request) {
  // These terms mirror what first_pattern_rows does between collecting matches and keeping rows. A
  // new filter or limit added there must be tested here as well, or the streaming path would pass
  // it by.
  return request.predicate == nullptr && !request.dedup_hint && !request.clause.distinct_node_hint &&
         !request.match_limit && !request.row_limit && !executor.budget->max_work_units();
}

// The node pattern a request holds alone; null for a longer pattern.
const NodePattern* lone_node(std::span<const PatternElement> elements) {
  if (elements.size() != 1) return nullptr;
  return std::get_if<NodePattern>(&elements.front());
}

// The rows of a lone node pattern, made straight from the engine's candidates: each match the
// engine would make binds one candidate under the pattern's variable, so none is made.
FirstRows lone_node_rows(const CypherExecutor& executor, const PatternRunRequest& run, const NodePattern& node) {
  auto candidates = lone_node_candidates(executor, run);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  std::vector<ResultRow> rows;
  // The cap keeps a very long candidate list from claiming room for all its rows before the budget
  // has had a chance to refuse them.
  rows.reserve(std::min<std::size_t>(candidates->size(), core::budget::kSafetyCeiling));
  budget::BlockCharge kept(*executor.budget, kMatchLabel);
  // Every row here has the same shape, so its charge is worked out once: the row itself plus one
  // node entry when the pattern names a variable.
  const std::uint64_t row_size = sizeof(ResultRow) + (node.variable ? kNodeEntryBytes : 0);
  for (std::size_t i = 0; i < candidates->size(); ++i) {
    if (auto stop = executor.check_interrupt_periodic(i); !stop) return std::unexpected(std::move(stop.error()));
    if (auto room = kept.keep_row(rows.size(), row_size); !room) return std::unexpected(std::move(room.error()));
    ResultRow& row = rows.emplace_back();
    // A pattern without a variable still gives one row for each candidate, with nothing bound in
    // it, so that row counts stay right.
    if (!node.variable) continue;
    row.nodes = Bindings<std::uint32_t>::with_capacity(1);
    row.nodes.insert(*node.variable, (*candidates)[i]);
  }
  return rows;
}

// The rows of such a pattern, each made as the engine makes its match, so that the matches are
// never all held beside the rows. The row list takes the room the engine foretells, up to the
// safety ceiling's rows, on huge pages: a million rows are then moved and faulted in a few steps
// instead of twenty doublings. A row refusal waits for the engine, whose own failure comes first
// as it would after a whole run.
FirstRows rows_as_matches_arrive(const CypherExecutor& executor, const FirstPatternRequest& request,
                                 const core::pattern_matching::PreboundNodes& prebound) {
  const PatternRunRequest run{.elements = request.elements, .prebound = prebound, .ceiling_label = "MATCH expansion"};
  if (const NodePattern* node = lone_node(request.elements)) return lone_node_rows(executor, run, *node);
  std::vector<ResultRow> rows;
  std::optional<std::string> refused;
  std::uint64_t position = 0;
  budget::BlockCharge kept(*executor.budget, kMatchLabel);
  const core::pattern_matching::MatchSink sink = [&](const PatternMatch& match) -> std::optional<std::string> {
    // Returning no failure lets the engine run on after a refusal; the matches that still arrive
    // are neither merged nor stored.
    if (refused) return std::nullopt;
    if (auto stop = executor.check_interrupt_periodic(position++); !stop) return std::move(stop.error());
    ResultRow& row = rows.emplace_back();
    merge_match_into_row(row, match, executor.graph);
    // The charge depends on the bindings, so the row has to be merged before it can be weighed.
    // `rows.size() - 1` leaves this row out and gives the number kept before it, the same count
    // the other row builders pass.
    if (auto room = kept.keep_row(rows.size() - 1, row_bytes(row)); !room) {
      rows.pop_back();
      refused = std::move(room.error());
    }
    return std::nullopt;
  };
  // `more` adds to the rows already held: with 200 rows and 1,000 foretold, room for 1,200 is
  // wanted, cut to the safety ceiling. Nothing is done when the capacity already suffices or a row
  // has been refused.
  const core::pattern_matching::CourseSink course = [&](std::size_t more) {
    const std::size_t wanted = std::min<std::size_t>(rows.size() + more, core::budget::kSafetyCeiling);
    if (refused || wanted <= rows.capacity()) return;
    rows.reserve(wanted);
    // Must follow the reserve, which may move the buffer and change `rows.data()`. The advice
    // covers just the unused tail, since the rows before it already occupy their pages.
    storage::detail::advise_huge_pages(rows.data() + rows.size(), (rows.capacity() - rows.size()) * sizeof(ResultRow));
  };
  auto streamed = stream_pattern(executor, run, sink, &course);
  if (!streamed) return std::unexpected(std::move(streamed.error()));
  if (refused) return std::unexpected(std::move(*refused));
  return rows;
}

// The nodes the planner anchored the clause's variables to, as the engine's pre-bound list.
std::optional<NodeBindings> clause_anchors(const ast::MatchClause& clause) {
  // The first pattern has no row to take nodes from, so the anchors are seeded against an empty
  // binding list.
  const NodeBindings no_row_nodes;
  return seed_clause_node_anchors(clause.node_anchors, no_row_nodes);
}

}  // namespace

bool uses_any(const UsedEdges& edges, const UsedEdges* used) {
  if (used == nullptr) return false;
  return std::ranges::any_of(edges, [&](std::uint32_t edge) { return holds_edge(*used, edge); });
}

// Each binding is weighed against the row alone, not against the match's other bindings. An empty
// list is compatible with any row.
bool bindings_compatible(const ResultRow& row, const MatchBindingList& bindings) {
  return std::ranges::all_of(bindings, [&](const auto& entry) { return binding_agrees(row, entry.first, entry.second); });
}

void merge_match_into_row(ResultRow& row, const PatternMatch& match, const dir_graph::DirGraph& graph) {
  // Stored without the relationship-list mark, which keeps chain_agrees from treating it as a
  // variable-length relationship; the hop count is the length of the hop list.
  if (match.path) {
    row.paths.insert(kFixedPathName, PathBinding{match.path->start, static_cast<std::uint32_t>(match.path->hops.size()),
                                                 match.path->hops});
  }
  // Reserves as if every binding were a node, so the node list is reallocated at most once for a
  // match, whatever mixture it holds.
  row.nodes.entries.reserve(row.nodes.entries.size() + match.bindings.size());
  for (const auto& [name, bound] : match.bindings) {
    std::visit(Overloaded{
                   [&](const binding::Node& node) { bind_node(row.nodes, name, node.index); },
                   [&](const binding::NodeRef& node) { bind_node(row.nodes, name, node.index); },
                   [&](const binding::Edge& edge) { row.relationships.insert(name, stored_edge(edge, graph)); },
                   [&](const binding::VarPath& path) {
                     // The trailing true marks the path as a list of relationships, so that a
                     // later match using this name is compared with it step by step in
                     // chain_agrees.
                     row.paths.insert(name, PathBinding{path.start, path.hops, path.steps, true});
                   },
               },
               bound);
  }
}

// Node and edge patterns both carry property tests, so one visitor serves either. When the answer
// is false, resolve_pattern_vars would give back an unchanged copy, and the pattern can be run as
// it is.
bool refers_to_row(std::span<const PatternElement> elements) {
  return std::ranges::any_of(elements, [](const PatternElement& element) {
    return std::visit([](const auto& part) { return matchers_refer_to_row(part.properties); }, element);
  });
}

std::vector<PatternElement> resolve_pattern_vars(const CypherExecutor& executor,
                                                 std::span<const PatternElement> elements, const ResultRow& row) {
  // The copy comes first because resolving overwrites tests; the caller's elements stay intact for
  // the next row.
  std::vector<PatternElement> resolved(elements.begin(), elements.end());
  for (PatternElement& element : resolved) {
    std::visit([&](auto& part) { resolve_matchers(executor, part.properties, row); }, element);
  }
  return resolved;
}

// The kept entries point into `matches`, so the storage behind that span must outlive the returned
// list and must not be reallocated meanwhile.
std::vector<KeptMatch> filter_matches(std::span<const PatternMatch> matches, const ResultRow& row, bool unique_edges,
                                      const UsedEdges* used) {
  std::vector<KeptMatch> kept;
  for (const PatternMatch& match : matches) {
    if (!bindings_compatible(row, match.bindings)) continue;
    if (!unique_edges) {
      // With uniqueness off, no edges are gathered and the entry's used list stays empty, even if
      // `used` was given.
      kept.push_back({&match, {}});
      continue;
    }
    UsedEdges edges;
    match_edge_indices(match, edges);
    if (uses_any(edges, used)) continue;
    // Each match gets its own copy of the list, since several matches may extend the same row over
    // different relationships. With 2 used already, a match over 5 and 6 carries 2, 5, 6, while
    // one over 2 and 5 was dropped just above.
    UsedEdges combined = used != nullptr ? *used : UsedEdges{};
    combined.insert(combined.end(), edges.begin(), edges.end());
    kept.push_back({&match, std::move(combined)});
  }
  return kept;
}

// A row binding relationship 5 by name and a path over 5 and 9 gives 5, 9: the path's first step
// adds nothing new.
UsedEdges row_used_relationships(const ResultRow& row) {
  UsedEdges edges;
  for (const auto& [name, edge] : row.relationships.entries) append_new(edges, edge.edge);
  for (const auto& [name, path] : row.paths.entries) {
    for (const auto& step : path.steps) append_new(edges, step.edge);
  }
  return edges;
}

FirstRows first_pattern_rows(const CypherExecutor& executor, const FirstPatternRequest& request) {
  // `anchored` has to stay alive until the engine is done, because `prebound` may refer to its
  // entries. Every function here that seeds anchors keeps it as a local for that reason.
  const auto anchored = clause_anchors(request.clause);
  const auto& prebound = anchored ? anchored->entries : core::pattern_matching::empty_bindings();
  if (rows_follow_matches(executor, request)) return rows_as_matches_arrive(executor, request, prebound);
  auto matches = run_pattern(executor, {.elements = request.elements,
                                        .prebound = prebound,
                                        .limit = request.match_limit,
                                        .dedup_var = request.dedup_hint,
                                        .ceiling_label = "MATCH expansion"});
  if (!matches) return std::unexpected(std::move(matches.error()));
  // The work budget is weighed against all the matches, before any is filtered, so a predicate
  // that rejects most of them does not make the query fit.
  if (auto over = executor.budget->check_work(matches->size(), "MATCH expansion"); !over) {
    return std::unexpected(std::move(over.error()));
  }
  // A named local, so that the scope lasts through the predicate evaluations in the loop below.
  const where_clause::ExistsJoinScope joins(executor, request.predicate, matches->size());
  const auto& hint = request.clause.distinct_node_hint;
  std::unordered_set<std::uint32_t> seen;
  // The first reservation is capped because many matches may share few nodes; the set still grows
  // past 10,000 when it has to.
  if (hint) seen.reserve(std::min<std::size_t>(matches->size(), 10'000));
  std::vector<ResultRow> rows;
  budget::BlockCharge kept(*executor.budget, kMatchLabel);
  // A predicate alone makes the number of rows unforeseeable, so nothing is reserved. With a dedup
  // hint a rejection abandons the run, so the match count, cut to the row limit, is a fair bound:
  // 5,000 matches under a limit of 10 reserve 10.
  if (request.predicate == nullptr || request.dedup_hint) {
    rows.reserve(std::min<std::size_t>(matches->size(), request.row_limit.value_or(matches->size())));
  }
  for (std::size_t i = 0; i < matches->size(); ++i) {
    if (auto stop = executor.check_interrupt_periodic(i); !stop) return std::unexpected(std::move(stop.error()));
    const PatternMatch& match = (*matches)[i];
    // None without a hint, or when the hinted variable is unbound or not bound to a node; such a
    // match passes without deduplication.
    const std::optional<std::uint32_t> dedup = hint ? dedup_node(match, hint->var) : std::nullopt;
    if (dedup && seen.contains(*dedup)) continue;
    ResultRow row;
    merge_match_into_row(row, match, executor.graph);
    if (request.predicate != nullptr) {
      auto truth = executor.evaluate_predicate_tristate(*request.predicate, row);
      if (!truth) return std::unexpected(std::move(truth.error()));
      // Predicates have three truth values, and an unknown one rejects the match just as false
      // does.
      if (*truth != datatypes::Truth::True) {
        // This is a success holding no list, which the caller must tell apart from an empty list
        // of rows and from a failure.
        if (request.dedup_hint) return std::nullopt;
        continue;
      }
    }
    // Marked after the predicate has passed, not when the node is first met. If the first match
    // for node 7 is rejected and the second passes, node 7 still gives its row; marking earlier
    // would lose it.
    if (dedup) seen.insert(*dedup);
    if (auto room = kept.keep_row(rows.size(), row_bytes(row)); !room) return std::unexpected(std::move(room.error()));
    rows.push_back(std::move(row));
    // The limit counts kept rows, so duplicates and rejected matches do not use it up.
    if (request.row_limit && rows.size() >= *request.row_limit) break;
  }
  return rows;
}

std::expected<std::uint64_t, std::string> first_pattern_match_count(const CypherExecutor& executor,
                                                                   const ast::MatchClause& clause,
                                                                   std::span<const PatternElement> elements) {
  // One candidate makes one row in lone_node_rows, so the length of the candidate list is the
  // answer and no match needs to be made.
  if (lone_node(elements) != nullptr) {
    const auto anchored = clause_anchors(clause);
    const auto& prebound = anchored ? anchored->entries : core::pattern_matching::empty_bindings();
    const PatternRunRequest run{.elements = elements, .prebound = prebound, .ceiling_label = "MATCH expansion"};
    auto candidates = lone_node_candidates(executor, run);
    if (!candidates) return std::unexpected(std::move(candidates.error()));
    return candidates->size();
  }
  std::uint64_t count = 0;
  const core::pattern_matching::MatchSink sink = [&](const PatternMatch&) -> std::optional<std::string> {
    // The same counter serves as position and result: the check sees the number of matches before
    // this one, and after the last match it holds the total.
    if (auto stop = executor.check_interrupt_periodic(count++); !stop) return std::move(stop.error());
    return std::nullopt;
  };
  if (auto streamed = stream_first_pattern(executor, clause, elements, sink); !streamed) {
    return std::unexpected(std::move(streamed.error()));
  }
  return count;
}

std::expected<void, std::string> stream_first_pattern(const CypherExecutor& executor, const ast::MatchClause& clause,
                                                      std::span<const PatternElement> elements,
                                                      const core::pattern_matching::MatchSink& sink) {
  const auto anchored = clause_anchors(clause);
  const auto& prebound = anchored ? anchored->entries : core::pattern_matching::empty_bindings();
  const PatternRunRequest run{.elements = elements, .prebound = prebound, .ceiling_label = "MATCH expansion"};
  return stream_pattern(executor, run, sink);
}

std::expected<bool, std::string> stream_first_hop_ends(const CypherExecutor& executor, const ast::MatchClause& clause,
                                                       std::span<const PatternElement> elements,
                                                       const HopEndSink& sink) {
  // stream_hop_ends takes the three elements apart without checking their kinds for the caller, so
  // the shape is settled here before it is called.
  if (elements.size() != 3 || !std::holds_alternative<core::pattern_matching::NodePattern>(elements[0]) ||
      !std::holds_alternative<core::pattern_matching::NodePattern>(elements[2])) {
    return false;
  }
  const auto* edge = std::get_if<core::pattern_matching::EdgePattern>(&elements[1]);
  // The start needs a label and the edge must be a single fixed hop: `(a:Person)-[:KNOWS]->(b)`
  // qualifies, while `(a)-[:KNOWS]->(b)` and `(a:Person)-[:KNOWS*1..3]->(b)` do not.
  if (edge == nullptr || edge->var_length || !std::get<core::pattern_matching::NodePattern>(elements[0]).node_type) {
    return false;
  }
  const auto anchored = clause_anchors(clause);
  // An anchor list that exists but is empty counts as no anchors; this keeps the rule that
  // stream_hop_ends receives no pre-bound nodes.
  if (anchored && !anchored->entries.empty()) return false;
  const PatternRunRequest run{.elements = elements,
                              .prebound = core::pattern_matching::empty_bindings(),
                              .ceiling_label = "MATCH expansion"};
  return stream_hop_ends(executor, run, sink);
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
