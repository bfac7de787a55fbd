// Counts over a path of fixed hops grouped by an end node: from each group node the path is
// walked relationship by relationship, nodes and relationships held as indices, so that no
// match becomes a row. A node variable met again is checked by comparing indices, WHERE a <> b
// likewise, each relationship once per path; the far nodes' labels are read from marks made
// once per query. A path that closes on its group node through a directed last hop meets that
// hop from the group node's side: its relationships are listed once per group node, and each
// path's last step looks its near node up there, where walking every near node's relationships
// would read them all. DISTINCT nodes are told by their index in a bitmap.
//
// Folds of node properties (sum, avg, min, max, count) are walked from the pattern's first node
// instead, over the engine's own start nodes and in its order, recording per path its group
// node and the nodes read; the paths are then grouped as a grouped RETURN groups their rows and
// each group's values, read from the columns, folded in that order by the rows' own folds.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/languages/cypher/executor/aggregation/aggregate_values.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/block_charge.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/end_property_reader.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/match_groups.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_count.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/relationship_pass.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_key_hash.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

std::atomic<std::uint64_t> served_count{0};

// Named apart, as the unity batches put this file beside others with helpers of the same names.
namespace path_walk {

using core::pattern_matching::ConnFilter;
using core::pattern_matching::EdgeDirection;
using datatypes::Value;
using match_clause::EdgePattern;
using match_clause::NodePattern;
using storage::Direction;
using storage::GraphEdgeRef;
using Expr = ast::Expression;

// The most hops a fused path has, as the planner takes them.
constexpr std::size_t kLongestWalk = 4;
// Relationships a walk meets between two interrupt checks.
constexpr std::uint64_t kStepStride = 4096;
constexpr std::size_t kChunksPerThread = 4;

std::unexpected<std::string> failure(std::string_view what) {
  return std::unexpected(fmt::format("FusedPathAggregate: {}", what));
}

// One bit a node slot.
class NodeMarks {
 public:
  explicit NodeMarks(std::uint32_t bound) : words_((bound + 63) / 64, 0) {}
  bool test(std::uint32_t node) const { return (words_[node / 64] >> (node % 64) & 1) != 0; }
  void set(std::uint32_t node) { words_[node / 64] |= std::uint64_t{1} << (node % 64); }
  void reset(std::uint32_t node) { words_[node / 64] &= ~(std::uint64_t{1} << (node % 64)); }

 private:
  std::vector<std::uint64_t> words_;
};

// One hop as walked from its near node, position `i`, to its far node, position `i + 1`.
struct PathHop {
  const EdgePattern* edge = nullptr;
  const NodePattern* far = nullptr;
  bool from_first = true;  // walked from the relationship's first node in the pattern
  match_clause::WalkDirections directions;
  ConnFilter filter;
  std::optional<std::size_t> same_as;  // the earlier position whose node the far node is
  std::vector<std::size_t> unlike;     // earlier positions whose nodes the far node is not
  std::optional<NodeMarks> labelled;   // the nodes carrying the far node's labels; none: any

  bool passes(const GraphEdgeRef& e, Direction pass) const {
    return filter.passes(e.conn_type) &&
           match_clause::edge_filter_passes(*edge, e, pass == Direction::Incoming, from_first);
  }
  bool carries_labels(std::uint32_t node) const { return !labelled || labelled->test(node); }
};

// What a RETURN item gives: a group key, the paths, the distinct nodes of one tracker, or one
// fold of a node property.
struct PathItem {
  enum class Kind { Key, Paths, Distinct, Fold } kind = Kind::Key;
  std::size_t tracker = 0;  // of Distinct; of Fold, its fold
};

// A fold of one property of the node a path records in column `column`.
struct FoldItem {
  const Expr::FunctionCall* call = nullptr;
  std::size_t column = 0;
  const NodePattern* node = nullptr;  // the pattern of the node whose property is read
};

// The path as walked from the group node, position 0, and what the RETURN reads of it.
struct PathShape {
  const NodePattern* anchor = nullptr;
  std::string group_variable;
  std::vector<PathHop> hops;
  std::vector<std::size_t> trackers;  // the position each count(DISTINCT v) counts
  std::vector<PathItem> items;
  std::vector<std::string> columns;
  bool by_node = false;           // a key is the group node itself: one group a node
  bool closes_on_anchor = false;  // the last node is the group node, over a directed hop
  bool never = false;             // the WHERE tells a node from itself
  std::vector<std::size_t> recorded;  // with folds: the positions each path records, the group node's first
  std::vector<FoldItem> folds;
};

// The variable a key item reads: v or v.p.
const std::string* key_variable(const Expr& expr) {
  if (const auto* variable = std::get_if<Expr::Variable>(&expr.kind)) return &variable->name;
  if (const auto* read = std::get_if<Expr::PropertyAccess>(&expr.kind)) return &read->variable;
  return nullptr;
}

class ShapeBuilder {
 public:
  ShapeBuilder(const CypherExecutor& executor, const ast::FusedPathAggregate& clause)
      : executor_(executor), clause_(clause) {}

