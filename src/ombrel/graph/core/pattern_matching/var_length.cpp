/*
 * Answers one hop-range expansion from a single source node in one of two ways. A breadth-first
 * search over VisitedStamps reports an endpoint at its first visit, while a trail search keeps
 * every queued path with its own edge list. expand_var_length picks between them from the minimum
 * hop count and the need for path details. In an undirected pattern a return to the source is
 * ambiguous, so the breadth-first way asks source_closed_trail, a budgeted probe, and turns to the
 * trail search when the probe gives up. Long loops poll query_interrupted at fixed intervals, and
 * errors travel back through std::unexpected.
 */
#include "ombrel/graph/core/pattern_matching/var_length.hpp"

#include <algorithm>
#include <deque>

#include "ombrel/graph/core/pattern_matching/detail/hop_step.hpp"
#include "ombrel/graph/core/pattern_matching/visited_stamps.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using detail::HopStep;
using storage::Direction;
using storage::GraphEdgeRef;

constexpr std::uint64_t kQueueCheckInterval = 512;
constexpr std::uint64_t kEdgeCheckInterval = 1'048'576;  // edges of one node's walk
constexpr std::uint64_t kProbeCheckInterval = 256;
constexpr std::uint64_t kProbeBudget = 20'000;  // edge examinations before the probe gives up

// A path with its ends and length but no steps: enough for a caller that asked for no path
// details, and exact for a path of zero hops.
binding::VarPath endpoint(std::uint32_t source, std::uint32_t end, std::uint64_t hops) {
  return binding::VarPath{.steps = {}, .hops = static_cast<std::uint32_t>(hops), .start = source, .end = end};
}

// One hop-range request from one source.
class RangeSearch {
 public:
  RangeSearch(const PatternExecutor& executor, const HopStep& step, std::uint32_t source, bool limited,
              std::uint64_t remaining)
      : executor_(executor), step_(step), source_(source), limited_(limited), remaining_(remaining),
        min_(step.edge().var_length->first), max_(step.edge().var_length->second) {}

  ExpansionResult distinct_endpoints(VisitedStamps& visited) const;
  ExpansionResult trails() const;

 private:
  // An unlimited search is never full; a limited one stops as soon as the result holds the
  // remaining rows.
  bool full(const Expansion& found) const { return limited_ && found.size() >= remaining_; }
  bool both_ways() const { return step_.edge().direction == EdgeDirection::Both; }
  // The zero-length result, labels tested even where the planner marked them implied.
  void add_zero_length(Expansion& found) const {
    if (step_.target_passes(source_, true)) found.emplace_back(source_, endpoint(source_, source_, 0));
  }
  ExpansionResult breadth_first(Expansion found, VisitedStamps& visited) const;


  // Held by reference, so the executor and step must outlive the search; expand_var_length keeps
  // it as a local for the length of one call.
  const PatternExecutor& executor_;
  const HopStep& step_;
  std::uint32_t source_;
  bool limited_;
  std::uint64_t remaining_;
  std::uint64_t min_;
  std::uint64_t max_;
};

ExpansionResult RangeSearch::distinct_endpoints(VisitedStamps& visited) const {
  Expansion found;
  bool source_candidate = false;  // the source may end a closed path of one or more hops
  if (min_ == 0) {
    add_zero_length(found);
  } else if (min_ == 1 && max_ > 0) {
    source_candidate = step_.target_passes(source_);
  }
  // The zero-length result comes before this test because it needs no edge, so it survives when
  // the edge types do not exist.
  if (full(found) || !connection_types_exist(executor_.graph, step_.edge())) return found;
  visited.begin(executor_.graph.backend.node_slot_bound(), limited_);
  // A directed search meets the source again only by a cycle, which repeats no relationship,
  // so it may report it; undirected, going back over the same relationship looks alike, so the
  // probe decides.
  if (!source_candidate || both_ways()) visited.visit(source_);
  auto searched = breadth_first(std::move(found), visited);
  // Only an undirected search with a suitable source goes on to the probe. A result that is not
  // full here has room for the one row the probe may add.
  if (!searched || full(*searched) || !source_candidate || !both_ways()) return searched;
  const auto closed = executor_.source_closed_trail(source_, step_, max_);
  if (!closed) return std::unexpected(std::move(closed.error()));
  if (closed->answer == ClosedTrail::Answer::Undecided) return trails();
  if (closed->answer == ClosedTrail::Answer::Found) searched->emplace(searched->begin(), source_, endpoint(source_, source_, closed->hops));
  return searched;
}

