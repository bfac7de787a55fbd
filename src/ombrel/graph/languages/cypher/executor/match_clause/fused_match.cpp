// The fused MATCH ... WITH aggregate: MATCH (a)-[...]-(b) WITH a, count(b) AS n answered by
// counting the pattern's matches per candidate group node (in parallel for many candidates),
// or, for one relationship type pointing into the group node, from the storage's per-target
// counts or one walk over that type's relationships. No matched row is built.
#include "ombrel/graph/languages/cypher/executor/match_clause/fused_match.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/parallel/query_pool.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fused_count_support.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fused_return_support.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/scan_partition.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_eval.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace match_clause {
namespace {

std::atomic<std::uint64_t> linear_walk_switch{kLinearWalkEdges};
std::atomic<std::uint64_t> walks_run{0};

}  // namespace

std::uint64_t linear_walk_edges() { return linear_walk_switch.load(std::memory_order_relaxed); }
void set_linear_walk_edges(std::uint64_t edges) { linear_walk_switch.store(edges, std::memory_order_relaxed); }
std::uint64_t labelled_peer_walks() { return walks_run.load(std::memory_order_relaxed); }

}  // namespace match_clause

namespace {

using core::pattern_matching::EdgeDirection;
using core::pattern_matching::EdgePattern;
using core::pattern_matching::NodePattern;
using core::pattern_matching::PatternElement;
using datatypes::Value;
using match_clause::NodeCount;
using storage::InternedKey;
using Expr = ast::Expression;

constexpr std::size_t kParallelCandidates = 4096;
constexpr std::uint64_t kWalkStride = 16384;
constexpr std::size_t kChunksPerThread = 4;
constexpr const char* kLabel = "fused MATCH/WITH aggregate";

std::unexpected<std::string> shape_failure(std::string_view what) {
  return std::unexpected(fmt::format("FusedMatchWithAggregate: {}", what));
}

// The variable a group item reads: v itself or v.p; none for any other form.
const std::string* group_item_variable(const Expr& expr) {
  if (const auto* variable = std::get_if<Expr::Variable>(&expr.kind)) return &variable->name;
  if (const auto* read = std::get_if<Expr::PropertyAccess>(&expr.kind)) return &read->variable;
  return nullptr;
}

bool has_labels(const NodePattern& node) { return node.node_type || !node.extra_labels.empty() || node.alt_labels; }

// The clause read as the operator needs it: the first pattern, the group node's side and the
// WITH items split into key and aggregate items with their column names.
struct WithShape {
  std::span<const PatternElement> elements;
  std::string group_variable;
  bool group_first = true;
  std::vector<std::string> columns;
  std::vector<std::size_t> key_items;
  std::vector<std::size_t> aggregate_items;
  bool group_passed_on = false;  // an item carries the group variable under its own name

  const NodePattern& group() const { return std::get<NodePattern>(elements[group_first ? 0 : 2]); }
  const NodePattern& peer() const { return std::get<NodePattern>(elements[group_first ? 2 : 0]); }
};

Outcome<WithShape> with_shape(const ast::FusedMatchWithAggregate& clause) {
  WithShape shape;
  if (!clause.match_clause.patterns.empty()) shape.elements = clause.match_clause.patterns.front().elements;
  const auto& elements = shape.elements;
  if (elements.size() < 3 || !std::holds_alternative<NodePattern>(elements[0]) ||
      !std::holds_alternative<NodePattern>(elements[2])) {
    return shape_failure("expected node pattern");
  }
  const std::vector<ast::ReturnItem>& items = clause.with_clause.items;
  const std::string* variable = nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const bool aggregate = ast::is_aggregate_expression(items[i].expression);
    (aggregate ? shape.aggregate_items : shape.key_items).push_back(i);
    if (variable == nullptr && !aggregate) variable = group_item_variable(items[i].expression);
  }
  if (variable == nullptr) return shape_failure("no group-by variable found");
  shape.group_variable = *variable;
  const auto& first = std::get<NodePattern>(elements[0]);
  const auto& third = std::get<NodePattern>(elements[2]);
  shape.group_first = first.variable == shape.group_variable;
  if (!shape.group_first && third.variable != shape.group_variable) {
    return shape_failure("group variable not in pattern");
  }
  shape.columns = item_column_names(items);
  for (const std::size_t item : shape.key_items) {
    const auto* passed = std::get_if<Expr::Variable>(&items[item].expression.kind);
    shape.group_passed_on |= passed != nullptr && passed->name == shape.group_variable &&
                             shape.columns[item] == shape.group_variable;
  }
  return shape;
}