  Outcome<PathShape> build() {
    const auto& patterns = clause_.match_clause.patterns;
    if (patterns.size() != 1) return failure("expected one pattern");
    const auto& elements = patterns.front().elements;
    if (elements.size() < 5 || elements.size() > 2 * kLongestWalk + 1 || elements.size() % 2 == 0) {
      return failure(fmt::format("unsupported pattern length {}", elements.size()));
    }
    if (auto keyed = read_keys(); !keyed) return std::unexpected(std::move(keyed.error()));
    folds_ = std::ranges::any_of(clause_.return_clause.items, [](const ast::ReturnItem& item) { return is_fold(item); });
    if (auto walked = read_path(elements); !walked) return std::unexpected(std::move(walked.error()));
    if (auto counted = read_counts(); !counted) return std::unexpected(std::move(counted.error()));
    if (const auto& where = clause_.where_clause) {
      if (auto apart = read_unlike(where->predicate); !apart) return std::unexpected(std::move(apart.error()));
    }
    return std::move(shape_);
  }

 private:
  Outcome<void> read_keys() {
    for (const ast::ReturnItem& item : clause_.return_clause.items) {
      shape_.columns.push_back(return_item_column_name(item));
      if (ast::is_aggregate_expression(item.expression)) continue;
      const std::string* variable = key_variable(item.expression);
      if (variable == nullptr) return failure("a key reads no node variable");
      shape_.group_variable = *variable;
      shape_.by_node = shape_.by_node || std::holds_alternative<Expr::Variable>(item.expression.kind);
    }
    if (shape_.group_variable.empty()) return failure("no group-by variable found");
    return {};
  }

  Outcome<void> read_path(std::span<const core::pattern_matching::PatternElement> elements) {
    const auto variable = [&](std::size_t i) {
      return std::visit([](const auto& e) -> const std::optional<std::string>& { return e.variable; }, elements[i]);
    };
    const bool group_last = variable(elements.size() - 1) == shape_.group_variable;
    if (variable(0) != shape_.group_variable && !group_last) {
      return failure("group variable not at an end of the pattern");
    }
    const bool anchor_first = folds_ || variable(0) == shape_.group_variable;
    const auto at = [&](std::size_t i) { return anchor_first ? i : elements.size() - 1 - i; };
    shape_.anchor = std::get_if<NodePattern>(&elements[at(0)]);
    if (shape_.anchor == nullptr) return failure("expected node pattern");
    note_position(variable(at(0)), 0);
    nodes_.push_back(shape_.anchor);
    for (std::size_t hop = 0; 2 * hop + 2 < elements.size(); ++hop) {
      const auto* edge = std::get_if<EdgePattern>(&elements[at(2 * hop + 1)]);
      const auto* far = std::get_if<NodePattern>(&elements[at(2 * hop + 2)]);
      if (edge == nullptr || far == nullptr) return failure("expected node pattern");
      PathHop& walked = shape_.hops.emplace_back(PathHop{.edge = edge,
                                                         .far = far,
                                                         .from_first = anchor_first,
                                                         .directions = match_clause::walk_directions(edge->direction,
                                                                                                     anchor_first),
                                                         .filter = ConnFilter(*edge),
                                                         .same_as = std::nullopt,
                                                         .unlike = {},
                                                         .labelled = std::nullopt});
      walked.same_as = note_position(variable(at(2 * hop + 2)), hop + 1);
      nodes_.push_back(far);
      if (far->node_type || far->alt_labels || !far->extra_labels.empty()) walked.labelled = label_marks(*far);
    }
    const PathHop& last = shape_.hops.back();
    shape_.closes_on_anchor = last.same_as == 0 && last.edge->direction != EdgeDirection::Both;
    if (folds_) shape_.recorded.push_back(positions_.at(shape_.group_variable));
    return {};
  }

