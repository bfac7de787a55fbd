/*
 * Finds communities level by level: local moves shift nodes between neighbouring communities, the
 * result is renumbered densely, each community or refined group becomes one node of a smaller
 * graph, and the moves run again on that graph. louvain_levels and leiden_levels share
 * over_first_level, which picks where the rows of the first graph come from; later graphs are held
 * in memory. The algorithms are templates over a row reader, so both sources run the same code.
 * The drivers keep base_to_current, which ties each original node to its node in the graph at
 * hand, so that each level is recorded over the original nodes.
 */
#include <numeric>
#include <variant>

#include "ombrel/graph/algorithms/community.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/storage_mode.hpp"

namespace ombrel::graph::algorithms {
namespace {

// Bounds one local_move_over call: passes end once nothing moves, and after this many the
// assignment is returned as it stands.
constexpr std::size_t kMaxPasses = 100;
constexpr std::size_t kTouchedCapacity = 64;

// The rows of a held level.
class HeldRows {
 public:
  explicit HeldRows(const MaterializedAdj& graph) : graph_(graph) {}
  std::uint32_t size() const { return graph_.node_count(); }
  double total_weight() const { return graph_.total_weight; }
  std::span<const WeightedNeighbor> row(std::uint32_t i) { return graph_.row(i); }

 private:
  const MaterializedAdj& graph_;
};

// The rows of a source, each read into one buffer: a row lives until the next is read.
class SourceRows {
 public:
  explicit SourceRows(const CsrSource& source) : source_(source) {}
  std::uint32_t size() const { return source_.node_count(); }
  double total_weight() const { return source_.total_weight(); }
  std::span<const WeightedNeighbor> row(std::uint32_t i) {
    source_.neighbors(i, buffer_);
    return buffer_;
  }

