// The one-hop shortcut of EXISTS { (a)-[:R]->(b:T {k: v}) }: from the one bound endpoint, a walk
// of its relationships, testing each far node directly, with no pattern engine and no rows; or,
// in a row loop that has asked it often, the loop's semi-join (exists_join.hpp), which answers
// exactly as the walks would, built once the walks so far show it costs less than the walks
// left would (join_pays). A join declines, leaving every row its walk, when the inner
// WHERE reads more than the far node, when the far node has not exactly one label, or when the
// WHERE fails on any far node (a walk fails only on a far node it reaches).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/filtering.hpp"
#include "ombrel/graph/core/pattern_matching/conn_filter.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_eval.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/column_filter.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_join.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_subquery.hpp"
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"
#include "ombrel/graph/storage/edge_walk.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"

namespace ombrel::graph::languages::cypher::executor::where_clause {
namespace {

namespace pm = core::pattern_matching;
using datatypes::Kind;
using datatypes::Truth;
using datatypes::Value;
using storage::Direction;
using storage::InternedKey;
using Pred = ast::Predicate;

enum class Endpoint { kFree, kNode, kValueOnly };

Endpoint endpoint_state(const pm::NodePattern& node, const ResultRow& row) {
  if (!node.variable) return Endpoint::kFree;
  if (row.nodes.get(*node.variable) != nullptr) return Endpoint::kNode;
  if (row.projected.get(*node.variable) != nullptr) return Endpoint::kValueOnly;
  return Endpoint::kFree;
}

// Whether every inline test of `node` is one the shortcut makes itself.
bool testable(const pm::NodePattern& node) {
  if (!node.label_params.empty()) return false;
  if (!node.properties) return true;
  return std::all_of(node.properties->begin(), node.properties->end(), [](const auto& entry) {
    return std::holds_alternative<pm::matcher::Equals>(entry.second) ||
           std::holds_alternative<pm::matcher::In>(entry.second);
  });
}

bool equals_stored(const Value& stored, const Value& expected) {
  if (stored.is_null() || expected.is_null()) return false;
  const bool lists = stored.is(Kind::List) && expected.is(Kind::List);
  const bool maps = stored.is(Kind::Map) && expected.is(Kind::Map);
  if (lists || maps) return datatypes::predicate_values_equal(stored, expected) == Truth::True;
  return datatypes::scalar_values_equal(stored, expected);
}

// Node types read in place from the node table when the storage keeps one (memory and mapped,
// under any recording layer), else through the backend: one storage dispatch per walk, not
// one per node.
class NodeTypes {
 public:
  explicit NodeTypes(const storage::backend::GraphBackend& backend) : backend_(backend), table_(backend.node_table()) {}

  // The node's primary type; none for a missing node.
  std::optional<InternedKey> of(std::uint32_t n) const {
    if (table_ == nullptr) return backend_.node_type_of(n);
    const dir_graph::NodeData* record = table_->node(n);
    return record == nullptr ? std::nullopt : std::optional(record->node_type);
  }