  // An aggregate of a node property, which only a fold reads.
  static bool is_fold(const ast::ReturnItem& item) {
    const auto* call = std::get_if<Expr::FunctionCall>(&item.expression.kind);
    return call != nullptr && ast::is_aggregate_function_name(call->name) && !call->args.empty() &&
           std::holds_alternative<Expr::PropertyAccess>(call->args.front().kind);
  }

  // The fold of `call`, recording its node in a column of its own or of an earlier fold.
  Outcome<void> read_fold(const Expr::FunctionCall& call) {
    if (call.distinct || call.args.size() != 1) return failure("unsupported aggregate");
    const auto& read = std::get<Expr::PropertyAccess>(call.args.front().kind);
    const auto found = positions_.find(read.variable);
    if (found == positions_.end()) return failure("a fold reads no node variable of the pattern");
    auto& recorded = shape_.recorded;
    auto column = std::ranges::find(recorded, found->second);
    if (column == recorded.end()) column = recorded.insert(recorded.end(), found->second);
    shape_.folds.push_back(
        FoldItem{&call, static_cast<std::size_t>(column - recorded.begin()), nodes_[found->second]});
    return {};
  }

  // The position of a variable's first node; the earlier one when it was met before.
  std::optional<std::size_t> note_position(const std::optional<std::string>& variable, std::size_t position) {
    if (!variable) return std::nullopt;
    const auto [met, added] = positions_.emplace(*variable, position);
    if (added) return std::nullopt;
    return met->second;
  }

  NodeMarks label_marks(const NodePattern& node) const {
    NodeMarks marks(executor_.graph.backend.node_slot_bound());
    for (const std::uint32_t labelled : match_clause::judged_nodes(executor_, node)) marks.set(labelled);
    return marks;
  }

  Outcome<std::size_t> position_of(const Expr& expr) const {
    const auto* variable = std::get_if<Expr::Variable>(&expr.kind);
    const auto found = variable != nullptr ? positions_.find(variable->name) : positions_.end();
    if (found == positions_.end()) return failure("a count reads no node variable of the pattern");
    return found->second;
  }

  Outcome<void> read_counts() {
    for (const ast::ReturnItem& item : clause_.return_clause.items) {
      if (!ast::is_aggregate_expression(item.expression)) {
        shape_.items.push_back({PathItem::Kind::Key, 0});
        continue;
      }
      const auto* call = std::get_if<Expr::FunctionCall>(&item.expression.kind);
      if (is_fold(item)) {
        shape_.items.push_back({PathItem::Kind::Fold, shape_.folds.size()});
        if (auto folded = read_fold(*call); !folded) return folded;
        continue;
      }
      if (call == nullptr || call->name != "count" || call->args.size() != 1) return failure("unsupported aggregate");
      if (!call->distinct) {
        if (!std::holds_alternative<Expr::Star>(call->args.front().kind)) {
          if (auto position = position_of(call->args.front()); !position) {
            return std::unexpected(std::move(position.error()));
          }
        }
        shape_.items.push_back({PathItem::Kind::Paths, 0});
        continue;
      }
      auto position = position_of(call->args.front());
      if (!position) return std::unexpected(std::move(position.error()));
      shape_.items.push_back({PathItem::Kind::Distinct, shape_.trackers.size()});
      shape_.trackers.push_back(*position);
    }
    return {};
  }

