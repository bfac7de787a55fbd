/*
 * Answers a one-hop MATCH, an optional WHERE and ORDER BY ... LIMIT k by ranking the nodes at one
 * end first and expanding the hop only for those that may still place. hop_shape checks that the
 * clauses fit and writes the hop from the sorted node; HopRanking ranks, order_is_told checks that
 * the order leaves no choice, and project builds the rows. An empty optional means the clauses
 * have to be run one by one, as after a failed key read, a tie or a second match.
 */
#include "ombrel/graph/languages/cypher/executor/match_clause/hop_top_k.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/block_charge.hpp"
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_sort_keys.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/match_seeding.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_rows.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/planner/detail/pattern_reversal.hpp"
#include "ombrel/graph/languages/cypher/planner/index_selection.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

namespace pm = core::pattern_matching;
using datatypes::Value;
using Expr = ast::Expression;

thread_local HopTopKObserver* installed_observer = nullptr;

constexpr std::uint64_t kInterruptStride = 10'000;
constexpr std::string_view kExpansionLabel = "ORDER BY over one hop";

// The clauses the road takes: the MATCH, its WHERE (may be null) and the top-k at `top_k_at`,
// with the hop written from the scanned end `scanned`.
struct HopShape {
  // top_k and where point into the caller's clauses, which must outlive the shape; hop is a copy
  // of its own because it may be reversed.
  const ast::FusedOrderByTopK* top_k;
  const ast::Predicate* where;
  std::size_t top_k_at;
  pm::Pattern hop;
  std::string scanned;
};

// The one variable every sort key reads a property of; none when a key is anything else.
std::optional<std::string> keyed_variable(std::span<const ast::FusedSortKey> keys) {
  // ORDER BY a.x, a.y gives a, while a.x, b.y gives none, because the ranking reads its keys from
  // the scanned node alone, before the hop is expanded.
  std::optional<std::string> variable;
  for (const ast::FusedSortKey& key : keys) {
    const auto* read = std::get_if<Expr::PropertyAccess>(&key.expression.kind);
    if (read == nullptr || (variable && *variable != read->variable)) return std::nullopt;
    variable = read->variable;
  }
  return variable;
}

bool plain_node(const pm::PatternElement& element) {
  const auto* node = std::get_if<pm::NodePattern>(&element);
  return node != nullptr && node->label_params.empty();
}

bool plain_edge(const pm::PatternElement& element) {
  const auto* edge = std::get_if<pm::EdgePattern>(&element);
  return edge != nullptr && !edge->var_length && edge->type_params.empty();
}

const std::optional<std::string>& name_of(const pm::PatternElement& element) {
  // The return type is spelled out because a plain lambda would return a copy of the optional and
  // leave a reference to a dead temporary. The result lives as long as the element.
  return std::visit([](const auto& e) -> const std::optional<std::string>& { return e.variable; }, element);
}

// The hop written from the end the keys read, when the rest of the hop is named apart from it
// and the WHERE reads neither.
std::optional<pm::Pattern> hop_from(const ast::MatchClause& match, const std::string& scanned,
                                    const ast::Predicate* where) {
  if (match.patterns.size() != 1 || !match.path_assignments.empty() || match.limit_hint || match.distinct_node_hint) {
    return std::nullopt;
  }
  pm::Pattern hop = match.patterns.front();
  const auto& elements = hop.elements;
  if (elements.size() != 3 || !plain_node(elements[0]) || !plain_edge(elements[1]) || !plain_node(elements[2])) {
    return std::nullopt;
  }
  // Sorting (a)-->(b) by b.x turns the hop into (b)<--(a). The test after it fails when the keyed
  // variable names the relationship or is not in the hop.
  if (name_of(elements[2]) == scanned) planner::detail::reverse_pattern(hop);
  if (name_of(hop.elements[0]) != scanned) return std::nullopt;
  for (std::size_t i = 1; i < 3; ++i) {
    const std::optional<std::string>& other = name_of(hop.elements[i]);
    // The WHERE is tested on the scanned node before the hop is expanded, so it may not read the
    // other end or the relationship. A name used at both ends, as in (a)-->(a), is refused too.
    if (other && (*other == scanned || (where != nullptr && predicate_may_read_var(*where, *other)))) {
      return std::nullopt;
    }
  }
  return hop;
}

std::optional<HopShape> hop_shape(std::span<const ast::Clause> clauses) {
  if (clauses.size() < 2) return std::nullopt;
  const auto* match = std::get_if<ast::MatchClause>(&clauses[0].form);
  const auto* where = std::get_if<ast::WhereClause>(&clauses[1].form);
  const std::size_t top_k_at = where != nullptr ? 2 : 1;
  if (match == nullptr || top_k_at >= clauses.size()) return std::nullopt;
  const auto* top_k = std::get_if<ast::FusedOrderByTopK>(&clauses[top_k_at].form);
  if (top_k == nullptr || top_k->limit == 0 || top_k->sort_keys.empty()) return std::nullopt;
  std::optional<std::string> scanned = keyed_variable(top_k->sort_keys);
  if (!scanned) return std::nullopt;
  const ast::Predicate* predicate = where != nullptr ? &where->predicate : nullptr;
  auto hop = hop_from(*match, *scanned, predicate);
  if (!hop) return std::nullopt;
  return HopShape{top_k, predicate, top_k_at, std::move(*hop), std::move(*scanned)};
}