 private:
  const storage::backend::GraphBackend& backend_;
  const storage::StableGraph* table_;  // may be null: read through the backend
};

// Offers `meet(type, source, target, edge)` each of `anchor`'s relationships in `direction`, of
// the types `types` walks by, in the order the storage's edge walk follows them, until it gives
// an answer; that answer, or none. Read in place from the table that also holds the nodes
// (memory and mapped storage), else through the backend.
template <class Meet>
auto first_answer(const dir_graph::DirGraph& graph, std::uint32_t anchor, Direction direction,
                  const pm::ConnFilter& types, Meet&& meet)
    -> decltype(meet(InternedKey{}, std::uint32_t{}, std::uint32_t{}, std::uint32_t{})) {
  const auto guard = graph.backend.begin_query();
  if (const storage::StableGraph* table = graph.backend.node_table()) {
    const auto& slots = table->edge_slots();
    const bool outgoing = direction == Direction::Outgoing;
    std::uint32_t at = outgoing ? table->out_head(anchor) : table->in_head(anchor);
    while (at < slots.size() && slots[at].live()) {
      const storage::StableGraph::EdgeSlot& slot = slots[at];
      const std::uint32_t edge = at;
      at = outgoing ? slot.next_out : slot.next_in;
      if (auto decided = meet(slot.data.conn_type, slot.source, slot.target, edge)) return decided;
    }
    return std::nullopt;
  }
  for (const storage::GraphEdgeRef& e : graph.backend.edges_directed_filtered(anchor, direction, types.walk_key())) {
    if (auto decided = meet(e.conn_type, e.source, e.target, e.edge)) return decided;
  }
  return std::nullopt;
}

}  // namespace

// The parts of a join that the joins of a row loop hold; named, since ExistsJoins holds them.
namespace join_parts {

// The label and inline-property tests of one node pattern, with its label keys hashed once. A
// single label, the common case, is held without a list.
class NodeTest {
 public:
  NodeTest(const pm::NodePattern& node, const dir_graph::DirGraph& graph) : node_(node) {
    if (node.alt_labels) {
      for (const std::string& label : *node.alt_labels) any_of_.push_back(InternedKey::from_name(label));
    } else if (node.node_type) {
      label_ = InternedKey::from_name(*node.node_type);
    }
    for (const std::string& label : node.extra_labels) all_of_.push_back(InternedKey::from_name(label));
    primary_only_ = !node.alt_labels && node.extra_labels.empty() && !node.properties && !graph.has_secondary_labels;
  }

  // Whether node n, of primary type `type` (none: a missing node), passes.
  bool passes(const dir_graph::DirGraph& graph, std::uint32_t n, std::optional<InternedKey> type) const {
    if (primary_only_) return !label_ || type == label_;
    const auto carries = [&](InternedKey label) {
      return type == label || (graph.has_secondary_labels && dir_graph::node_has_label(graph, n, label));
    };
    if (label_ && !carries(*label_)) return false;
    if (!any_of_.empty() && std::none_of(any_of_.begin(), any_of_.end(), carries)) return false;
    if (!std::all_of(all_of_.begin(), all_of_.end(), carries)) return false;
    return !node_.properties || properties_hold(graph, n);
  }

 private:
  bool properties_hold(const dir_graph::DirGraph& graph, std::uint32_t n) const {
    const auto view = graph.backend.node_view(n);
    if (!view) return false;
    for (const auto& [name, matcher] : *node_.properties) {
      const Value stored = resolve_node_property(*view, name, graph);
      if (stored.is_null()) return false;
      if (const auto* equals = std::get_if<pm::matcher::Equals>(&matcher)) {
        if (!equals_stored(stored, equals->value)) return false;
      } else if (!std::get<pm::matcher::In>(matcher).set.matches(stored)) {
        return false;
      }
    }
    return true;
  }

  const pm::NodePattern& node_;
  std::optional<InternedKey> label_;    // the one label, without alternation
  std::vector<InternedKey> any_of_;     // the alternatives, one of which the node carries
  std::vector<InternedKey> all_of_;
  bool primary_only_ = false;  // at most one label, which no secondary label can stand for
};

// One bit per node slot.
class NodeBits {
 public:
  explicit NodeBits(std::uint32_t bound) : words_((static_cast<std::size_t>(bound) + 63) / 64, 0) {}
  void set(std::uint32_t n) {
    if (n / 64 < words_.size()) words_[n / 64] |= std::uint64_t{1} << (n % 64);
  }
  bool has(std::uint32_t n) const { return n / 64 < words_.size() && ((words_[n / 64] >> (n % 64)) & 1) != 0; }