ExpansionResult RangeSearch::breadth_first(Expansion found, VisitedStamps& visited) const {
  // The vector is a queue read through an index, since appending may reallocate it. For the same
  // reason the current entry is copied out below instead of being bound by reference.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> queue{{source_, 0}};
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const auto [node, depth] = queue[next];
    if ((next + 1) % kQueueCheckInterval == 0) {
      if (auto failure = executor_.query_interrupted()) return std::unexpected(std::move(*failure));
    }
    // Only the source can stop here, when the maximum is 0; other nodes are queued only while they
    // have a hop left.
    if (depth >= max_) continue;
    for (const Direction pass : step_.passes()) {
      std::uint64_t walked = 0;
      for (const GraphEdgeRef& e : step_.walk(node, pass)) {
        if (++walked % kEdgeCheckInterval == 0) {
          if (auto failure = executor_.query_interrupted()) return std::unexpected(std::move(*failure));
        }
        if (!step_.edge_passes(e)) continue;
        const std::uint32_t reached = HopStep::reached(e, pass);
        // Marking comes before the target test, so a node that fails the target filter is still
        // walked through once. Nodes leave the queue in order of depth, so the first visit has the
        // fewest hops.
        if (!visited.visit(reached)) continue;
        if (step_.target_passes(reached)) {
          found.emplace_back(reached, endpoint(source_, reached, depth + 1));
          if (full(found)) return found;
        }
        // With a maximum of 3, a node reached at depth 3 is reported but not queued. The source,
        // met again through a cycle, has already been expanded and is not queued twice.
        if (depth + 1 < max_ && reached != source_) queue.emplace_back(reached, depth + 1);
      }
    }
  }
  return found;
}

// One queued trail: its length, its end and its relationships in travel order.
struct Trail {
  std::uint64_t depth = 0;
  std::uint32_t node = 0;
  std::vector<PathHop> steps;
};

// Compares edge indices, not nodes, so a trail may pass a node twice and may use two parallel
// edges.
bool uses_edge(std::span<const PathHop> steps, std::uint32_t edge) {
  return std::any_of(steps.begin(), steps.end(), [&](const PathHop& step) { return step.edge == edge; });
}

ExpansionResult RangeSearch::trails() const {
  Expansion found;
  if (min_ == 0) add_zero_length(found);
  if (full(found) || !connection_types_exist(executor_.graph, step_.edge())) return found;
  const auto& ceiling = executor_.ceiling;
  std::deque<Trail> queue;
  queue.push_back(Trail{});
  queue.front().node = source_;
  std::uint64_t taken = 0;
  std::vector<PathHop> next_steps;
  while (!queue.empty()) {
    Trail trail = std::move(queue.front());
    queue.pop_front();
    if (++taken % kQueueCheckInterval == 0) {
      if (auto failure = executor_.query_interrupted()) return std::unexpected(std::move(*failure));
      // The queue is measured only at every 512th trail taken, so it can pass the ceiling for a
      // while between two checks; the results are measured at each addition.
      if (ceiling && queue.size() > ceiling->limit) return std::unexpected(ceiling->exceeded(queue.size()));
    }
    if (trail.depth >= max_) continue;
    // The outgoing steps of both passes are gathered before any is extended, which lets a
    // self-loop seen in the second pass be found among those of the first. The buffer is reused
    // from trail to trail.
    next_steps.clear();
    for (const Direction pass : step_.passes()) {
      for (const GraphEdgeRef& e : step_.walk(trail.node, pass)) {
        // Both passes of an undirected pattern meet a self-loop; a trail takes it once.
        if (!step_.edge_passes(e) || uses_edge(trail.steps, e.edge) || uses_edge(next_steps, e.edge)) continue;
        next_steps.push_back(PathHop{e.conn_type, HopStep::reached(e, pass), e.edge});
      }
    }
    const std::uint64_t depth = trail.depth + 1;
    // For a range of 2 to 3, a trail of 1 hop is only queued, one of 2 hops is reported and
    // queued, and one of 3 hops is only reported.
    const bool queued = depth < max_;
    for (const PathHop& step : next_steps) {
      std::vector<PathHop> steps = trail.steps;
      steps.push_back(step);
      if (depth >= min_ && step_.target_passes(step.node)) {
        // A result that is also queued keeps a copy; one at the maximum takes the steps.
        found.emplace_back(step.node, binding::VarPath{.steps = queued ? steps : std::move(steps),
                                                       .hops = static_cast<std::uint32_t>(depth),
                                                       .start = source_,
                                                       .end = step.node});
        // Tested before the ceiling, so a request whose row limit is met succeeds even if that
        // last row would pass the ceiling.
        if (full(found)) return found;
        if (ceiling && found.size() > ceiling->limit) return std::unexpected(ceiling->exceeded(found.size()));
      }
      if (queued) queue.push_back(Trail{depth, step.node, std::move(steps)});
    }
  }
  return found;
}

}  // namespace