  Outcome<void> read_unlike(const ast::Predicate& predicate) {
    if (const auto* both = std::get_if<ast::Predicate::And>(&predicate.kind)) {
      if (auto left = read_unlike(*both->left); !left) return left;
      return read_unlike(*both->right);
    }
    const auto* comparison = std::get_if<ast::Predicate::Comparison>(&predicate.kind);
    if (comparison == nullptr || comparison->op != ast::ComparisonOp::NotEquals) {
      return failure("unsupported WHERE");
    }
    auto left = position_of(comparison->left);
    if (!left) return std::unexpected(std::move(left.error()));
    auto right = position_of(comparison->right);
    if (!right) return std::unexpected(std::move(right.error()));
    if (*left == *right) {
      shape_.never = true;
      return {};
    }
    // Tested where the later of the two is reached; position 0 is every hop's start.
    shape_.hops[std::max(*left, *right) - 1].unlike.push_back(std::min(*left, *right));
    return {};
  }

  const CypherExecutor& executor_;
  const ast::FusedPathAggregate& clause_;
  PathShape shape_;
  std::unordered_map<std::string, std::size_t> positions_;
  std::vector<const NodePattern*> nodes_;  // per position its node pattern
  bool folds_ = false;                     // the RETURN folds node properties
};

// What one group node's paths give: their number and the nodes each tracker met, once each.
struct AnchorCounts {
  std::uint32_t anchor = 0;
  std::uint64_t paths = 0;
  std::vector<std::vector<std::uint32_t>> distinct;
};

// The other end of a relationship met from `near` on `pass`; none for the incoming copy of a
// self-loop of an either-way hop, which its outgoing pass already met.
std::optional<std::uint32_t> far_end(const GraphEdgeRef& e, Direction pass, const PathHop& hop, std::uint32_t near) {
  const bool incoming = pass == Direction::Incoming;
  const std::uint32_t other = incoming ? e.source : e.target;
  if (incoming && hop.edge->direction == EdgeDirection::Both && other == near) return std::nullopt;
  return other;
}

Direction reversed(Direction d) { return d == Direction::Outgoing ? Direction::Incoming : Direction::Outgoing; }

// The walks of one worker: the marks it keeps between group nodes are cleared after each.
class PathWalk {
 public:
  PathWalk(const CypherExecutor& executor, const PathShape& shape)
      : executor_(executor), shape_(shape), closing_marks_(executor.graph.backend.node_slot_bound()) {
    for (std::size_t t = 0; t < shape.trackers.size(); ++t) seen_.emplace_back(executor.graph.backend.node_slot_bound());
  }

  Outcome<AnchorCounts> walk(std::uint32_t anchor) {
    counts_ = AnchorCounts{anchor, 0, std::vector<std::vector<std::uint32_t>>(shape_.trackers.size())};
    nodes_[0] = anchor;
    if (shape_.closes_on_anchor) list_closing(anchor);
    auto walked = extend(0);
    for (const auto& [near, edge] : closing_) closing_marks_.reset(near);
    closing_.clear();
    for (std::size_t t = 0; t < seen_.size(); ++t) {
      for (const std::uint32_t node : counts_.distinct[t]) seen_[t].reset(node);
    }
    if (!walked) return std::unexpected(std::move(walked.error()));
    return std::move(counts_);
  }

  // The recorded positions' nodes of every path walked so far, path after path.
  const std::vector<std::uint32_t>& recorded() const { return recorded_; }
  std::vector<std::uint32_t> take_recorded() { return std::move(recorded_); }

 private:
  storage::GraphEdges edges(std::uint32_t node, Direction pass, const PathHop& hop) const {
    return executor_.graph.backend.edges_directed_filtered(node, pass, hop.filter.walk_key());
  }

  Outcome<void> step() {
    if ((steps_++ % kStepStride) != 0) return {};
    return check_interrupt(executor_.interrupt_context());
  }

  // Whether relationship `edge` is one of the first `hops` relationships of the path.
  bool used(std::uint32_t edge, std::size_t hops) const {
    return std::find(edges_.begin(), edges_.begin() + static_cast<std::ptrdiff_t>(hops), edge) !=
           edges_.begin() + static_cast<std::ptrdiff_t>(hops);
  }

  bool apart(const PathHop& hop, std::uint32_t far) const {
    return std::ranges::none_of(hop.unlike, [&](std::size_t position) { return nodes_[position] == far; });
  }

