// The fused MATCH ... RETURN count aggregate: MATCH p RETURN [g | g.p ...,] count(*) answered by
// counting matches per group node from the graph (per-node relationship counts, per-type
// peer-count tables, bounded heaps for ORDER BY count LIMIT k), never a row per match. A count
// whose walks would test every relationship, and CASE bands over the relationship, are counted
// relationship by relationship (relationship_pass.hpp).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fused_return_support.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/relationship_pass.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using match_clause::CountCut;
using match_clause::GroupedPattern;
using match_clause::NodePattern;
using match_clause::PatternElement;
using match_clause::RankedNode;
using match_clause::ReturnShape;
using storage::Direction;
using storage::InternedKey;
using Expr = ast::Expression;
using Rows = std::vector<ResultRow>;
using NodeCounts = std::vector<std::pair<std::uint32_t, std::int64_t>>;

constexpr std::uint64_t kCandidateStride = 2048;
// Pieces of the anchors each query thread counts, and the fewest anchors counted on the pool.
constexpr std::size_t kPiecesPerThread = 8;
constexpr std::size_t kPooledAnchors = 8192;
constexpr const char* kCountOverflow = "count(*) overflow while executing fused pattern count";
constexpr std::uint64_t kTopKStride = 10'000;
// The candidates walked before the walks' cost is weighed against one relationship pass.
constexpr std::uint64_t kSampledWalks = 64;

std::unexpected<std::string> failure(std::string_view what) {
  return std::unexpected(fmt::format("FusedMatchReturnAggregate: {}", what));
}

std::optional<CountCut> cut_of(const std::optional<ast::CountTriple>& triple) {
  if (!triple) return std::nullopt;
  return CountCut{std::get<1>(*triple), std::get<2>(*triple)};
}

ReturnShape shape_of(const ast::ReturnClause& clause) {
  ReturnShape shape{clause.items, {}, {}};
  for (const ast::ReturnItem& item : clause.items) {
    shape.columns.push_back(return_item_column_name(item));
    shape.aggregate.push_back(ast::is_aggregate_expression(item.expression));
  }
  return shape;
}

// The variable a grouping item reads: v itself or v.p; none for any other form.
const std::string* read_variable(const Expr& expr) {
  if (const auto* variable = std::get_if<Expr::Variable>(&expr.kind)) return &variable->name;
  if (const auto* read = std::get_if<Expr::PropertyAccess>(&expr.kind)) return &read->variable;
  return nullptr;
}

Outcome<void> check_every(const CypherExecutor& executor, std::uint64_t position, std::uint64_t stride) {
  if (position % stride != 0) return {};
  return check_interrupt(executor.interrupt_context());
}

class FusedReturnRun {
 public:
  FusedReturnRun(const CypherExecutor& executor, const ast::FusedMatchReturnAggregate& clause,
                 std::span<const PatternElement> elements)
      : executor_(executor), clause_(clause), elements_(elements), shape_(shape_of(clause.return_clause)),
        top_k_(cut_of(clause.top_k)), emit_(cut_of(clause.candidate_emit)) {}

  Outcome<ResultSet> run() {
    if (clause_.bands) return banded();
    if (std::ranges::all_of(shape_.aggregate, [](bool aggregate) { return aggregate; })) return count_only();
    auto pattern = grouped_pattern();
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    pattern_ = std::move(*pattern);
    auto rows = grouped_rows();
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (const auto& having = clause_.return_clause.having) {
      augment_rows_with_aggregate_keys(*rows, shape_.items);
      if (auto kept = executor_.retain_rows_matching(*rows, *having); !kept) {
        return std::unexpected(std::move(kept.error()));
      }
    }
    return ResultSet{std::move(*rows), shape_.columns, std::nullopt};
  }

 private:
  const NodePattern* node_at(std::size_t i) const { return std::get_if<NodePattern>(&elements_[i]); }