 private:
  std::vector<std::uint64_t> words_;
};

enum class State : std::uint8_t { kCounting, kBuilding, kReady, kDeclined };

// A built join for one orientation of the pattern: the anchor's own tests, made per ask as the
// walk makes them, and either the anchors that reach a far node that passes or, when asks walk
// (JoinRoad::kFarMarks), the far nodes that pass.
struct BuiltJoin {
  bool anchor_first;
  NodeTest anchor_test;
  NodeBits marks;
  bool far_marks;
  pm::ConnFilter types;  // of the pattern's relationship, for the asks' walks
};

}  // namespace join_parts

namespace {

using join_parts::BuiltJoin;
using join_parts::NodeBits;
using join_parts::NodeTest;
using join_parts::State;

// The shape the shortcut serves: the bound anchor, the far node and the walk's direction.
struct OneHop {
  const pm::NodePattern& anchor;
  const pm::NodePattern& far;
  const pm::EdgePattern& edge;
  std::uint32_t anchor_node;
  Direction direction;
  bool anchor_first;  // the anchor is the pattern's first node
};

std::optional<OneHop> one_hop_shape(const ast::Pattern& pattern, const ResultRow& row) {
  if (pattern.elements.size() != 3) return std::nullopt;
  const auto* start = std::get_if<pm::NodePattern>(&pattern.elements[0]);
  const auto* edge = std::get_if<pm::EdgePattern>(&pattern.elements[1]);
  const auto* end = std::get_if<pm::NodePattern>(&pattern.elements[2]);
  if (start == nullptr || edge == nullptr || end == nullptr) return std::nullopt;
  if (edge->var_length || edge->properties || edge->edge_filter || !edge->type_params.empty()) return std::nullopt;
  if (edge->direction == pm::EdgeDirection::Both || !testable(*start) || !testable(*end)) return std::nullopt;
  if (edge->variable) {
    const Value* value = row.projected.get(*edge->variable);
    if (row.relationships.get(*edge->variable) != nullptr || (value != nullptr && value->is(Kind::Relationship))) {
      return std::nullopt;
    }
  }
  const Endpoint from = endpoint_state(*start, row);
  const Endpoint to = endpoint_state(*end, row);
  const bool outgoing = edge->direction == pm::EdgeDirection::Outgoing;
  if (from == Endpoint::kNode && to == Endpoint::kFree) {
    return OneHop{*start, *end, *edge, *row.nodes.get(*start->variable),
                  outgoing ? Direction::Outgoing : Direction::Incoming, true};
  }
  if (to == Endpoint::kNode && from == Endpoint::kFree) {
    return OneHop{*end, *start, *edge, *row.nodes.get(*end->variable),
                  outgoing ? Direction::Incoming : Direction::Outgoing, false};
  }
  return std::nullopt;
}

// One walk of the shortcut: the anchor's relationships of the pattern's types, each far node
// tested, and the inner WHERE, if any, judged on a scratch row for each far node that passes.
class OneHopWalk {
 public:
  OneHopWalk(const CypherExecutor& executor, const OneHop& hop, const ast::Predicate* where, const ResultRow& row)
      : executor_(executor),
        graph_(executor.graph),
        hop_(hop),
        where_(where),
        row_(row),
        node_types_(graph_.backend),
        types_(hop.edge),
        far_test_(hop.far, graph_) {}

  Outcome<bool> answer() {
    const auto anchor_type = node_types_.of(hop_.anchor_node);
    if (!anchor_type || !NodeTest(hop_.anchor, graph_).passes(graph_, hop_.anchor_node, anchor_type)) return false;
    if (where_ != nullptr) scratch_ = row_;
    auto decided = first_answer(graph_, hop_.anchor_node, hop_.direction, types_,
                                [this](InternedKey type, std::uint32_t source, std::uint32_t target,
                                       std::uint32_t edge) { return meet(type, source, target, edge); });
    if (decided) return std::move(*decided);
    return false;
  }

  // The far nodes reached so far over a relationship of the pattern's types.
  std::uint64_t reached() const { return reached_; }