// A kept candidate: how many matches it has (two: two or more) and its first match.
struct Ranked {
  std::size_t matches = 0;
  pm::PatternMatch first;
};

// Ranks the scanned end's candidates by their keys, the best limit + 1 kept (one past the
// limit tells whether the last kept one is level with the next); none where the road declines.
class HopRanking {
 public:
  HopRanking(const CypherExecutor& executor, const HopShape& shape)
      : executor_(executor), shape_(shape), compiler_(shape.scanned, scan_compilation_enabled(executor.graph)),
        collector_(fused_sort_specs(shape.top_k->sort_keys), shape.top_k->limit + 1) {}

  // Three results: ranked candidates, an empty optional when the clauses must answer, and an
  // error. Meant for a single call, because it adds to keys_ and moves the collector out.
  Outcome<std::optional<std::vector<std::pair<std::vector<Value>, Ranked>>>> run() {
    const auto& start = std::get<pm::NodePattern>(shape_.hop.elements.front());
    const auto scanned = executor_.fused_scan_candidates(start);
    // A failure to list the candidates is not reported here; the clauses run instead and give
    // their own outcome.
    if (!scanned) return std::nullopt;
    const std::span<const std::uint32_t> candidates = scanned->nodes();
    if (!executor_.budget->check_work(candidates.size(), kExpansionLabel)) return std::nullopt;
    std::vector<Expr> folded_keys;
    for (const ast::FusedSortKey& key : shape_.top_k->sort_keys) {
      folded_keys.push_back(executor_.fold_constants_expr(key.expression));
    }
    // The compiled keys refer to folded_keys, and predicate_ to folded_where, both local to run,
    // so these two members may be used only while run is executing.
    for (const Expr& key : folded_keys) keys_.push_back(compiler_.compile(key));
    std::optional<ast::Predicate> folded_where;
    // A WHERE the start's property tests already make holds for every candidate.
    const std::span<const pm::Pattern> hop(&shape_.hop, 1);
    if (shape_.where != nullptr && !planner::where_subsumed_by_pattern(*shape_.where, hop, executor_.params)) {
      folded_where = executor_.fold_constants_pred(*shape_.where);
      predicate_ = compiler_.compile(*folded_where);
    }
    owned_ = owning_keys(folded_keys, executor_.graph.backend.disk() != nullptr);
    ScanRuntime runtime(compiler_.slots());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i % kInterruptStride == 0) {
        // An interrupt is the one failure run passes up as an error; declining would start the
        // stopped query over on the clauses.
        if (auto passed = check_interrupt(executor_.interrupt_context()); !passed) return std::unexpected(passed.error());
      }
      if (!offer(candidates[i], i, runtime)) return std::nullopt;
    }
    return std::optional(std::move(collector_).into_sorted());
  }

 private:
  // Offers one candidate; false where the road declines.
  bool offer(std::uint32_t candidate, std::size_t position, ScanRuntime& runtime) {
    row_.nodes.insert(shape_.scanned, candidate);
    const auto view = compiler_.slots().empty() ? std::nullopt : runtime.bind(executor_.graph, candidate);
    const ScanFrame frame{executor_, runtime, view ? &*view : nullptr, row_};
    if (predicate_) {
      // Any failure, even one a scan would take for a dropped node, is left to the clauses.
      const auto truth = evaluate_scan(*predicate_, frame);
      if (!truth) return false;
      if (*truth != datatypes::Truth::True) return true;
    }
    values_.resize(keys_.size());
    std::size_t built = 0;
    // Needs no test for plain later keys as in the fused top-k scan: keyed_variable has admitted
    // property reads only. A candidate that does not sort before the worst kept one is dropped
    // here, which spares its hop expansion.
    if (collector_.full()) {
      auto before = sorts_before_worst(std::span<const ScanExpr>(keys_), frame, collector_, values_[0]);
      if (!before) return false;
      if (!*before) return true;
      built = 1;
    }
    for (std::size_t k = built; k < keys_.size(); ++k) {
      if (!read_sort_key(keys_[k], frame, values_[k])) return false;
    }
    const pm::PreboundNodes prebound{{shape_.scanned, candidate}};
    // Two matches are enough to know that there is more than one, so a node with thousands of
    // neighbours need not have them all listed.
    auto matches = run_pattern(executor_, {.elements = shape_.hop.elements, .prebound = prebound, .limit = 2,
                                           .ceiling_label = kExpansionLabel});
    if (!matches) return false;
    // A node without a match yields no row and must not take a place; that is why the push waits
    // for the expansion.
    if (matches->empty()) return true;
    if (!collector_.full()) {
      if (!charge_.add(TopKCollector<Ranked>::entry_bytes(values_, owned_))) return false;
    }
    collector_.push(values_, position, Ranked{matches->size(), std::move(matches->front())});
    return true;
  }

  const CypherExecutor& executor_;
  const HopShape& shape_;
  ScanCompiler compiler_;
  TopKCollector<Ranked> collector_;
  std::vector<ScanExpr> keys_;
  std::optional<ScanPred> predicate_;
  std::vector<std::uint8_t> owned_;
  std::vector<Value> values_;
  ResultRow row_;
  // The keys the collector keeps while it fills are charged: a limit past the nodes keeps them all.
  budget::BlockCharge charge_{*executor_.budget, "ORDER BY"};
};

