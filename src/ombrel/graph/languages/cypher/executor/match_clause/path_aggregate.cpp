// Counts over a path of fixed hops grouped by an end node: from each group node the path is
// walked relationship by relationship, nodes and relationships held as indices, so that no
// match becomes a row. A node variable met again is checked by comparing indices, WHERE a <> b
// likewise, each relationship once per path; the far nodes' labels are read from marks made
// once per query. A path that closes on its group node through a directed last hop meets that
// hop from the group node's side: its relationships are listed once per group node, and each
// path's last step looks its near node up there, where walking every near node's relationships
// would read them all. DISTINCT nodes are told by their index in a bitmap.
#include <algorithm>
#include <array>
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
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_count.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/relationship_pass.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_key_hash.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {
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

// What a RETURN item gives: a group key, the paths, or the distinct nodes of one tracker.
struct PathItem {
  enum class Kind { Key, Paths, Distinct } kind = Kind::Key;
  std::size_t tracker = 0;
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
    const bool anchor_first = variable(0) == shape_.group_variable;
    if (!anchor_first && variable(elements.size() - 1) != shape_.group_variable) {
      return failure("group variable not at an end of the pattern");
    }
    const auto at = [&](std::size_t i) { return anchor_first ? i : elements.size() - 1 - i; };
    shape_.anchor = std::get_if<NodePattern>(&elements[at(0)]);
    if (shape_.anchor == nullptr) return failure("expected node pattern");
    note_position(variable(at(0)), 0);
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
      if (far->node_type || far->alt_labels || !far->extra_labels.empty()) walked.labelled = label_marks(*far);
    }
    const PathHop& last = shape_.hops.back();
    shape_.closes_on_anchor = last.same_as == 0 && last.edge->direction != EdgeDirection::Both;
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
  PathAggregateRun(const CypherExecutor& executor, PathShape shape, std::span<const ast::ReturnItem> items)
      : executor_(executor), shape_(std::move(shape)), items_(items) {}

  Outcome<ResultSet> run() {
    ResultSet set{{}, shape_.columns, std::nullopt};
    if (shape_.never) return set;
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
  // The counts of every anchor with a path, in chunks of consecutive anchors: on the query
  // pool, as the pattern engine expands hops, where the storage reads from many threads (a
  // disk graph parks what it reads in its query scope), else in order.
  Outcome<std::vector<AnchorCounts>> count(std::span<const std::uint32_t> anchors) const {
    const bool parallel = executor_.graph.backend.disk() == nullptr && anchors.size() > 1;
    const std::size_t threads = parallel ? core::parallel::pool_worker_count() : 1;
    const std::size_t per_chunk =
        std::max<std::size_t>((anchors.size() + kChunksPerThread * threads - 1) / (kChunksPerThread * threads), 1);
    const std::size_t chunks = (anchors.size() + per_chunk - 1) / per_chunk;
    auto parts = core::parallel::map_chunks(
        parallel ? core::parallel::pool() : nullptr, chunks,
        [&](std::size_t chunk) -> Outcome<std::vector<AnchorCounts>> {
          PathWalk walk(executor_, shape_);
          std::vector<AnchorCounts> counts;
          const std::size_t end = std::min(anchors.size(), (chunk + 1) * per_chunk);
          for (std::size_t i = chunk * per_chunk; i < end; ++i) {
            auto walked = walk.walk(anchors[i]);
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

  const CypherExecutor& executor_;
  PathShape shape_;
  std::span<const ast::ReturnItem> items_;
  mutable ResultRow scratch_;  // binds the group variable to the node whose key is read
};

}  // namespace path_walk
}  // namespace

Outcome<ResultSet> CypherExecutor::execute_fused_path_aggregate(const ast::FusedPathAggregate& clause) const {
  auto shape = path_walk::ShapeBuilder(*this, clause).build();
  if (!shape) return std::unexpected(std::move(shape.error()));
  return path_walk::PathAggregateRun(*this, std::move(*shape), clause.return_clause.items).run();
}

}  // namespace ombrel::graph::languages::cypher::executor