 private:
  // The answer when this relationship decides it; none to walk on.
  std::optional<Outcome<bool>> meet(InternedKey type, std::uint32_t source, std::uint32_t target, std::uint32_t edge) {
    if (!types_.passes(type)) return std::nullopt;
    ++reached_;
    const std::uint32_t far = hop_.direction == Direction::Outgoing ? target : source;
    if (!far_test_.passes(graph_, far, node_types_.of(far))) return std::nullopt;
    if (where_ == nullptr) return true;
    if (hop_.far.variable) scratch_->nodes.insert(*hop_.far.variable, far);
    if (hop_.edge.variable) scratch_->relationships.insert(*hop_.edge.variable, EdgeBinding{source, target, edge});
    const auto truth = executor_.evaluate_predicate_tristate(*where_, *scratch_);
    if (!truth) return std::unexpected(truth.error());
    if (*truth == Truth::True) return true;
    return std::nullopt;
  }

  const CypherExecutor& executor_;
  const dir_graph::DirGraph& graph_;
  const OneHop& hop_;
  const ast::Predicate* where_;  // may be null
  const ResultRow& row_;
  const NodeTypes node_types_;
  const pm::ConnFilter types_;
  const NodeTest far_test_;
  std::optional<ResultRow> scratch_;  // the row the inner WHERE is judged on
  std::uint64_t reached_ = 0;
};

constexpr std::uint64_t kLeastAsks = 64;
constexpr std::uint64_t kNodesPerAsk = 128;

// Whether a one-hop pattern judges its far node by more than its label, as the join judges it
// once: by an inner WHERE or an inline property test. With a label alone the walk is already as
// cheap as the join.
bool judges_far_nodes(const ast::Pattern& pattern, bool has_where) {
  if (pattern.elements.size() != 3) return false;
  if (has_where) return true;
  const auto tested = [](const pm::PatternElement& element) {
    const auto* node = std::get_if<pm::NodePattern>(&element);
    return node != nullptr && node->properties.has_value();
  };
  return tested(pattern.elements[0]) || tested(pattern.elements[2]);
}

// The one-hop EXISTS of `predicate` through its connectives, by their pattern.
std::vector<const ast::Pattern*> one_hop_exists(const Pred& predicate) {
  std::vector<const ast::Pattern*> found;
  std::vector<const Pred*> pending{&predicate};
  while (!pending.empty()) {
    const Pred* next = pending.back();
    pending.pop_back();
    const auto operands = [&](const Pred::Operands& p) {
      pending.push_back(&*p.left);
      pending.push_back(&*p.right);
    };
    std::visit(common::Overloaded{
                   [&](const Pred::And& p) { operands(p); },
                   [&](const Pred::Or& p) { operands(p); },
                   [&](const Pred::Xor& p) { operands(p); },
                   [&](const Pred::Not& p) { pending.push_back(&*p.operand); },
                   [&](const Pred::Exists& p) {
                     if (p.patterns.size() == 1 && judges_far_nodes(p.patterns.front(), p.where_clause.has_value())) {
                       found.push_back(&p.patterns.front());
                     }
                   },
                   [](const auto&) {},
               },
               static_cast<const Pred::Kind::Base&>(next->kind));
  }
  return found;
}

// Whether the join can answer for this shape: one label on the far node, and an inner WHERE
// that reads the far node alone.
bool joinable(const OneHop& hop, const Pred* where) {
  const pm::NodePattern& far = hop.far;
  if (!far.node_type || far.alt_labels || !far.extra_labels.empty()) return false;
  if (where == nullptr) return far.properties.has_value();
  planner::NameSet names;
  planner::collect_predicate_refs(*where, names);
  return std::ranges::all_of(names, [&](const std::string& name) { return far.variable && name == *far.variable; });
}

// The inner WHERE of a joinable hop compiled over its far node, with its column filter when the
// far label's rows allow one (`first`, the label's first node, names its store). Without inline
// properties, a far node of the label's own type passes the pattern's tests, so the WHERE alone
// judges the label's rows.
struct FarJudge {
  ScanCompiler compiler;
  std::optional<ScanPred> predicate;
  std::optional<ColumnFilter> columns;