  Outcome<GroupedPattern> grouped_pattern() const {
    const NodePattern* first = node_at(0);
    const NodePattern* last = node_at(elements_.size() - 1);
    if (first == nullptr || last == nullptr) return failure("expected node pattern");
    const auto key = std::ranges::find(shape_.aggregate, false);
    const std::string* variable = read_variable(shape_.items[key - shape_.aggregate.begin()].expression);
    if (variable == nullptr) return failure("no group-by variable found");
    const bool group_first = first->variable == *variable;
    if (!group_first && last->variable != *variable) return failure("group variable not in pattern");
    const std::size_t edge_at = group_first ? 1 : elements_.size() - 2;
    const std::size_t peer_at = group_first ? 2 : elements_.size() - 3;
    const auto* edge = std::get_if<match_clause::EdgePattern>(&elements_[edge_at]);
    const NodePattern* peer = node_at(peer_at);
    if (edge == nullptr || peer == nullptr) return failure("expected node pattern");
    return GroupedPattern{elements_, *variable, group_first, group_first ? first : last, edge, peer,
                          clause_.distinct_count};
  }

  Outcome<Rows> grouped_rows() const {
    const bool by_property = std::ranges::all_of(shape_.items, [&](const ast::ReturnItem& item) {
      return ast::is_aggregate_expression(item.expression) ||
             std::holds_alternative<Expr::PropertyAccess>(item.expression.kind);
    });
    if (by_property) {
      const match_clause::GroupCuts cuts{.top_k = top_k_,
                                         .emit = emit_,
                                         .ordered = clause_.ordered_cut ? &*clause_.ordered_cut : nullptr};
      return match_clause::property_group_rows(executor_, pattern_, shape_, cuts);
    }
    if (top_k_) return node_rows_top_k(*top_k_);
    return node_rows();
  }

  // --- The count-only form ---
  // The end node the count walks from: the one count(DISTINCT v) names, else the first with
  // a variable.
  const NodePattern* count_anchor() const {
    const NodePattern* first = node_at(0);
    const NodePattern* last = node_at(elements_.size() - 1);
    if (!clause_.distinct_count) return first != nullptr && first->variable ? first : last;
    const auto& call = std::get<Expr::FunctionCall>(shape_.items.front().expression.kind);
    const std::string& counted = std::get<Expr::Variable>(call.args.front().kind).name;
    return first != nullptr && first->variable == counted ? first : last;
  }

  // count(*) sums the matches of every anchor node; count(DISTINCT anchor) counts the anchor
  // nodes with a match.
  Outcome<ResultSet> count_only() const {
    const NodePattern* first = node_at(0);
    const NodePattern* anchor = count_anchor();
    if (anchor == nullptr || !anchor->variable) return failure("count pattern has no endpoint variable");
    auto candidates = match_clause::engine_candidates(executor_, *anchor, *anchor->variable);
    if (!candidates) return std::unexpected(std::move(candidates.error()));
    std::optional<Outcome<std::int64_t>> counted = pass_total(*anchor, *candidates);
    if (!counted) counted = walked_total(*anchor, *candidates, anchor == first);
    if (!*counted) return std::unexpected(std::move(counted->error()));
    const std::int64_t total = **counted;
    if (auto charged = executor_.budget->check_work(static_cast<std::uint64_t>(total), "fused pattern count");
        !charged) {
      return std::unexpected(std::move(charged.error()));
    }
    ResultSet set{{ResultRow{}}, shape_.columns, std::nullopt};
    for (const std::string& column : shape_.columns) set.rows.front().projected.insert(column, Value::int64(total));
    return set;
  }

  // The sum of every anchor's count, from its walk or the storage's counts. Where the storage
  // counts each anchor's relationships without a walk, the anchors are counted on the query pool,
  // a few pieces a thread, so that a thread left behind by a busy processor holds up one piece.
  Outcome<std::int64_t> walked_total(const NodePattern& anchor, std::span<const std::uint32_t> candidates,
                                     bool anchor_first) const {
    if (!pooled_counts_serve(anchor, candidates)) return anchors_total(anchor, candidates, anchor_first);
    const std::size_t pieces = std::min(candidates.size(), kPiecesPerThread * core::parallel::pool_worker_count());
    auto totals = core::parallel::map_chunks(core::parallel::pool(), pieces, [&](std::size_t piece) {
      const std::size_t first = candidates.size() * piece / pieces;
      const std::size_t end = candidates.size() * (piece + 1) / pieces;
      return anchors_total(anchor, candidates.subspan(first, end - first), anchor_first);
    });
    if (!totals) return std::unexpected(std::move(totals.error()));
    std::int64_t total = 0;
    for (const std::int64_t part : *totals) {
      if (__builtin_add_overflow(total, part, &total)) return std::unexpected(std::string(kCountOverflow));
    }
    return total;
  }