  // The relationships of the last hop that end at the group node, by their near node: walked
  // once from the group node, the way the hop points back.
  void list_closing(std::uint32_t anchor) {
    const PathHop& hop = shape_.hops.back();
    if (!hop.carries_labels(anchor)) return;
    const Direction pass = *hop.directions.begin();
    for (const GraphEdgeRef& e : edges(anchor, reversed(pass), hop)) {
      if (!hop.passes(e, pass)) continue;
      const std::uint32_t near = pass == Direction::Outgoing ? e.source : e.target;
      closing_.emplace_back(near, e.edge);
      closing_marks_.set(near);
    }
    std::ranges::sort(closing_);
  }

  Outcome<void> extend(std::size_t hop) {
    if (hop + 1 == shape_.hops.size() && shape_.closes_on_anchor) return close(hop);
    const PathHop& next = shape_.hops[hop];
    const std::uint32_t near = nodes_[hop];
    for (const Direction pass : next.directions) {
      for (const GraphEdgeRef& e : edges(near, pass, next)) {
        if (auto stepped = step(); !stepped) return stepped;
        if (!next.passes(e, pass)) continue;
        const std::optional<std::uint32_t> far = far_end(e, pass, next, near);
        if (!far || used(e.edge, hop)) continue;
        if ((next.same_as && nodes_[*next.same_as] != *far) || !next.carries_labels(*far) || !apart(next, *far)) {
          continue;
        }
        nodes_[hop + 1] = *far;
        edges_[hop] = e.edge;
        if (hop + 1 == shape_.hops.size()) {
          complete();
        } else if (auto extended = extend(hop + 1); !extended) {
          return extended;
        }
      }
    }
    return {};
  }

  // The last hop, from the listed relationships that reach the group node.
  Outcome<void> close(std::size_t hop) {
    const std::uint32_t near = nodes_[hop];
    if (!closing_marks_.test(near)) return {};
    if (auto stepped = step(); !stepped) return stepped;
    if (!apart(shape_.hops[hop], nodes_[0])) return {};
    auto at = std::ranges::lower_bound(closing_, std::pair{near, std::uint32_t{0}});
    for (; at != closing_.end() && at->first == near; ++at) {
      if (used(at->second, hop)) continue;
      nodes_[hop + 1] = nodes_[0];
      edges_[hop] = at->second;
      complete();
    }
    return {};
  }

  void complete() {
    ++counts_.paths;
    for (const std::size_t position : shape_.recorded) recorded_.push_back(nodes_[position]);
    for (std::size_t t = 0; t < seen_.size(); ++t) {
      const std::uint32_t node = nodes_[shape_.trackers[t]];
      if (seen_[t].test(node)) continue;
      seen_[t].set(node);
      counts_.distinct[t].push_back(node);
    }
  }

  const CypherExecutor& executor_;
  const PathShape& shape_;
  std::array<std::uint32_t, kLongestWalk + 1> nodes_{};
  std::array<std::uint32_t, kLongestWalk> edges_{};
  std::vector<NodeMarks> seen_;  // one a tracker
  NodeMarks closing_marks_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> closing_;  // (near node, relationship)
  AnchorCounts counts_;
  std::vector<std::uint32_t> recorded_;
  std::uint64_t steps_ = 0;
};

// One group's counts: the paths and each tracker's nodes (sorted and unique once finished).
struct PathGroup {
  std::uint32_t representative = 0;
  std::uint64_t paths = 0;
  std::vector<std::vector<std::uint32_t>> distinct;
  std::size_t members = 0;
};

struct KeyHash {
  ValueKeyHash hash;
  std::size_t operator()(const std::vector<Value>& key) const { return hash(key); }
};

class PathAggregateRun {
 public:
  PathAggregateRun(const CypherExecutor& executor, PathShape shape, const ast::FusedPathAggregate& clause)
      : executor_(executor), shape_(std::move(shape)), items_(clause.return_clause.items),
        elements_(clause.match_clause.patterns.front().elements) {}