  FarJudge(const CypherExecutor& executor, const OneHop& hop, const Pred* where, std::optional<std::uint32_t> first)
      : compiler(hop.far.variable.value_or(std::string()), true) {
    if (where == nullptr) return;
    predicate = compiler.compile(*where);
    if (!hop.far.properties && first) {
      if (auto planned = ColumnFilter::plan(executor, *first, *predicate, compiler.slots())) {
        columns.emplace(std::move(*planned));
      }
    }
  }
};

std::optional<std::uint32_t> first_of(std::span<const std::uint32_t> nodes) {
  return nodes.empty() ? std::nullopt : std::optional(nodes.front());
}

// One build of a join.
class JoinBuild {
 public:
  JoinBuild(const CypherExecutor& executor, const OneHop& hop, const Pred* where)
      : executor_(executor), graph_(executor.graph), hop_(hop), where_(where), types_(hop.edge) {}

  // The join for the asks the walks so far (`walks`) foretell, or null when it cannot answer
  // exactly as the walks would.
  std::unique_ptr<BuiltJoin> run(const WalkCosts& walks) {
    if (!joinable(hop_, where_)) return nullptr;
    auto passing = passing_far_nodes();
    if (!passing) return nullptr;
    const storage::StableGraph* table = graph_.backend.node_table();
    const auto& backend = graph_.backend;
    const JoinReads reads{candidates_, backend.node_count(), backend.edge_count()};
    const JoinRoad road = join_road(walks, reads, static_cast<double>(passing->size()), table != nullptr);
    auto join = std::make_unique<BuiltJoin>(BuiltJoin{hop_.anchor_first, NodeTest(hop_.anchor, graph_),
                                                      NodeBits(backend.node_slot_bound()),
                                                      road == JoinRoad::kFarMarks, types_});
    if (road == JoinRoad::kFarMarks) {
      for (const std::uint32_t far : *passing) join->marks.set(far);
    } else if (road == JoinRoad::kRelationshipPass) {
      over_relationships(*table, *passing, join->marks);
    } else {
      walk_back(*passing, join->marks);
    }
    if (auto* observer = exists_observer()) {
      observer->joins_by_columns += by_columns_ ? 1 : 0;
      observer->far_mark_joins += join->far_marks ? 1 : 0;
    }
    return join;
  }

 private:
  // The far nodes of the label that pass the pattern's tests and the inner WHERE, judged once
  // each by the compiled scan; none when the WHERE fails on one or the query is interrupted.
  std::optional<std::vector<std::uint32_t>> passing_far_nodes() {
    pm::NodePattern label_only;
    label_only.node_type = hop_.far.node_type;
    const auto scanned = executor_.fused_scan_candidates(label_only);
    if (!scanned) return std::nullopt;
    const std::span<const std::uint32_t> candidates = scanned->nodes();
    candidates_ = candidates.size();
    FarJudge judge(executor_, hop_, where_, first_of(candidates));
    if (judge.columns) {
      if (auto kept = judge.columns->run(candidates)) {
        if (!executor_.check_interrupt_periodic(0)) return std::nullopt;
        by_columns_ = true;
        return std::move(*kept);
      }
    }
    const NodeTest far_test(hop_.far, graph_);
    const NodeTypes node_types(graph_.backend);
    const std::string variable = hop_.far.variable.value_or(std::string());
    const std::optional<ScanPred>& predicate = judge.predicate;
    ScanRuntime runtime(judge.compiler.slots());
    ResultRow row;
    std::vector<std::uint32_t> passing;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (!executor_.check_interrupt_periodic(i)) return std::nullopt;
      const std::uint32_t n = candidates[i];
      if (!far_test.passes(graph_, n, node_types.of(n))) continue;
      if (predicate) {
        if (hop_.far.variable) row.nodes.insert(variable, n);
        const auto view = judge.compiler.slots().empty() ? std::nullopt : runtime.bind(graph_, n);
        const auto truth = evaluate_scan(*predicate, ScanFrame{executor_, runtime, view ? &*view : nullptr, row});
        if (!truth) return std::nullopt;
        if (*truth != datatypes::Truth::True) continue;
      }
      passing.push_back(n);
    }
    return passing;
  }