  // Whether the anchors' counts may run on several threads: one relationship whose counts the
  // in-memory storage reads without a walk, over enough anchors to be worth the threads.
  bool pooled_counts_serve(const NodePattern& anchor, std::span<const std::uint32_t> candidates) const {
    if (elements_.size() != 3 || candidates.size() < kPooledAnchors) return false;
    if (executor_.graph.backend.node_table() == nullptr) return false;
    const std::pair<std::string, std::uint32_t> bound[] = {{*anchor.variable, candidates.front()}};
    const auto count = match_clause::plan_one_hop_count(bound, elements_, false);
    return count && match_clause::storage_counts_serve(executor_.graph, *count);
  }

  Outcome<std::int64_t> anchors_total(const NodePattern& anchor, std::span<const std::uint32_t> candidates,
                                      bool anchor_first) const {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (auto passed = check_every(executor_, i, kCandidateStride); !passed) {
        return std::unexpected(std::move(passed.error()));
      }
      auto counted = anchor_count(anchor, candidates[i], anchor_first);
      if (!counted) return std::unexpected(std::move(counted.error()));
      if (clause_.distinct_count) *counted = *counted > 0 ? 1 : 0;
      if (__builtin_add_overflow(total, *counted, &total)) return std::unexpected(std::string(kCountOverflow));
    }
    return total;
  }

  // The total by one relationship pass over the storage's slots, where the walks would test each
  // relationship (a relationship filter, or an other end the storage's counts cannot tell) and
  // the pass serves; none otherwise.
  std::optional<Outcome<std::int64_t>> pass_total(const NodePattern& anchor,
                                                  std::span<const std::uint32_t> candidates) const {
    if (clause_.distinct_count || candidates.empty()) return std::nullopt;
    const auto pattern = match_clause::relationship_pattern(elements_);
    if (!pattern || !match_clause::relationship_pass_serves(executor_, candidates.size())) return std::nullopt;
    const std::pair<std::string, std::uint32_t> bound[] = {{*anchor.variable, candidates.front()}};
    const auto count = match_clause::plan_one_hop_count(bound, elements_, false);
    if (!count || match_clause::storage_counts_serve(executor_.graph, *count)) return std::nullopt;
    auto groups = match_clause::count_by_relationship_pass(executor_, *pattern, count->anchor_first, candidates, {});
    if (!groups) return std::unexpected(std::move(groups.error()));
    return as_count(groups->front());
  }

  // --- CASE bands over the relationship ---
  // One row a distinct band result with matches, in the order of the first band giving it:
  // the result under the bands' item, the match count under every count item.
  Outcome<ResultSet> banded() const {
    const auto pattern = match_clause::relationship_pattern(elements_);
    if (!pattern) return failure("banded pattern is not a directed relationship of one type");
    const ast::RelationshipBands& bands = *clause_.bands;
    const std::vector<std::uint32_t> anchors = match_clause::judged_nodes(executor_, *pattern->first);
    auto counts = match_clause::relationship_pass_serves(executor_, anchors.size())
                      ? match_clause::count_by_relationship_pass(executor_, *pattern, true, anchors, bands.tests)
                      : match_clause::count_by_walks(executor_, *pattern, true, anchors, bands.tests);
    if (!counts) return std::unexpected(std::move(counts.error()));
    std::uint64_t total = 0;
    for (const std::uint64_t count : *counts) total += count;
    if (auto charged = executor_.budget->check_work(total, "fused relationship bands"); !charged) {
      return std::unexpected(std::move(charged.error()));
    }
    std::vector<std::pair<const Value*, std::uint64_t>> rows;
    for (std::size_t band = 0; band < counts->size(); ++band) {
      if ((*counts)[band] == 0) continue;
      const Value& result = bands.results[band];
      const auto same = std::ranges::find_if(rows, [&](const auto& row) { return *row.first == result; });
      if (same == rows.end()) {
        rows.emplace_back(&result, (*counts)[band]);
      } else {
        same->second += (*counts)[band];
      }
    }
    ResultSet set{{}, shape_.columns, std::nullopt};
    for (const auto& [result, count] : rows) {
      ResultRow& row = set.rows.emplace_back();
      for (std::size_t i = 0; i < shape_.items.size(); ++i) {
        row.projected.insert(shape_.columns[i], i == bands.item ? *result : Value::int64(as_count(count)));
      }
    }
    return set;
  }

  static std::int64_t as_count(std::uint64_t count) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
  }

  Outcome<std::int64_t> anchor_count(const NodePattern& anchor, std::uint32_t node, bool anchor_first) const {
    if (elements_.size() == 5) return executor_.count_two_hop_from_anchor(elements_, node, !anchor_first);
    const std::pair<std::string, std::uint32_t> bound[] = {{*anchor.variable, node}};
    auto counted = executor_.count_simple_pattern_from_bound(bound, elements_, false);
    if (!counted) return std::unexpected(std::move(counted.error()));
    if (!*counted) return failure("unsupported count-only pattern");
    return static_cast<std::int64_t>(std::min<std::uint64_t>(**counted, std::numeric_limits<std::int64_t>::max()));
  }

  // --- Node grouping ---
  // Whether a per-type table of the group node's relationships gives every count: a plain
  // group node, a three-element pattern with an unlabelled, untested peer, and the group node
  // at the end the relationship points to (or, for a top-k, at either end of a directed one).
  bool peer_table_serves(bool either_end) const {
    const NodePattern& group = *pattern_.group;
    const NodePattern& peer = *pattern_.peer;
    if (match_clause::has_property_map(group.properties) || !group.extra_labels.empty() || group.alt_labels) {
      return false;
    }
    if (!pattern_.three_elements() || pattern_.distinct_count) return false;
    if (peer.node_type || !peer.extra_labels.empty() || peer.alt_labels) return false;
    if (match_clause::has_property_map(peer.properties)) return false;
    if (!match_clause::peer_table_relationship(*pattern_.edge)) return false;
    if (pattern_.group_is_target()) return true;
    return either_end && pattern_.edge->direction != core::pattern_matching::EdgeDirection::Both;
  }

  // The table's (node, count) entries for the group's label: none when the type index does not
  // know the label, so that no node of another type is emitted.
  Outcome<std::vector<std::pair<std::uint32_t, std::int64_t>>> table_entries() const {
    if (auto passed = check_interrupt(executor_.interrupt_context()); !passed) {
      return std::unexpected(std::move(passed.error()));
    }
    const InternedKey key = InternedKey::from_name(*pattern_.edge->connection_type);
    std::optional<storage::PeerCountMap> table;
    if (pattern_.group_is_target()) table = executor_.graph.backend.lookup_peer_counts(key);
    if (!table) {
      const Direction side = pattern_.group_is_target() ? Direction::Outgoing : Direction::Incoming;
      auto counted = executor_.graph.backend.count_edges_grouped_by_peer(key, side, executor_.deadline);
      if (!counted) return std::unexpected(std::move(counted.error()));
      table = std::move(*counted);
    }
    std::optional<storage::TypeNodesRef> label_nodes;
    if (const auto& label = pattern_.group->node_type) {
      label_nodes = executor_.graph.type_indices.get(*label);
      if (!label_nodes) return std::vector<std::pair<std::uint32_t, std::int64_t>>{};
    }
    std::vector<std::pair<std::uint32_t, std::int64_t>> entries;
    std::uint64_t position = 0;
    for (const auto& [node, count] : *table) {
      if (auto passed = check_every(executor_, ++position, kCandidateStride); !passed) {
        return std::unexpected(std::move(passed.error()));
      }
      if (count == 0 || (label_nodes && !label_nodes->binary_search_idx(node))) continue;
      entries.emplace_back(node, static_cast<std::int64_t>(
                                     std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max())));
    }
    return entries;
  }

  // Whether RETURN item `i` is the group variable itself, whose value is the group node's.
  bool names_group_node(std::size_t i) const {
    const auto* variable = std::get_if<Expr::Variable>(&shape_.items[i].expression.kind);
    return variable != nullptr && variable->name == pattern_.group_variable;
  }

  // The group node's value as the variable reads it from a row that binds it: the stored node,
  // or an id-only value when it vanished.
  Outcome<Value> group_node_value(std::uint32_t node) const {
    auto value = materialize_node_value(node, executor_.graph);
    if (!value) return std::unexpected(value.error().message());
    if (!value->has_value()) return Value::node(datatypes::NodeValue{node, {}, {}});
    return Value::node(std::move(**value));
  }

  Outcome<Value> item_value(std::size_t i, std::uint32_t node) const {
    if (names_group_node(i)) return group_node_value(node);
    scratch_.nodes.insert(pattern_.group_variable, node);
    return executor_.evaluate_expression(shape_.items[i].expression, scratch_);
  }

  Outcome<ResultRow> node_row(std::uint32_t node, std::int64_t count) const {
    ResultRow row;
    row.nodes.insert(pattern_.group_variable, node);
    row.projected.entries.reserve(shape_.items.size());
    for (std::size_t i = 0; i < shape_.items.size(); ++i) {
      if (shape_.aggregate[i]) {
        row.projected.insert(shape_.columns[i], Value::int64(count));
        continue;
      }
      auto value = item_value(i, node);
      if (!value) return std::unexpected(std::move(value.error()));
      row.projected.insert(shape_.columns[i], std::move(*value));
    }
    return row;
  }

  // The rows of (node, count) pairs, in their order; counting comes first, so that building
  // rows does not interleave with the walks over the storage.
  Outcome<Rows> rows_of(std::span<const std::pair<std::uint32_t, std::int64_t>> counted) const {
    Rows rows;
    rows.reserve(counted.size());
    for (const auto& [node, count] : counted) {
      auto row = node_row(node, count);
      if (!row) return std::unexpected(std::move(row.error()));
      rows.push_back(std::move(*row));
    }
    return rows;
  }

  Outcome<Rows> node_rows() const {
    auto counted = peer_table_serves(false) ? table_counts() : candidate_counts();
    if (!counted) return std::unexpected(std::move(counted.error()));
    return rows_of(*counted);
  }

  // Each candidate's count by a walk from it; when the first kSampledWalks walks show that
  // walking from every candidate would cost more than one pass over the relationship slots,
  // every count by that pass.
  Outcome<NodeCounts> candidate_counts() const {
    auto candidates = match_clause::group_candidates(executor_, *pattern_.group, pattern_.group_variable);
    if (!candidates) return std::unexpected(std::move(candidates.error()));
    const match_clause::GroupNodeCounter counter(executor_, pattern_);
    NodeCounts counted;
    counted.reserve(candidates->size());
    std::uint64_t sampled = 0;
    for (std::size_t i = 0; i < candidates->size(); ++i) {
      if (i == kSampledWalks && pass_pays(counter, sampled * candidates->size() / kSampledWalks)) {
        return passed_counts(*candidates);
      }
      if (auto passed = check_every(executor_, i, kCandidateStride); !passed) {
        return std::unexpected(std::move(passed.error()));
      }
      auto count = counter.count((*candidates)[i]);
      if (!count) return std::unexpected(std::move(count.error()));
      sampled += static_cast<std::uint64_t>(*count);
      if (*count != 0) counted.emplace_back((*candidates)[i], *count);
    }
    return counted;
  }

  // Whether the relationship pass counts what the walks count and costs less than walks that
  // meet `walked` matches: a directed relationship of one type between two distinct ends, with
  // every match counted.
  bool pass_pays(const match_clause::GroupNodeCounter& counter, std::uint64_t walked) const {
    if (pattern_.distinct_count || !counter.counts_one_hop() || !match_clause::relationship_pattern(elements_)) {
      return false;
    }
    return match_clause::relationship_pass_pays(executor_, walked);
  }

  Outcome<NodeCounts> passed_counts(std::span<const std::uint32_t> candidates) const {
    const auto pattern = match_clause::relationship_pattern(elements_);
    auto counts = match_clause::count_per_anchor_by_relationship_pass(executor_, *pattern, pattern_.group_first,
                                                                      candidates);
    if (!counts) return std::unexpected(std::move(counts.error()));
    NodeCounts counted;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if ((*counts)[i] != 0) counted.emplace_back(candidates[i], as_count((*counts)[i]));
    }
    return counted;
  }

  // The table's entries, trimmed by the candidate cut when there is one.
  Outcome<std::vector<std::pair<std::uint32_t, std::int64_t>>> table_counts() const {
    auto entries = table_entries();
    if (!entries || !emit_) return entries;
    std::vector<std::int64_t> counts;
    counts.reserve(entries->size());
    for (const auto& entry : *entries) counts.push_back(entry.second);
    const std::optional<std::int64_t> threshold = match_clause::emit_threshold(std::move(counts), *emit_);
    std::erase_if(*entries, [&](const auto& entry) { return !match_clause::reaches(entry.second, threshold, *emit_); });
    return entries;
  }

  // --- Node grouping under ORDER BY count LIMIT k ---
  Outcome<Rows> node_rows_top_k(const CountCut& cut) const {
    auto ranked = peer_table_serves(true) ? table_top_k(cut) : scanned_top_k(cut);
    if (!ranked) return std::unexpected(std::move(ranked.error()));
    return rows_of(*ranked);
  }

  // From the table, descending (count, node) when descending, else ascending counts with ties
  // by node descending.
  Outcome<std::vector<std::pair<std::uint32_t, std::int64_t>>> table_top_k(const CountCut& cut) const {
    auto entries = table_entries();
    if (!entries) return std::unexpected(std::move(entries.error()));
    match_clause::LargestK best(cut.k);
    for (const auto& [node, count] : *entries) best.offer({cut.descending ? count : -count, node});
    std::vector<std::pair<std::uint32_t, std::int64_t>> ranked;
    for (const auto& [rank, node] : std::move(best).take()) {
      ranked.emplace_back(static_cast<std::uint32_t>(node), cut.descending ? rank : -rank);
    }
    return ranked;
  }

  // From every candidate's count: the k largest (count, node) by count descending, ties by node
  // descending; ascending, the k smallest by count ascending, ties by node ascending.
  Outcome<std::vector<std::pair<std::uint32_t, std::int64_t>>> scanned_top_k(const CountCut& cut) const {
    auto candidates = top_k_candidates();
    if (!candidates) return std::unexpected(std::move(candidates.error()));
    const NodePattern& group = *pattern_.group;
    const bool tested = match_clause::has_property_map(group.properties) && group.extra_labels.empty() &&
                        !group.alt_labels;
    const core::pattern_matching::PatternExecutor matcher{.deadline = executor_.deadline,
                                                          .graph = executor_.graph,
                                                          .prebound = core::pattern_matching::empty_bindings(),
                                                          .params = executor_.params,
                                                          .cancel = executor_.cancel};
    const match_clause::GroupNodeCounter counter(executor_, pattern_);
    match_clause::LargestK best(cut.k);
    for (std::size_t i = 0; i < candidates->size(); ++i) {
      if (auto passed = check_every(executor_, i, kTopKStride); !passed) {
        return std::unexpected(std::move(passed.error()));
      }
      const std::uint32_t node = (*candidates)[i];
      if (tested && !matcher.node_matches_properties(node, *group.properties)) continue;
      auto counted = counter.count(node);
      if (!counted) return std::unexpected(std::move(counted.error()));
      if (*counted == 0) continue;
      const std::int64_t sign = cut.descending ? 1 : -1;
      best.offer({sign * *counted, sign * static_cast<std::int64_t>(node)});
    }
    std::vector<std::pair<std::uint32_t, std::int64_t>> ranked;
    const std::int64_t sign = cut.descending ? 1 : -1;
    for (const auto& [rank, node] : std::move(best).take()) {
      ranked.emplace_back(static_cast<std::uint32_t>(sign * node), sign * rank);
    }
    return ranked;
  }

  // The group label's nodes, every node without a label, none for a label the type index does
  // not know; a group node with label alternatives or extra labels is matched by the engine.
  match_clause::NodesOutcome top_k_candidates() const {
    const NodePattern& group = *pattern_.group;
    if (!group.extra_labels.empty() || group.alt_labels) {
      return match_clause::engine_candidates(executor_, group, pattern_.group_variable);
    }
    if (!group.node_type) {
      std::vector<std::uint32_t> nodes;
      for (const std::uint32_t node : executor_.graph.backend.node_indices()) nodes.push_back(node);
      return nodes;
    }
    const auto nodes = executor_.graph.type_indices.get(*group.node_type);
    return nodes ? nodes->to_vec() : std::vector<std::uint32_t>{};
  }

  const CypherExecutor& executor_;
  const ast::FusedMatchReturnAggregate& clause_;
  std::span<const PatternElement> elements_;
  ReturnShape shape_;
  std::optional<CountCut> top_k_;
  std::optional<CountCut> emit_;
  GroupedPattern pattern_;
  mutable ResultRow scratch_;  // binds the group variable to the node whose row is built
};

}  // namespace

Outcome<ResultSet> CypherExecutor::execute_fused_match_return_aggregate(const ast::FusedMatchReturnAggregate& clause,
                                                                        ResultSet) const {
  const auto& patterns = clause.match_clause.patterns;
  const std::size_t length = patterns.empty() ? 0 : patterns.front().elements.size();
  if (length != 3 && length != 5) return failure(fmt::format("unsupported pattern length {}", length));
  return FusedReturnRun(*this, clause, patterns.front().elements).run();
}

}  // namespace ombrel::graph::languages::cypher::executor