// The rows of the nonzero counts, in the given order: the group node bound, each key item
// evaluated on that binding and every aggregate item given the count.
Outcome<std::vector<ResultRow>> project_with_aggregate_rows(const CypherExecutor& executor,
                                                            std::span<const NodeCount> counts,
                                                            const ast::WithClause& with, const WithShape& shape) {
  std::vector<ResultRow> rows;
  rows.reserve(counts.size());
  for (const auto& [node, count] : counts) {
    if (count == 0) continue;
    ResultRow& row = rows.emplace_back();
    row.nodes.insert(shape.group_variable, node);
    for (const std::size_t item : shape.key_items) {
      auto value = executor.evaluate_expression(with.items[item].expression, row);
      if (!value) return std::unexpected(std::move(value.error()));
      row.projected.insert(shape.columns[item], std::move(*value));
    }
    for (const std::size_t item : shape.aggregate_items) row.projected.insert(shape.columns[item], Value::int64(count));
    if (!shape.group_passed_on) row.nodes.entries.clear();  // the WITH ends the group variable's scope
  }
  return rows;
}

// The rows of a per-target count table, in table order.
Outcome<std::vector<ResultRow>> histogram_counts_to_rows(const CypherExecutor& executor,
                                                         const std::unordered_map<std::uint32_t, std::uint64_t>& table,
                                                         const ast::WithClause& with, const WithShape& shape) {
  std::vector<NodeCount> counts;
  counts.reserve(table.size());
  for (const auto& [node, count] : table) {
    counts.emplace_back(node, static_cast<std::int64_t>(
                                  std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max())));
  }
  return project_with_aggregate_rows(executor, counts, with, shape);
}

// The operator over one clause.
class FusedWithRun {
 public:
  FusedWithRun(const CypherExecutor& executor, const ast::FusedMatchWithAggregate& clause, WithShape shape)
      : executor_(executor), clause_(clause), shape_(std::move(shape)) {}

  Outcome<ResultSet> run() const {
    auto histogram = try_histogram();
    if (!histogram) return std::unexpected(std::move(histogram.error()));
    Outcome<Rows> rows = *histogram ? Outcome<Rows>(std::move(**histogram)) : general_rows();
    if (!rows) return std::unexpected(std::move(rows.error()));
    ResultSet grouped{std::move(*rows), shape_.columns, std::nullopt};
    // The WITH's WHERE filters the groups as it filters the rows of an unfused WITH: a failure
    // on any group fails the query.
    const auto& where = clause_.with_clause.where_clause;
    if (!where) return grouped;
    return executor_.execute_where(where->predicate, std::move(grouped));
  }

 private:
  using Rows = std::vector<ResultRow>;
  struct Candidate {
    std::uint32_t node = 0;
    std::uint64_t matches = 1;  // of the first pattern, when a second MATCH is counted
  };

  // --- The histogram road: rows, an error, or nothing when the shape is not its own ---
  bool histogram_serves() const {
    if (clause_.secondary_match || clause_.distinct_count || shape_.elements.size() != 3) return false;
    const auto* edge = std::get_if<EdgePattern>(&shape_.elements[1]);
    if (edge == nullptr || !match_clause::peer_table_relationship(*edge)) return false;
    const EdgeDirection into_group = shape_.group_first ? EdgeDirection::Incoming : EdgeDirection::Outgoing;
    if (edge->direction != into_group) return false;
    // The counts cover every target of the type, so a labelled group node would take in nodes
    // of other types.
    const NodePattern& group = shape_.group();
    const NodePattern& peer = shape_.peer();
    if (has_labels(group) || match_clause::has_property_map(group.properties)) return false;
    return !match_clause::has_property_map(peer.properties) && peer.extra_labels.empty() && !peer.alt_labels;
  }

  Outcome<std::optional<Rows>> try_histogram() const {
    if (!histogram_serves()) return std::nullopt;
    const std::string& type = *std::get<EdgePattern>(shape_.elements[1]).connection_type;
    const InternedKey key = InternedKey::from_name(type);
    const auto& peer_label = shape_.peer().node_type;
    if (!peer_label) {
      auto table = executor_.graph.backend.lookup_peer_counts(key);
      if (!table) return std::nullopt;
      return histogram_rows(*table);
    }
    if (!dir_graph::has_connection_type(executor_.graph, type)) return Rows{};
    if (executor_.graph.backend.disk() == nullptr) return std::nullopt;
    auto table = walk_labelled_peers(key, InternedKey::from_name(*peer_label));
    if (!table) return std::unexpected(std::move(table.error()));
    return histogram_rows(*table);
  }