  // The anchor at the other end of a relationship stored from `source` to `target`.
  std::uint32_t anchor_of(std::uint32_t source, std::uint32_t target) const {
    return hop_.direction == Direction::Outgoing ? source : target;
  }

  void walk_back(std::span<const std::uint32_t> passing, NodeBits& anchors) const {
    const Direction back = hop_.direction == Direction::Outgoing ? Direction::Incoming : Direction::Outgoing;
    const auto guard = graph_.backend.begin_query();
    for (const std::uint32_t far : passing) {
      for (const storage::GraphEdgeRef& e : graph_.backend.edges_directed_filtered(far, back, types_.walk_key())) {
        if (types_.passes(e.conn_type)) anchors.set(anchor_of(e.source, e.target));
      }
    }
  }

  void over_relationships(const storage::StableGraph& table, std::span<const std::uint32_t> passing,
                          NodeBits& anchors) const {
    NodeBits far_passes(graph_.backend.node_slot_bound());
    for (const std::uint32_t far : passing) far_passes.set(far);
    const bool outgoing = hop_.direction == Direction::Outgoing;
    for (const storage::StableGraph::EdgeSlot& slot : table.edge_slots()) {
      if (!slot.live() || !types_.passes(slot.data.conn_type)) continue;
      if (far_passes.has(outgoing ? slot.target : slot.source)) anchors.set(anchor_of(slot.source, slot.target));
    }
  }

  const CypherExecutor& executor_;
  const dir_graph::DirGraph& graph_;
  const OneHop& hop_;
  const Pred* where_;  // may be null
  const pm::ConnFilter types_;
  std::size_t candidates_ = 0;  // the far label's nodes
  bool by_columns_ = false;
};

}  // namespace

class ExistsJoins {
 public:
  ExistsJoins(const CypherExecutor& executor, const ast::Predicate& predicate, std::optional<std::uint64_t> rows);
  ~ExistsJoins();
  ExistsJoins(const ExistsJoins&) = delete;
  ExistsJoins& operator=(const ExistsJoins&) = delete;

  bool empty() const { return entries_.empty(); }
  // The join's answer for the anchor of `hop`, the shape of `pattern` with `where` (may be
  // null) on the row; none when the pattern has no entry here, has not been asked often
  // enough, or cannot be joined (the walk answers then). Never fails.
  std::optional<bool> answer(const ast::Pattern& pattern, const ast::Predicate* where, const OneHop& hop) const;
  // Counts a walk of `pattern` that reached `reached` far nodes and answered `found`.
  void walked(const ast::Pattern& pattern, std::uint64_t reached, bool found) const;

 private:
  static constexpr std::uint64_t kDeciding = std::numeric_limits<std::uint64_t>::max();

  struct Entry {
    const ast::Pattern* pattern;
    std::atomic<std::uint64_t> asks{0};
    std::atomic<std::uint64_t> walks{0};
    std::atomic<std::uint64_t> reached{0};
    std::atomic<std::uint64_t> found{0};
    // The ask at which the join is next weighed; kDeciding while one thread weighs it.
    std::atomic<std::uint64_t> next_weighing{0};
    std::atomic<State> state{State::kCounting};
    std::unique_ptr<BuiltJoin> built;  // set before state turns kReady, then only read
    // What a build would read, found by the first weighing; only the weighing thread uses it.
    std::optional<JoinReads> reads;
  };

  Entry* entry_of(const ast::Pattern& pattern) const;
  // What the walks of `entry` have cost by its ask `asks`, and the asks left after it.
  WalkCosts walks_so_far(const Entry& entry, std::uint64_t asks) const;
  // What a build of `entry`'s join would read, found once; null when the label cannot be read.
  const JoinReads* reads_of(Entry& entry, const OneHop& hop, const ast::Predicate* where) const;
  // The ask at which `entry` is next weighed after its ask `asks`, or none to build the join now.
  std::optional<std::uint64_t> weigh(Entry& entry, const OneHop& hop, const ast::Predicate* where,
                                     std::uint64_t asks) const;