  Outcome<ResultSet> run() {
    ResultSet set{{}, shape_.columns, std::nullopt};
    if (shape_.never) return set;
    if (!shape_.folds.empty()) return run_folds(std::move(set));
    const std::vector<std::uint32_t> anchors = match_clause::judged_nodes(executor_, *shape_.anchor);
    const auto scope = executor_.graph.backend.begin_query();
    auto counted = count(anchors);
    if (!counted) return std::unexpected(std::move(counted.error()));
    auto groups = grouped(std::move(*counted));
    if (!groups) return std::unexpected(std::move(groups.error()));
    std::uint64_t paths = 0;
    for (const PathGroup& group : *groups) paths += group.paths;
    if (auto charged = executor_.budget->check_work(paths, "fused path aggregate"); !charged) {
      return std::unexpected(std::move(charged.error()));
    }
    for (PathGroup& group : *groups) {
      auto row = row_of(group);
      if (!row) return std::unexpected(std::move(row.error()));
      set.rows.push_back(std::move(*row));
    }
    return set;
  }

 private:
  // What `walk_chunk(walk, first, end)` gives for every chunk of consecutive anchors, in
  // chunk order: on the query pool, as the pattern engine expands hops, where the storage
  // reads from many threads (a disk graph parks what it reads in its query scope), else in order.
  template <class Part, class WalkChunk>
  Outcome<std::vector<Part>> walk_chunks(std::span<const std::uint32_t> anchors, WalkChunk&& walk_chunk) const {
    const bool parallel = executor_.graph.backend.disk() == nullptr && anchors.size() > 1;
    const std::size_t threads = parallel ? core::parallel::pool_worker_count() : 1;
    const std::size_t per_chunk =
        std::max<std::size_t>((anchors.size() + kChunksPerThread * threads - 1) / (kChunksPerThread * threads), 1);
    const std::size_t chunks = (anchors.size() + per_chunk - 1) / per_chunk;
    return core::parallel::map_chunks(parallel ? core::parallel::pool() : nullptr, chunks,
                                      [&](std::size_t chunk) -> Outcome<Part> {
                                        PathWalk walk(executor_, shape_);
                                        const std::size_t first = chunk * per_chunk;
                                        return walk_chunk(walk, anchors.subspan(first, std::min(per_chunk,
                                                                                                anchors.size() - first)));
                                      });
  }

  // The counts of every anchor with a path.
  Outcome<std::vector<AnchorCounts>> count(std::span<const std::uint32_t> anchors) const {
    auto parts = walk_chunks<std::vector<AnchorCounts>>(
        anchors, [](PathWalk& walk, std::span<const std::uint32_t> chunk) -> Outcome<std::vector<AnchorCounts>> {
          std::vector<AnchorCounts> counts;
          for (const std::uint32_t anchor : chunk) {
            auto walked = walk.walk(anchor);
            if (!walked) return std::unexpected(std::move(walked.error()));
            if (walked->paths != 0) counts.push_back(std::move(*walked));
          }
          return counts;
        });
    if (!parts) return std::unexpected(std::move(parts.error()));
    std::vector<AnchorCounts> all;
    for (auto& part : *parts) std::ranges::move(part, std::back_inserter(all));
    return all;
  }

  // The recorded nodes of every path from the engine's start nodes, in the engine's order of
  // its matches, charged to the statement's budget as they are recorded.
  Outcome<std::vector<std::uint32_t>> record(std::span<const std::uint32_t> starts) const {
    auto parts = walk_chunks<std::vector<std::uint32_t>>(
        starts, [this](PathWalk& walk, std::span<const std::uint32_t> chunk) -> Outcome<std::vector<std::uint32_t>> {
          budget::BlockCharge held(*executor_.budget, kFoldLabel);
          for (const std::uint32_t start : chunk) {
            const std::size_t before = walk.recorded().size();
            if (auto walked = walk.walk(start); !walked) return std::unexpected(std::move(walked.error()));
            const std::size_t grown = walk.recorded().size() - before;
            if (auto room = held.add(grown * sizeof(std::uint32_t)); !room) return std::unexpected(std::move(room.error()));
          }
          return walk.take_recorded();
        });
    if (!parts) return std::unexpected(std::move(parts.error()));
    std::vector<std::uint32_t> all;
    for (auto& part : *parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }

  // The grouping parts of the group node `node`, as the grouping of rows reads them: the node's
  // reference for a key that is the node, else the key's value, a failed read giving Null.
  std::vector<Value> grouping_key(std::uint32_t node) const {
    scratch_.nodes.insert(shape_.group_variable, node);
    std::vector<Value> key;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (shape_.items[i].kind != PathItem::Kind::Key) continue;
      if (std::holds_alternative<Expr::Variable>(items_[i].expression.kind)) {
        key.push_back(Value::node_ref(node));
        continue;
      }
      auto value = executor_.evaluate_expression(items_[i].expression, scratch_);
      key.push_back(value ? std::move(*value) : Value::null());
    }
    return key;
  }