  Outcome<std::optional<Rows>> histogram_rows(const storage::PeerCountMap& table) const {
    auto rows = histogram_counts_to_rows(executor_, table, clause_.with_clause, shape_);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return std::move(*rows);
  }

  // Per target, the relationships of `type` from a node of type `peer_type`.
  Outcome<storage::PeerCountMap> walk_labelled_peers(InternedKey type, InternedKey peer_type) const {
    match_clause::walks_run.fetch_add(1, std::memory_order_relaxed);
    const storage::backend::GraphBackend& backend = executor_.graph.backend;
    storage::PeerCountMap table;
    std::uint64_t edges = 0;
    std::optional<std::string> stopped;
    const auto step = [&](std::uint32_t source, std::uint32_t target) -> bool {
      if (++edges % kWalkStride == 0) {
        if (auto passed = check_interrupt(executor_.interrupt_context()); !passed) {
          stopped = std::move(passed.error());
          return false;
        }
      }
      if (backend.node_type_of(source) == peer_type) ++table[target];
      return true;
    };
    if (backend.edge_count() < match_clause::linear_walk_edges()) {
      backend.for_each_edge_of_conn_type_with_ends(type, [&](std::uint32_t source, std::uint32_t target,
                                                             const auto&) {
        return step(source, target) ? storage::backend::VisitAnswer::Continue : storage::backend::VisitAnswer::Stop;
      });
    } else {
      auto scanned = backend.disk()->scan_edges_of_conn_type_linear(
          type, [&](std::uint32_t source, std::uint32_t target) -> std::expected<void, std::string> {
            if (step(source, target)) return {};
            return std::unexpected(*stopped);
          });
      if (!scanned && !stopped) return std::unexpected(std::move(scanned.error()));
    }
    if (stopped) return std::unexpected(std::move(*stopped));
    return table;
  }

  // --- The general road: candidates, per-candidate counts, top-k, rows ---
  Outcome<Rows> general_rows() const {
    const auto guard = executor_.graph.backend.begin_query();
    auto candidates = group_candidates();
    if (!candidates) return std::unexpected(std::move(candidates.error()));
    auto counts = count_candidates(*candidates);
    if (!counts) return std::unexpected(std::move(counts.error()));
    const auto kept = match_clause::trim_counts_to_top_k(std::move(*counts), clause_.top_k);
    return project_with_aggregate_rows(executor_, kept, clause_.with_clause, shape_);
  }

  std::span<const PatternElement> counted_elements() const {
    if (clause_.secondary_match && !clause_.secondary_match->patterns.empty()) {
      return clause_.secondary_match->patterns.front().elements;
    }
    return shape_.elements;
  }

  // The group nodes in match order, each once, with the number of first-pattern matches that
  // bind it: without a second MATCH the node pattern alone gives each node once.
  Outcome<std::vector<Candidate>> group_candidates() const {
    const PatternElement alone[] = {shape_.group()};
    const std::span<const PatternElement> searched = clause_.secondary_match ? shape_.elements : std::span(alone);
    auto matches = match_clause::run_pattern(
        executor_, {.elements = searched, .prebound = core::pattern_matching::empty_bindings(), .ceiling_label = kLabel});
    if (!matches) return std::unexpected(std::move(matches.error()));
    const std::vector<std::uint32_t> bound = match_clause::matched_nodes(*matches, shape_.group_variable, false);
    std::vector<Candidate> candidates;
    std::unordered_map<std::uint32_t, std::size_t> position;
    for (const std::uint32_t node : bound) {
      const auto [found, inserted] = position.try_emplace(node, candidates.size());
      if (inserted) {
        candidates.push_back({node, 1});
      } else {
        ++candidates[found->second].matches;
      }
    }
    return candidates;
  }