  const CypherExecutor& executor_;
  std::uint64_t threshold_;
  std::optional<std::uint64_t> rows_;  // the loop's rows; none: not known in advance
  std::vector<std::unique_ptr<Entry>> entries_;
};

namespace {

thread_local const ExistsJoins* installed_joins = nullptr;

}  // namespace

std::optional<Outcome<bool>> exists_by_one_hop(const CypherExecutor& executor, const ast::Pattern& pattern,
                                               const ast::Predicate* where, const ResultRow& row) {
  const auto hop = one_hop_shape(pattern, row);
  if (!hop) return std::nullopt;
  ExistsObserver* observer = exists_observer();
  if (const ExistsJoins* joins = installed_joins; joins != nullptr && (observer == nullptr || !observer->force_walk)) {
    if (const auto joined = joins->answer(pattern, where, *hop)) {
      if (observer != nullptr) ++observer->join_answers;
      return *joined;
    }
  }
  OneHopWalk walk(executor, *hop, where, row);
  auto answer = walk.answer();
  if (const ExistsJoins* joins = installed_joins; joins != nullptr && answer) {
    joins->walked(pattern, walk.reached(), *answer);
  }
  return answer;
}

std::uint64_t exists_join_threshold(const dir_graph::DirGraph& graph) {
  return std::max<std::uint64_t>(kLeastAsks, graph.backend.node_count() / kNodesPerAsk);
}

ExistsJoins::ExistsJoins(const CypherExecutor& executor, const ast::Predicate& predicate,
                         std::optional<std::uint64_t> rows)
    : executor_(executor), threshold_(exists_join_threshold(executor.graph)), rows_(rows) {
  for (const ast::Pattern* pattern : one_hop_exists(predicate)) {
    auto entry = std::make_unique<Entry>();
    entry->pattern = pattern;
    entry->next_weighing.store(kLeastAsks, std::memory_order_relaxed);
    entries_.push_back(std::move(entry));
  }
}

ExistsJoins::~ExistsJoins() = default;

ExistsJoins::Entry* ExistsJoins::entry_of(const ast::Pattern& pattern) const {
  const auto found = std::ranges::find_if(entries_, [&](const auto& entry) { return entry->pattern == &pattern; });
  return found == entries_.end() ? nullptr : found->get();
}

WalkCosts ExistsJoins::walks_so_far(const Entry& entry, std::uint64_t asks) const {
  const std::uint64_t asks_left = rows_ ? (*rows_ > asks ? *rows_ - asks : 0) : asks;
  return WalkCosts{entry.walks.load(std::memory_order_relaxed), entry.reached.load(std::memory_order_relaxed),
                   entry.found.load(std::memory_order_relaxed), asks_left};
}

const JoinReads* ExistsJoins::reads_of(Entry& entry, const OneHop& hop, const ast::Predicate* where) const {
  if (entry.reads) return &*entry.reads;
  pm::NodePattern label_only;
  label_only.node_type = hop.far.node_type;
  const auto candidates = executor_.fused_scan_candidates(label_only);
  if (!candidates) return nullptr;
  const bool by_columns = joinable(hop, where) && FarJudge(executor_, hop, where, first_of(candidates->nodes())).columns;
  const auto& backend = executor_.graph.backend;
  return &entry.reads.emplace(JoinReads{candidates->nodes().size(), backend.node_count(), backend.edge_count(), by_columns});
}

std::optional<std::uint64_t> ExistsJoins::weigh(Entry& entry, const OneHop& hop, const ast::Predicate* where,
                                                std::uint64_t asks) const {
  const JoinReads* reads = reads_of(entry, hop, where);
  // A join that judges far nodes one by one is first weighed at the threshold; one that reads
  // them as columns costs a fraction of that to build and is weighed from the least asks on.
  if (reads != nullptr && !reads->by_columns && asks < threshold_) return threshold_;
  if (reads != nullptr && join_pays(walks_so_far(entry, asks), *reads)) return std::nullopt;
  // Walks have been cheaper so far: weighed again once the loop has asked as often again.
  return 2 * asks;
}