// Searches by growing depth, so the first trail back to the source is a shortest one. From A over
// edge 7 to B, edge 7 is refused on the way back, but a parallel edge 9 gives Found with 2 hops.
// The maximum must be at least 1, because the return to the source is tested before the depth;
// distinct_endpoints calls this only in that case.
std::expected<ClosedTrail, std::string> PatternExecutor::source_closed_trail(std::uint32_t source,
                                                                             const detail::HopStep& step,
                                                                             std::uint64_t max) const {
  struct Entry {
    std::uint64_t depth;
    std::uint32_t node;
    std::vector<std::uint32_t> used;
  };
  std::deque<Entry> queue;
  queue.push_back(Entry{0, source, {}});
  std::uint64_t taken = 0;
  std::uint64_t examined = 0;
  while (!queue.empty()) {
    Entry entry = std::move(queue.front());
    queue.pop_front();
    if (++taken % kProbeCheckInterval == 0) {
      if (auto failure = query_interrupted()) return std::unexpected(std::move(*failure));
    }
    for (const Direction pass : step.passes()) {
      for (const GraphEdgeRef& e : step.walk(entry.node, pass)) {
        // Edges that fail the filter or repeat count towards the budget too, so it bounds the
        // walking itself: 20,000 edges are examined and the next one ends the probe.
        if (examined++ == kProbeBudget) return ClosedTrail{ClosedTrail::Answer::Undecided};
        if (!step.edge_passes(e) || std::find(entry.used.begin(), entry.used.end(), e.edge) != entry.used.end()) continue;
        const std::uint32_t reached = HopStep::reached(e, pass);
        if (reached == source) return ClosedTrail{ClosedTrail::Answer::Found, entry.depth + 1};
        if (entry.depth + 1 >= max) continue;
        std::vector<std::uint32_t> used = entry.used;
        used.push_back(e.edge);
        queue.push_back(Entry{entry.depth + 1, reached, std::move(used)});
      }
    }
  }
  return ClosedTrail{ClosedTrail::Answer::NotFound};
}

namespace detail {

ExpansionResult expand_var_length(const PatternExecutor& executor, const HopStep& step, std::uint32_t source,
                                  bool limited, std::uint64_t remaining, VisitedStamps& visited) {
  const RangeSearch search(executor, step, source, limited, remaining);
  // Visiting a node once is enough only for a minimum of 0 or 1. With a minimum of 3, a node first
  // met at 1 hop would be marked and its 3-hop trail lost.
  if (step.edge().var_length->first <= 1 && !step.edge().needs_path_info) return search.distinct_endpoints(visited);
  return search.trails();
}

}  // namespace detail
}  // namespace ombrel::graph::core::pattern_matching