  // The candidate's count; after a second MATCH every match of the first pattern that binds the
  // node repeats the second pattern's matches, as the unfused MATCH ... MATCH gives them.
  Outcome<std::int64_t> count_one(const Candidate& candidate) const {
    const std::pair<std::string, std::uint32_t> bound[] = {{shape_.group_variable, candidate.node}};
    const auto elements = counted_elements();
    auto counted = executor_.count_simple_pattern_from_bound(bound, elements, clause_.distinct_count);
    if (!counted) return std::unexpected(std::move(counted.error()));
    auto count = *counted ? Outcome<std::int64_t>(clamp(**counted)) : engine_count(candidate.node, elements);
    if (!count || candidate.matches == 1) return count;
    std::int64_t total = 0;
    if (__builtin_mul_overflow(*count, static_cast<std::int64_t>(candidate.matches), &total)) {
      total = std::numeric_limits<std::int64_t>::max();
    }
    return total;
  }

  // The matches the pattern engine finds with the group node bound; with DISTINCT counting the
  // distinct nodes at the pattern's far end.
  Outcome<std::int64_t> engine_count(std::uint32_t node, std::span<const PatternElement> elements) const {
    const core::pattern_matching::PreboundNodes prebound = {{shape_.group_variable, node}};
    auto matches = match_clause::run_pattern(executor_, {.elements = elements, .prebound = prebound, .ceiling_label = kLabel});
    if (!matches) return std::unexpected(std::move(matches.error()));
    if (!clause_.distinct_count) return clamp(matches->size());
    const auto* first = std::get_if<NodePattern>(&elements.front());
    const auto* last = std::get_if<NodePattern>(&elements.back());
    const NodePattern* far = first != nullptr && first->variable == shape_.group_variable ? last : first;
    if (far == nullptr || !far->variable) return clamp(matches->size());
    return clamp(match_clause::matched_nodes(*matches, *far->variable, true).size());
  }

  static std::int64_t clamp(std::uint64_t count) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
  }

  Outcome<std::vector<NodeCount>> count_candidates(std::span<const Candidate> candidates) const {
    const bool parallel = executor_.parallel && candidates.size() >= kParallelCandidates &&
                          scan_compilation_enabled(executor_.graph);
    if (parallel) {
      Outcome<std::vector<NodeCount>> counts;
      core::parallel::install([&] { counts = count_in_parallel(candidates); });
      return counts;
    }
    std::vector<NodeCount> counts;
    counts.reserve(candidates.size());
    for (const Candidate& candidate : candidates) {
      auto counted = count_one(candidate);
      if (!counted) return std::unexpected(std::move(counted.error()));
      counts.emplace_back(candidate.node, *counted);
    }
    return counts;
  }

  // Chunks of consecutive candidates counted on the query pool; before every candidate a task
  // looks at the shared stop record, then runs the interrupt check.
  Outcome<std::vector<NodeCount>> count_in_parallel(std::span<const Candidate> candidates) const {
    const std::size_t threads = std::max<std::size_t>(core::parallel::current_worker_count(), 1);
    const std::size_t chunk = std::max<std::size_t>(
        (candidates.size() + kChunksPerThread * threads - 1) / (kChunksPerThread * threads), 1);
    const std::size_t chunks = (candidates.size() + chunk - 1) / chunk;
    std::vector<NodeCount> counts(candidates.size());
    match_clause::ScanInterrupt stop(match_clause::ScanCheck{&executor_});
    core::parallel::run_chunks_on_callers_pool(chunks, [&](std::size_t c) {
      const std::size_t end = std::min(candidates.size(), (c + 1) * chunk);
      for (std::size_t i = c * chunk; i < end; ++i) {
        if (stop.stopped()) return;
        if (auto interrupted = stop.check()) {
          stop.fail(std::move(*interrupted));
          return;
        }
        auto counted = count_one(candidates[i]);
        if (!counted) {
          stop.fail(std::move(counted.error()));
          return;
        }
        counts[i] = {candidates[i].node, *counted};
      }
    });
    if (stop.stopped()) return std::unexpected(stop.recorded());
    return counts;
  }

  const CypherExecutor& executor_;
  const ast::FusedMatchWithAggregate& clause_;
  WithShape shape_;
};

}  // namespace

Outcome<ResultSet> CypherExecutor::execute_fused_match_with_aggregate(const ast::FusedMatchWithAggregate& clause,
                                                                      ResultSet) const {
  auto shape = with_shape(clause);
  if (!shape) return std::unexpected(std::move(shape.error()));
  return FusedWithRun(*this, clause, std::move(*shape)).run();
}

}  // namespace ombrel::graph::languages::cypher::executor