void ExistsJoins::walked(const ast::Pattern& pattern, std::uint64_t reached, bool found) const {
  Entry* entry = entry_of(pattern);
  if (entry == nullptr || entry->state.load(std::memory_order_relaxed) != State::kCounting) return;
  entry->walks.fetch_add(1, std::memory_order_relaxed);
  entry->reached.fetch_add(reached, std::memory_order_relaxed);
  if (found) entry->found.fetch_add(1, std::memory_order_relaxed);
}

std::optional<bool> ExistsJoins::answer(const ast::Pattern& pattern, const ast::Predicate* where,
                                        const OneHop& hop) const {
  Entry* asked = entry_of(pattern);
  if (asked == nullptr) return std::nullopt;
  Entry& entry = *asked;
  State state = entry.state.load(std::memory_order_acquire);
  if (state == State::kCounting) {
    const std::uint64_t asks = entry.asks.fetch_add(1, std::memory_order_relaxed) + 1;
    std::uint64_t due = entry.next_weighing.load(std::memory_order_acquire);
    if (asks >= due && entry.next_weighing.compare_exchange_strong(due, kDeciding, std::memory_order_acq_rel)) {
      if (const auto next = weigh(entry, hop, where, asks)) {
        entry.next_weighing.store(*next, std::memory_order_release);
      } else {
        entry.state.store(State::kBuilding, std::memory_order_relaxed);
        entry.built = JoinBuild(executor_, hop, where).run(walks_so_far(entry, asks));
        state = entry.built ? State::kReady : State::kDeclined;
        entry.state.store(state, std::memory_order_release);
        if (auto* observer = exists_observer(); observer != nullptr && entry.built) ++observer->joins_built;
      }
    }
  }
  if (state != State::kReady) return std::nullopt;
  const BuiltJoin& join = *entry.built;
  if (join.anchor_first != hop.anchor_first) return std::nullopt;
  const dir_graph::DirGraph& graph = executor_.graph;
  const auto type = NodeTypes(graph.backend).of(hop.anchor_node);
  if (!type || !join.anchor_test.passes(graph, hop.anchor_node, type)) return false;
  if (!join.far_marks) return join.marks.has(hop.anchor_node);
  const pm::ConnFilter& types = join.types;
  const auto reached = first_answer(graph, hop.anchor_node, hop.direction, types,
                                    [&](InternedKey conn, std::uint32_t source, std::uint32_t target, std::uint32_t) {
                                      const std::uint32_t far = hop.direction == Direction::Outgoing ? target : source;
                                      return types.passes(conn) && join.marks.has(far) ? std::optional(true)
                                                                                       : std::nullopt;
                                    });
  return reached.has_value();
}

ExistsJoinScope::ExistsJoinScope(const CypherExecutor& executor, const ast::Predicate* predicate,
                                 std::optional<std::uint64_t> rows) {
  if (predicate == nullptr || installed_joins != nullptr) return;
  if (rows && *rows < 2 * exists_join_threshold(executor.graph)) return;
  if (!scan_compilation_enabled(executor.graph)) return;
  auto joins = std::make_unique<ExistsJoins>(executor, *predicate, rows);
  if (joins->empty()) return;
  joins_ = std::move(joins);
  installed_joins = joins_.get();
}

ExistsJoinScope::~ExistsJoinScope() {
  if (joins_) installed_joins = nullptr;
}

const ExistsJoins* installed_exists_joins() { return installed_joins; }

ExistsJoinAdoption::ExistsJoinAdoption(const ExistsJoins* joins) : previous_(installed_joins) {
  installed_joins = joins;
}

ExistsJoinAdoption::~ExistsJoinAdoption() { installed_joins = previous_; }

}  // namespace ombrel::graph::languages::cypher::executor::where_clause