  // One fold's value for every group, its values read for the groups' paths in group order.
  Outcome<std::vector<Value>> fold(const FoldItem& fold, std::span<const std::uint32_t> recorded,
                                   const match_clause::MatchGroups& groups, budget::BlockCharge& held) const {
    const std::size_t stride = shape_.recorded.size();
    if (auto room = held.add(groups.members.size() * sizeof(Value)); !room) return std::unexpected(std::move(room.error()));
    match_clause::EndPropertyReader reader(executor_, *fold.node, fold.call->args.front());
    std::vector<Value> values;
    values.reserve(groups.members.size());
    for (std::size_t i = 0; i < groups.members.size(); ++i) {
      if (auto passed = executor_.check_interrupt_periodic(i); !passed) return std::unexpected(std::move(passed.error()));
      auto value = reader.read(recorded[groups.members[i] * stride + fold.column]);
      if (!value) return std::unexpected(std::move(value.error()));
      values.push_back(std::move(*value));
    }
    std::vector<Value> folded;
    for (std::size_t f = 0; f + 1 < groups.offsets.size(); ++f) {
      const auto group = std::span<const Value>(values).subspan(groups.offsets[f], groups.offsets[f + 1] - groups.offsets[f]);
      auto value = aggregation::aggregate_over_values(executor_, *fold.call, group);
      if (!value) return std::unexpected(std::move(value.error()));
      folded.push_back(std::move(*value));
    }
    return folded;
  }

  Outcome<ResultSet> run_folds(ResultSet set) const {
    auto starts = match_clause::lone_node_candidates(
        executor_, {.elements = elements_, .prebound = core::pattern_matching::empty_bindings(), .ceiling_label = kFoldLabel});
    if (!starts) return std::unexpected(std::move(starts.error()));
    const auto scope = executor_.graph.backend.begin_query();
    auto recorded = record(*starts);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    const std::size_t stride = shape_.recorded.size();
    std::vector<std::uint32_t> group_nodes(recorded->size() / stride);
    for (std::size_t p = 0; p < group_nodes.size(); ++p) group_nodes[p] = (*recorded)[p * stride];
    if (auto charged = executor_.budget->check_work(group_nodes.size(), kFoldLabel); !charged) {
      return std::unexpected(std::move(charged.error()));
    }
    auto groups = match_clause::group_matches(executor_, group_nodes,
                                              [this](std::uint32_t node) { return grouping_key(node); });
    if (!groups) return std::unexpected(std::move(groups.error()));
    budget::BlockCharge held(*executor_.budget, kFoldLabel);
    std::vector<std::vector<Value>> folded;
    for (const FoldItem& item : shape_.folds) {
      auto values = fold(item, *recorded, *groups, held);
      if (!values) return std::unexpected(std::move(values.error()));
      folded.push_back(std::move(*values));
    }
    for (std::size_t f = 0; f < groups->keys.size(); ++f) set.rows.push_back(folded_row(*groups, folded, f));
    return set;
  }

  ResultRow folded_row(const match_clause::MatchGroups& groups, std::vector<std::vector<Value>>& folded,
                       std::size_t f) const {
    const std::uint32_t node = groups.first_node[f];
    scratch_.nodes.insert(shape_.group_variable, node);
    ResultRow row;
    if (shape_.by_node) row.nodes.insert(shape_.group_variable, node);
    row.projected.entries.reserve(items_.size());
    std::size_t key = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const PathItem& item = shape_.items[i];
      if (item.kind == PathItem::Kind::Fold) {
        row.projected.insert(shape_.columns[i], std::move(folded[item.tracker][f]));
      } else if (item.kind != PathItem::Kind::Key) {
        row.projected.insert(shape_.columns[i], as_count(groups.offsets[f + 1] - groups.offsets[f]));
      } else if (std::holds_alternative<Expr::Variable>(items_[i].expression.kind)) {
        auto value = executor_.evaluate_expression(items_[i].expression, scratch_);
        row.projected.insert(shape_.columns[i], value ? std::move(*value) : Value::null());
        ++key;
      } else {
        row.projected.insert(shape_.columns[i], groups.keys[f][key++]);
      }
    }
    return row;
  }