// Whether the kept candidates give the rows the clauses give one by one: each of the first
// `limit` has one match, and no two of them, nor the last and the next, are level on every key.
bool order_is_told(const std::vector<std::pair<std::vector<Value>, Ranked>>& ranked, std::size_t limit,
                   std::span<const SortKeySpec> specs) {
  // Entries are sorted, so comparing neighbours finds the ties that matter. With limit 2, the keys
  // 9, 7, 7 are refused, since either 7 could be second, while 9, 7, 5 pass. The extra entry's own
  // match count is not looked at, as it yields no row.
  for (std::size_t i = 0; i < ranked.size() && i < limit; ++i) {
    // A second match would give another row with the same keys, whose place the ranking cannot
    // tell.
    if (ranked[i].second.matches != 1) return false;
    if (i + 1 < ranked.size() && compare_sort_keys(ranked[i].first, ranked[i + 1].first, specs) == 0) return false;
  }
  return true;
}

Outcome<ResultSet> project(const CypherExecutor& executor, const HopShape& shape,
                           std::vector<std::pair<std::vector<Value>, Ranked>> ranked) {
  const std::span<const ast::ReturnItem> items = shape.top_k->return_clause.items;
  ResultSet output{{}, item_column_names(items), std::nullopt};
  const std::vector<std::optional<std::size_t>> named = keys_naming_items(items.size(), shape.top_k->sort_keys);
  std::vector<Expr> folded_items;
  for (const ast::ReturnItem& item : items) folded_items.push_back(executor.fold_constants_expr(item.expression));
  ranked.resize(std::min<std::size_t>(ranked.size(), shape.top_k->limit));
  for (auto& [keys, kept] : ranked) {
    ResultRow& row = output.rows.emplace_back();
    merge_match_into_row(row, kept.first, executor.graph);
    // Gathered apart and set at the end, so that each expression sees the matched bindings and not
    // the items projected before it.
    Bindings<Value> projected = Bindings<Value>::with_capacity(items.size());
    for (std::size_t j = 0; j < items.size(); ++j) {
      if (named[j]) {
        projected.insert(output.columns[j], keys[*named[j]]);
        continue;
      }
      auto value = executor.evaluate_expression(folded_items[j], row);
      if (!value) return std::unexpected(std::move(value.error()));
      projected.insert(output.columns[j], std::move(*value));
    }
    row.projected = std::move(projected);
  }
  return output;
}

}  // namespace

// The constructor takes the slot of the current thread and the destructor empties it without
// restoring an earlier one, so observers must not overlap on a thread.
HopTopKObserver::HopTopKObserver() { installed_observer = this; }
HopTopKObserver::~HopTopKObserver() { installed_observer = nullptr; }

Outcome<std::optional<HopTopKRows>> hop_top_k(const CypherExecutor& executor, std::span<const ast::Clause> clauses) {
  HopTopKObserver* observer = installed_observer;
  if (observer != nullptr && observer->decline) return std::nullopt;
  const std::optional<HopShape> shape = hop_shape(clauses);
  if (!shape) return std::nullopt;
  HopRanking ranking(executor, *shape);
  auto ranked = ranking.run();
  if (!ranked) return std::unexpected(std::move(ranked.error()));
  const std::vector<SortKeySpec> specs = fused_sort_specs(shape->top_k->sort_keys);
  // declined_on_order counts a ranking that gave up for any reason, not ties alone; a shape that
  // does not fit was returned above uncounted.
  if (!*ranked || !order_is_told(**ranked, shape->top_k->limit, specs)) {
    if (observer != nullptr) ++observer->declined_on_order;
    return std::nullopt;
  }
  if (observer != nullptr) ++observer->served;
  auto rows = project(executor, *shape, std::move(**ranked));
  if (!rows) return std::unexpected(std::move(rows.error()));
  // top_k_at tells the caller the last clause these rows stand for: index 1, or 2 with a WHERE.
  return std::optional(HopTopKRows{std::move(*rows), shape->top_k_at});
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
