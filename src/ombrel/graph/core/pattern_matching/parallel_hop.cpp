/*
 * Expands one hop for many partial matches at once and returns the results in the order of the
 * input. expand_hop_parallel cuts the matches into contiguous chunks, a HopLeaf works through each
 * one, and the parts are joined in chunk order. The chunks share the interrupt and the count of
 * produced matches. After a failure the remaining matches are skipped and the list is incomplete,
 * so the caller must consult the interrupt before using it.
 */
#include <algorithm>
#include <iterator>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/core/pattern_matching/visited_stamps.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

constexpr std::size_t kHopChunksPerWorker = 4;
constexpr std::uint64_t kPublishAbove = 255;  // local counts go to the shared count in batches

// One chunk of a parallel hop, with its own visited memory and local count.
class HopLeaf {
 public:
  HopLeaf(const PatternExecutor& executor, const HopContext& hop, HopInterrupt& interrupt)
      : executor_(executor), hop_(hop), interrupt_(interrupt) {}

  HopResults run(std::span<const PatternMatch> matches, std::span<const std::uint32_t> frontier) {
    HopResults out;
    for (std::size_t k = 0; k < matches.size(); ++k) {
      // A stopped hop runs through the rest of the loop without expanding, so a failure in one
      // chunk soon ends the others too.
      if (interrupt_.stopped()) continue;
      if (auto failure = interrupt_.check()) {
        interrupt_.fail(std::move(*failure));
        continue;
      }
      expand(matches[k], frontier[k], out);
    }
    return out;
  }

 private:
  // The expansion runs without a limit, and its results are filtered afterwards against this
  // match.
  void expand(const PatternMatch& match, std::uint32_t node, HopResults& out) {
    const auto bound = executor_.bound_target(hop_.node, match.bindings);
    auto answer = executor_.expand_from_node(node, hop_.edge, hop_.node, false, 0, bound, visited_);
    if (!answer) {
      interrupt_.fail(std::move(answer.error()));
      return;
    }
    const std::size_t start = out.size();
    for (const auto& [reached, binding] : *answer) {
      if (PatternExecutor::reuses_bound_relationship(match, binding)) continue;
      if (!executor_.binds_consistently(match, hop_.node, reached)) continue;
      // The new match is assembled directly in the output, which saves moving it there.
      auto& [extended, end] = out.emplace_back();
      executor_.extend_match_into(extended, match, hop_, binding, reached);
      end = reached;
    }
    local_ += out.size() - start;
    // A leaf publishes once it holds 256 or more, so the shared total can lag by up to 255 for
    // each leaf.
    if (local_ <= kPublishAbove) return;
    // fetch_add returns the count before the addition, hence the second local_. Relaxed order is
    // enough because no other data is read on the strength of this number.
    const std::uint64_t total = hop_.produced->fetch_add(local_, std::memory_order_relaxed) + local_;
    local_ = 0;
    if (executor_.ceiling && total > executor_.ceiling->limit) {
      interrupt_.fail(executor_.ceiling->exceeded(total));
      // Drops only what this match added; results of earlier matches in the chunk stay.
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
    }
  }

  const PatternExecutor& executor_;
  const HopContext& hop_;
  HopInterrupt& interrupt_;
  VisitedStamps visited_;
  std::uint64_t local_ = 0;
};

}  // namespace

std::optional<std::string> HopCheck::operator()() const { return executor->query_interrupted(); }

HopResults PatternExecutor::expand_hop_parallel(std::span<const PatternMatch> matches,
                                                std::span<const std::uint32_t> frontier, const HopContext& hop,
                                                HopInterrupt& interrupt) const {
  // A match and its frontier node share a position, so any surplus in the longer span is ignored.
  const std::size_t positions = std::min(matches.size(), frontier.size());
  if (positions == 0) return {};
  parallel::QueryPool* pool = parallel::pool();
  const std::size_t workers = pool != nullptr ? pool->worker_count() : 1;
  const std::size_t chunks = std::min(positions, workers * kHopChunksPerWorker);
  // Rounding up makes the chunks cover every position, but later ones may be empty. With 10
  // positions and 2 workers there are 8 chunks of size 2: the first five take everything, and the
  // clamps below give the last three a count of 0.
  const std::size_t chunk_size = (positions + chunks - 1) / chunks;
  // Each chunk writes only its own slot, so the slots need no lock.
  std::vector<HopResults> parts(chunks);
  parallel::run_chunks(pool, chunks, [&](std::size_t chunk) {
    const std::size_t begin = std::min(chunk * chunk_size, positions);
    const std::size_t count = std::min(chunk_size, positions - begin);
    parts[chunk] = HopLeaf(*this, hop, interrupt).run(matches.subspan(begin, count), frontier.subspan(begin, count));
  });
  std::size_t total = 0;
  for (const HopResults& part : parts) total += part.size();
  HopResults joined;
  joined.reserve(total);
  for (HopResults& part : parts) std::move(part.begin(), part.end(), std::back_inserter(joined));
  return joined;
}

}  // namespace ombrel::graph::core::pattern_matching