  static PathGroup group_of(AnchorCounts counts) {
    return PathGroup{counts.anchor, counts.paths, std::move(counts.distinct), 1};
  }

  // One group a node, or one a distinct key of the node's properties, in the anchors' order.
  Outcome<std::vector<PathGroup>> grouped(std::vector<AnchorCounts> counted) const {
    std::vector<PathGroup> groups;
    if (shape_.by_node) {
      for (AnchorCounts& counts : counted) groups.push_back(group_of(std::move(counts)));
      return groups;
    }
    std::unordered_map<std::vector<Value>, std::size_t, KeyHash> positions;
    for (AnchorCounts& counts : counted) {
      auto key = key_of(counts.anchor);
      if (!key) return std::unexpected(std::move(key.error()));
      const auto [at, added] = positions.emplace(std::move(*key), groups.size());
      if (added) {
        groups.push_back(group_of(std::move(counts)));
        continue;
      }
      PathGroup& group = groups[at->second];
      group.paths += counts.paths;
      ++group.members;
      for (std::size_t t = 0; t < group.distinct.size(); ++t) {
        group.distinct[t].insert(group.distinct[t].end(), counts.distinct[t].begin(), counts.distinct[t].end());
      }
    }
    for (PathGroup& group : groups) {
      if (group.members == 1) continue;
      for (auto& nodes : group.distinct) {
        std::ranges::sort(nodes);
        nodes.erase(std::ranges::unique(nodes).begin(), nodes.end());
      }
    }
    return groups;
  }

  Outcome<std::vector<Value>> key_of(std::uint32_t anchor) const {
    scratch_.nodes.insert(shape_.group_variable, anchor);
    std::vector<Value> key;
    const auto& items = items_;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (shape_.items[i].kind != PathItem::Kind::Key) continue;
      auto value = executor_.evaluate_expression(items[i].expression, scratch_);
      if (!value) return std::unexpected(std::move(value.error()));
      key.push_back(std::move(*value));
    }
    return key;
  }

  static Value as_count(std::uint64_t count) {
    return Value::int64(static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max())));
  }

  Outcome<ResultRow> row_of(const PathGroup& group) const {
    scratch_.nodes.insert(shape_.group_variable, group.representative);
    ResultRow row;
    if (shape_.by_node) row.nodes.insert(shape_.group_variable, group.representative);
    const auto& items = items_;
    row.projected.entries.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const PathItem& item = shape_.items[i];
      if (item.kind == PathItem::Kind::Paths) {
        row.projected.insert(shape_.columns[i], as_count(group.paths));
      } else if (item.kind == PathItem::Kind::Distinct) {
        row.projected.insert(shape_.columns[i], as_count(group.distinct[item.tracker].size()));
      } else {
        auto value = executor_.evaluate_expression(items[i].expression, scratch_);
        if (!value) return std::unexpected(std::move(value.error()));
        row.projected.insert(shape_.columns[i], std::move(*value));
      }
    }
    return row;
  }

  static constexpr const char* kFoldLabel = "fused path aggregate";

  const CypherExecutor& executor_;
  PathShape shape_;
  std::span<const ast::ReturnItem> items_;
  std::span<const core::pattern_matching::PatternElement> elements_;
  mutable ResultRow scratch_;  // binds the group variable to the node whose key is read
};

}  // namespace path_walk
}  // namespace

Outcome<ResultSet> CypherExecutor::execute_fused_path_aggregate(const ast::FusedPathAggregate& clause) const {
  auto shape = path_walk::ShapeBuilder(*this, clause).build();
  if (!shape) return std::unexpected(std::move(shape.error()));
  auto answered = path_walk::PathAggregateRun(*this, std::move(*shape), clause).run();
  served_count.fetch_add(1, std::memory_order_relaxed);
  return answered;
}

std::uint64_t fused_path_aggregates_served() { return served_count.load(std::memory_order_relaxed); }

}  // namespace ombrel::graph::languages::cypher::executor