 private:
  const CsrSource& source_;
  std::vector<WeightedNeighbor> buffer_;
};

template <class Rows>
std::vector<double> weighted_degrees(Rows& rows) {
  std::vector<double> degree(rows.size(), 0.0);
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    // An entry of a node to itself counts here, though move_node skips it: after aggregation it
    // carries the weight inside a community, and without it the totals would be too small.
    for (const WeightedNeighbor& entry : rows.row(i)) degree[i] += entry.weight;
  }
  return degree;
}

// One local-moving state: the community totals, the weight-to-community accumulator (0.0
// between nodes) and the communities it touched for the node in hand.
struct MoveState {
  Communities community;
  std::vector<double> degree;
  // Indexed by community label, as is `weight_to`; both have one slot per node, so labels must
  // stay below the node count.
  std::vector<double> total;
  std::vector<double> weight_to;
  std::vector<std::uint32_t> touched;
};

// Moves node i to its best neighbouring community; true when it moved.
template <class Rows>
bool move_node(Rows& rows, MoveState& state, std::uint32_t i, double inv_m, double scale) {
  for (const WeightedNeighbor& entry : rows.row(i)) {
    // A link to itself goes wherever the node goes, so it favours no community.
    if (entry.neighbor == i) continue;
    const std::uint32_t c = state.community[entry.neighbor];
    // A sum of 0.0 stands for "not met yet". A community whose weights still add up to zero can be
    // listed twice, which changes nothing: its gain is only compared again and its slot reset
    // again.
    if (state.weight_to[c] == 0.0) state.touched.push_back(c);
    state.weight_to[c] += entry.weight;
  }
  const std::uint32_t current = state.community[i];
  const double k = state.degree[i];
  // The node is still counted in its own community's total, so its degree is taken off before the
  // comparison; a candidate's total does not contain it.
  const double stay = state.weight_to[current] * inv_m - scale * k * (state.total[current] - k);
  std::uint32_t best = current;
  double best_gain = 0.0;
  for (const std::uint32_t c : state.touched) {
    if (c == current) continue;
    // With inv_m = 1, scale = 0.5, k = 1 and both nodes of a single link of weight 1 still alone,
    // stay is 0 - 0.5 * (1 - 1) = 0 and the gain is 1 - 0.5 * 1 * 1 = 0.5, so the node moves.
    const double gain = (state.weight_to[c] * inv_m - scale * k * state.total[c]) - stay;
    // Strictly greater: a gain of zero leaves the node in place, and among equal gains the
    // community touched first wins, so the result depends on row order.
    if (gain > best_gain) {
      best = c;
      best_gain = gain;
    }
  }
  // Resets only the slots this node used, which restores the all-zero state the next node relies
  // on without a sweep over n entries.
  for (const std::uint32_t c : state.touched) state.weight_to[c] = 0.0;
  state.touched.clear();
  if (best == current) return false;
  // The totals change at once, so later nodes of the same pass already see this move.
  state.total[current] -= k;
  state.total[best] += k;
  state.community[i] = best;
  return true;
}

template <class Rows>
std::expected<Communities, std::string> local_move_over(Rows& rows, const Communities* initial,
                                                        const StopConditions& stop, double resolution) {
  const std::uint32_t n = rows.size();
  MoveState state;
  if (initial != nullptr) {
    state.community = *initial;
  } else {
    state.community.resize(n);
    std::iota(state.community.begin(), state.community.end(), 0u);
  }
  const double m = rows.total_weight();
  // Without weight there is nothing to gain, and 1 / m below would divide by zero; the starting
  // assignment is returned, with no stop check made.
  if (n == 0 || m == 0.0) return std::move(state.community);
  state.degree = weighted_degrees(rows);
  state.total.assign(n, 0.0);
  for (std::uint32_t i = 0; i < n; ++i) state.total[state.community[i]] += state.degree[i];
  state.weight_to.assign(n, 0.0);
  state.touched.reserve(kTouchedCapacity);
  const double inv_m = 1.0 / m;
  const double scale = resolution / (2.0 * m * m);
  for (std::size_t pass = 0; pass < kMaxPasses; ++pass) {
    // Checked once per pass, so a stop request takes effect only after the running pass has
    // visited all nodes.
    if (auto running = stop_check(stop); !running) return std::unexpected(std::move(running.error()));
    bool moved = false;
    // move_node stands left of `||` so that it runs for every node; the other way round, the first
    // move would skip the rest of the pass.
    for (std::uint32_t i = 0; i < n; ++i) moved = move_node(rows, state, i, inv_m, scale) || moved;
    if (!moved) break;
  }
  return std::move(state.community);
}

template <class Rows>
MaterializedAdj aggregate_over(Rows& rows, std::span<const std::uint32_t> assignment, std::uint32_t count) {
  // A counting sort groups the nodes by community. For assignment {0, 1, 0} and count 2 the counts
  // {0, 2, 1} add up to {0, 2, 3}, and members becomes {0, 2, 1}: community 0 owns the first two
  // slots, community 1 the last.
  std::vector<std::size_t> first_member(count + std::size_t{1}, 0);
  for (const std::uint32_t c : assignment) ++first_member[c + 1];
  std::partial_sum(first_member.begin(), first_member.end(), first_member.begin());
  std::vector<std::uint32_t> members(assignment.size());
  std::vector<std::size_t> fill(first_member.begin(), first_member.end() - 1);
  for (std::uint32_t i = 0; i < assignment.size(); ++i) members[fill[assignment[i]]++] = i;

  MaterializedAdj next;
  // Merging nodes moves weight between entries but loses none: links inside a community end up in
  // its entry to itself.
  next.total_weight = rows.total_weight();
  next.offsets.reserve(count + std::size_t{1});
  std::vector<double> weight_to(count, 0.0);
  // A separate flag rather than a test for a zero sum, so that a neighbour whose weights cancel or
  // are zero still gets exactly one entry.
  std::vector<bool> met(count, false);
  std::vector<std::uint32_t> touched;
  for (std::uint32_t c = 0; c < count; ++c) {
    for (std::size_t k = first_member[c]; k < first_member[c + 1]; ++k) {
      for (const WeightedNeighbor& entry : rows.row(members[k])) {
        const std::uint32_t d = assignment[entry.neighbor];
        if (!met[d]) {
          met[d] = true;
          touched.push_back(d);
        }
        weight_to[d] += entry.weight;
      }
    }
    // Makes each row ascend by neighbour, whatever order the members' rows were read in.
    std::sort(touched.begin(), touched.end());
    for (const std::uint32_t d : touched) {
      next.entries.push_back({d, weight_to[d]});
      weight_to[d] = 0.0;
      met[d] = false;
    }
    touched.clear();
    next.offsets.push_back(next.entries.size());
  }
  return next;
}

// `current` (the current node of each base position) mapped through `dense`, numbered by
// first appearance over the base positions.
Communities base_level(std::span<const std::uint32_t> current, std::span<const std::uint32_t> dense) {
  Communities level;
  level.reserve(current.size());
  for (const std::uint32_t node : current) level.push_back(dense[node]);
  // Equal partitions get equal vectors this way, which is what lets leiden_step compare levels
  // with ==. For current {0, 0, 1} and dense {1, 0} the mapped {1, 1, 0} becomes {0, 0, 1}.
  return renumber_communities(level).assignment;
}

// Everything the drivers hand to build_community_result.
struct RunInputs {
  const dir_graph::DirGraph& graph;
  double resolution;
  const std::optional<std::string>& weight_property;
  const ConnectionNames& connection_types;
  const StopConditions& stop;
};

template <class Rows>
CommunityRun louvain_over(Rows& first, const NodeList& nodes, const RunInputs& run) {
  auto moved = local_move_over(first, nullptr, run.stop, run.resolution);
  if (!moved) return std::unexpected(std::move(moved.error()));
  DenseCommunities dense = renumber_communities(*moved);
  Communities base_to_current = dense.assignment;
  std::vector<Communities> levels{dense.assignment};
  // As many communities as nodes means that nothing merged; the one level already recorded is then
  // the whole result.
  if (dense.count != first.size()) {
    MaterializedAdj current = aggregate_over(first, dense.assignment, dense.count);
    while (true) {
      HeldRows rows(current);
      moved = local_move_over(rows, nullptr, run.stop, run.resolution);
      if (!moved) return std::unexpected(std::move(moved.error()));
      dense = renumber_communities(*moved);
      // Leaves before recording, as this level would repeat the last one. Otherwise the graph
      // shrinks on each round, so the loop ends.
      if (dense.count == rows.size()) break;
      // Must come before the update of base_to_current below, because dense.assignment is indexed
      // by the nodes of the graph just processed.
      levels.push_back(base_level(base_to_current, dense.assignment));
      for (std::uint32_t& node : base_to_current) node = dense.assignment[node];
      // Built apart from `current`, since `rows` still reads from it.
      MaterializedAdj next = aggregate_over(rows, dense.assignment, dense.count);
      current = std::move(next);
    }
  }
  return build_community_result(run.graph, nodes, levels, run.weight_property, run.connection_types);
}

struct StepFinished {};
// The refined groups a Leiden step continues with: the group of every current node, their
// number, and the community each group starts the next level in.
struct StepContinue {
  Communities groups;
  std::uint32_t count;
  Communities parents;
};
using StepOutcome = std::variant<std::string, StepFinished, StepContinue>;

// Each group a connected part of one community of `dense`, numbered by its smallest node.
template <class Rows>
StepContinue refine(Rows& rows, const Communities& dense) {
  // Cannot clash with a group number, as those stay below the number of nodes.
  constexpr std::uint32_t kUnassigned = 0xFFFFFFFFu;
  StepContinue refined{Communities(rows.size(), kUnassigned), 0, {}};
  std::vector<std::uint32_t> stack;
  for (std::uint32_t u = 0; u < rows.size(); ++u) {
    if (refined.groups[u] != kUnassigned) continue;
    const std::uint32_t group = refined.count++;
    refined.groups[u] = group;
    refined.parents.push_back(dense[u]);
    stack.push_back(u);
    while (!stack.empty()) {
      const std::uint32_t v = stack.back();
      stack.pop_back();
      for (const WeightedNeighbor& entry : rows.row(v)) {
        const std::uint32_t w = entry.neighbor;
        // Growth stops at the community border. With links 0-1 and 1-2 and dense {0, 1, 0}, nodes
        // 0 and 2 do not touch inside community 0, so the groups are {0, 1, 2} with parents {0, 1,
        // 0}.
        if (w == v || refined.groups[w] != kUnassigned || dense[w] != dense[u]) continue;
        refined.groups[w] = group;
        stack.push_back(w);
      }
    }
  }
  return refined;
}

template <class Rows>
StepOutcome leiden_step(Rows& rows, std::span<const std::uint32_t> base_to_current, const Communities* initial,
                        std::vector<Communities>& levels, const RunInputs& run) {
  auto moved = local_move_over(rows, initial, run.stop, run.resolution);
  if (!moved) return std::move(moved.error());
  const DenseCommunities dense = renumber_communities(*moved);
  Communities level = base_level(base_to_current, dense.assignment);
  // The same partition twice in a row means the moves have settled; the repeat is not recorded.
  if (!levels.empty() && levels.back() == level) return StepFinished{};
  levels.push_back(std::move(level));
  StepContinue refined = refine(rows, dense.assignment);
  // Every group is a single node, so aggregating would give a graph of the same size and no
  // progress.
  if (refined.count == rows.size()) return StepFinished{};
  return refined;
}

template <class Rows>
CommunityRun leiden_over(Rows& first, const NodeList& nodes, const RunInputs& run) {
  Communities base_to_current(first.size());
  std::iota(base_to_current.begin(), base_to_current.end(), 0u);
  std::vector<Communities> levels;
  StepOutcome outcome = leiden_step(first, base_to_current, nullptr, levels, run);
  MaterializedAdj current;
  bool on_first = true;
  while (auto* refined = std::get_if<StepContinue>(&outcome)) {
    MaterializedAdj next;
    // The first graph may be read through another row type than the later ones, hence the two
    // calls.
    if (on_first) {
      next = aggregate_over(first, refined->groups, refined->count);
    } else {
      HeldRows rows(current);
      next = aggregate_over(rows, refined->groups, refined->count);
    }
    current = std::move(next);
    on_first = false;
    // Follows the groups, not the communities: the nodes of the new graph are groups, and several
    // of them may share one community.
    for (std::uint32_t& node : base_to_current) node = refined->groups[node];
    // `refined` points into `outcome`, so the parents are moved out before the assignment below
    // replaces it. Each community has at least one group, so these labels stay below the new node
    // count.
    const Communities initial = std::move(refined->parents);
    HeldRows rows(current);
    outcome = leiden_step(rows, base_to_current, &initial, levels, run);
  }
  if (auto* failed = std::get_if<std::string>(&outcome)) return std::unexpected(std::move(*failed));
  return build_community_result(run.graph, nodes, levels, run.weight_property, run.connection_types);
}

// Runs `detect(rows, nodes)` over the first level: held in memory for a node set or a storage
// that is neither mapped nor disk, else read on demand. No node gives the empty result.
template <class Detect>
CommunityRun over_first_level(const RunInputs& run, const NodeSet* node_set, Detect detect) {
  if (node_set != nullptr || storage::storage_mode_of(run.graph.backend) == storage::StorageMode::Memory) {
    const WeightedAdjacency held =
        build_weighted_adjacency(run.graph, run.weight_property, run.connection_types, node_set);
    if (held.nodes.empty()) return CommunityResult{};
    HeldRows rows(held.adjacency);
    return detect(rows, held.nodes);
  }
  const CsrSource source(run.graph, run.weight_property, run.connection_types);
  if (source.node_count() == 0) return CommunityResult{};
  SourceRows rows(source);
  return detect(rows, source.nodes());
}

}  // namespace

// `initial`, when given, holds one label below the node count for each node. The labels returned
// may have gaps; renumber_communities closes them before aggregation.
std::expected<Communities, std::string> local_move(const MaterializedAdj& graph, const Communities* initial,
                                                   const StopConditions& stop, double resolution) {
  HeldRows rows(graph);
  return local_move_over(rows, initial, stop, resolution);
}

std::expected<Communities, std::string> local_move(const CsrSource& graph, const StopConditions& stop,
                                                   double resolution) {
  SourceRows rows(graph);
  return local_move_over(rows, nullptr, stop, resolution);
}

// Needs one label below `count` for each node. With links 0-1 and 1-2 of weight 1 listed in both
// directions and assignment {0, 0, 1}, row 0 becomes {0: 2, 1: 1} and row 1 {0: 1}.
MaterializedAdj aggregate_graph(const MaterializedAdj& graph, std::span<const std::uint32_t> assignment,
                                std::uint32_t count) {
  HeldRows rows(graph);
  return aggregate_over(rows, assignment, count);
}

// Rows are read community by community, not in position order, and each is read once.
MaterializedAdj aggregate_graph(const CsrSource& graph, std::span<const std::uint32_t> assignment,
                                std::uint32_t count) {
  SourceRows rows(graph);
  return aggregate_over(rows, assignment, count);
}

CommunityRun louvain_levels(const dir_graph::DirGraph& graph, double resolution,
                            const std::optional<std::string>& weight_property, const ConnectionNames& connection_types,
                            const NodeSet* node_set, const StopConditions& stop) {
  const RunInputs run{graph, resolution, weight_property, connection_types, stop};
  return over_first_level(run, node_set, [&](auto& rows, const NodeList& nodes) { return louvain_over(rows, nodes, run); });
}

// Differs from louvain_levels in what it merges: connected groups within the communities, each
// starting the next level in its community, so later moves can still separate them.
CommunityRun leiden_levels(const dir_graph::DirGraph& graph, double resolution,
                           const std::optional<std::string>& weight_property, const ConnectionNames& connection_types,
                           const NodeSet* node_set, const StopConditions& stop) {
  const RunInputs run{graph, resolution, weight_property, connection_types, stop};
  return over_first_level(run, node_set, [&](auto& rows, const NodeList& nodes) { return leiden_over(rows, nodes, run); });
}

}  // namespace ombrel::graph::algorithms
