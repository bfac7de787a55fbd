/*
 * Scans candidate nodes, filters and groups them, and folds their values into per-group
 * accumulators, over one run of nodes or over chunks spread across the query pool. A chunk is
 * tried column by column first; otherwise each node's key and arguments are evaluated into a
 * reused buffer and absorbed into a group of the chunk's own partial. Chunks share the inputs, the
 * stop state and the executor's budget, but not their partials. The parallel run hands partials
 * back in chunk order, and they must be merged in that order to keep groups in order of first
 * appearance.
 */
#include "ombrel/graph/languages/cypher/executor/match_clause/scan_partition.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <string_view>
#include <utility>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/languages/cypher/executor/error_classification.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/columnar_partition.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_join.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {

namespace {

using datatypes::Truth;
using datatypes::Value;

constexpr std::size_t kFullyCompiledThreshold = 20'000;
constexpr std::size_t kFallbackThreshold = 5'000;
constexpr std::size_t kChunksPerThread = 4;

// One node's group key and aggregate arguments; reused from node to node.
struct NodeValues {
  std::vector<Value> key;
  std::vector<Value> arguments;
};

// Fills `out` for a node that passes the predicate; false for one that does not.
std::expected<bool, std::string> evaluate_node(const ScanInputs& inputs, const ScanFrame& frame, NodeValues& out) {
  if (inputs.predicate != nullptr) {
    const auto passes = evaluate_scan(*inputs.predicate, frame);
    if (!passes.has_value()) return std::unexpected(passes.error());
    // A predicate that comes out neither true nor false also drops the node. `out` then still
    // holds the previous node's values, so the caller must not read it.
    if (*passes != Truth::True) return false;
  }
  out.key.clear();
  for (const ScanExpr& key : inputs.keys) {
    auto value = evaluate_scan(key, frame);
    if (!value.has_value()) return std::unexpected(std::move(value.error()));
    out.key.push_back(std::move(*value));
  }
  out.arguments.clear();
  for (std::size_t k = 0; k < inputs.arguments.size(); ++k) {
    const auto& argument = inputs.arguments[k];
    // The source index must be below k, because the copy reads a value pushed earlier in this same
    // loop. With sources {0, 0, 2}, the second aggregate copies the first one's value and the
    // third evaluates its own.
    if (!inputs.argument_source.empty() && inputs.argument_source[k] != k) {
      out.arguments.push_back(out.arguments[inputs.argument_source[k]]);
      continue;
    }
    if (!argument.has_value()) {
      // A non-null value fills the place of the missing argument, so that positions in `arguments`
      // stay aligned with the aggregates.
      out.arguments.push_back(Value::boolean(true));
      continue;
    }
    auto value = evaluate_scan(*argument, frame);
    if (!value.has_value()) return std::unexpected(std::move(value.error()));
    out.arguments.push_back(std::move(*value));
  }
  return true;
}

// A summary that equal group keys share: the kind of each value and, of a text, its length and
// first eight bytes. Keys with different summaries differ.
std::uint64_t key_summary(const std::vector<Value>& key) {
  std::uint64_t summary = key.size();
  for (const Value& value : key) {
    std::uint64_t part = static_cast<std::uint64_t>(value.kind());
    if (value.is(datatypes::Kind::String)) {
      const std::string_view text = value.as_string();
      std::uint64_t head = 0;
      for (std::size_t i = 0; i < text.size() && i < sizeof head; ++i) {
        head |= std::uint64_t{static_cast<unsigned char>(text[i])} << 8 * i;
      }
      part ^= (head ^ text.size()) * 0x9E3779B97F4A7C15ULL;
    }
    summary = std::rotl(summary, 13) ^ part;
  }
  return summary;
}

}  // namespace

std::optional<std::string> checked_stop_reason(ScanInterrupt& stop, std::uint64_t position) {
  // The stop flag comes before the stride test, so a chunk ends at its next node once another has
  // failed, whatever its position. An interrupt found here is recorded in `stop`, which passes it
  // on to the other chunks.
  if (stop.stopped()) return stop.recorded();
  if (position % kScanInterruptStride != 0) return std::nullopt;
  auto interrupted = stop.check();
  if (interrupted.has_value()) stop.fail(*interrupted);
  return interrupted;
}

std::optional<std::string> ScanCheck::operator()() const {
  const auto checked = check_interrupt(executor->interrupt_context());
  if (checked.has_value()) return std::nullopt;
  return checked.error();
}

std::size_t GroupKeyHash::operator()(const std::vector<Value>& key) const {
  std::size_t hash = key.size();
  for (const Value& value : key) hash = std::rotl(hash, 5) ^ element(value);
  return hash;
}

std::optional<std::size_t> ScanPartial::find(const std::vector<Value>& key) const {
  // An empty index means that the groups are still few enough to search, and only then does
  // `summaries` run parallel to `groups`.
  if (index.empty()) {
    const std::uint64_t summary = key_summary(key);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (summaries[g] == summary && groups[g].key == key) return g;
    }
    return std::nullopt;
  }
  const auto found = index.find(key);
  if (found == index.end()) return std::nullopt;
  return found->second;
}

std::size_t ScanPartial::add(ScanGroup group, InlineAccumulators state) {
  const std::size_t position = groups.size();
  groups.push_back(std::move(group));
  accumulators.push_back(std::move(state));
  if (!index.empty()) {
    // The index holds its own copy of the key, so growth of `groups` cannot invalidate it.
    index.emplace(groups.back().key, position);
  } else if (groups.size() > kSearchedGroups) {
    // Adding the ninth group gets here: all nine keys enter the index at once, and the summaries
    // go, since `find` no longer reads them.
    for (std::size_t g = 0; g < groups.size(); ++g) index.emplace(groups[g].key, g);
    summaries.clear();
  } else {
    summaries.push_back(key_summary(groups.back().key));
  }
  return position;
}

InlineAccumulators& ScanPartial::group_for(const std::vector<Value>& key, std::uint32_t node,
                                           const ScanInputs& inputs) {
  if (const auto found = find(key)) return accumulators[*found];
  return accumulators[add(ScanGroup{key, node}, InlineAccumulators(inputs.distinct, inputs.extremes))];
}

std::expected<ScanPartial, std::string> scan_partition(std::span<const std::uint32_t> chunk, const ScanInputs& inputs,
                                                       ScanInterrupt& stop) {
  if (auto columnar = columnar_partition(chunk, inputs, stop)) return std::move(*columnar);
  return scan_partition_by_rows(chunk, inputs, stop);
}

std::expected<ScanPartial, std::string> scan_partition_by_rows(std::span<const std::uint32_t> chunk,
                                                               const ScanInputs& inputs, ScanInterrupt& stop) {
  assert(inputs.distinct.size() == inputs.arguments.size());
  ScanRuntime runtime(std::vector<std::string>(inputs.slot_names.begin(), inputs.slot_names.end()));
  ResultRow row;
  ScanPartial partial;
  NodeValues values;
  std::uint64_t position = 0;
  for (const std::uint32_t node : chunk) {
    if (auto reason = scan_stop_reason(stop, position)) return std::unexpected(std::move(*reason));
    ++position;
    row.nodes.insert(inputs.variable, node);
    // Without slots the view stays empty and the frame gets a null pointer. The frame points into
    // `view`, so both live for just this one node.
    const auto view = inputs.uses_slots ? runtime.bind(inputs.executor.graph, node) : std::nullopt;
    const ScanFrame frame{inputs.executor, runtime, view.has_value() ? &*view : nullptr, row};
    const auto passes = evaluate_node(inputs, frame, values);
    if (!passes.has_value()) return std::unexpected(passes.error());
    if (!*passes) continue;
    // With no group keys, each passing node lands in the single group of the empty key. If no node
    // passes, the partial has no group at all.
    InlineAccumulators& group = partial.group_for(values.key, node, inputs);
    std::uint64_t kept = 0;
    // `absorb` reports the bytes it newly retained, and their sum is charged to the query's budget
    // below. A node that retains nothing skips the charge.
    for (std::size_t k = 0; k < values.arguments.size(); ++k) kept += group.absorb(k, values.arguments[k], inputs.distinct[k]);
    if (kept == 0) continue;
    if (auto room = inputs.executor.budget->hold_bytes(kept, "DISTINCT"); !room) return std::unexpected(room.error());
  }
  return partial;
}

ScanPartial merge_partials(std::vector<ScanPartial> partials) {
  if (partials.empty()) return {};
  ScanPartial merged = std::move(partials.front());
  for (std::size_t p = 1; p < partials.size(); ++p) {
    ScanPartial& later = partials[p];
    for (std::size_t g = 0; g < later.groups.size(); ++g) {
      // Looked up before the group is moved from. Partials with groups [A, B] and [C, A] merge to
      // [A, B, C], and A keeps the first node of the earlier partial.
      if (const auto found = merged.find(later.groups[g].key)) {
        merged.accumulators[*found].merge(std::move(later.accumulators[g]));
      } else {
        merged.add(std::move(later.groups[g]), std::move(later.accumulators[g]));
      }
    }
  }
  return merged;
}

std::size_t scan_parallel_threshold(bool fully_compiled) {
  return fully_compiled ? kFullyCompiledThreshold : kFallbackThreshold;
}

std::size_t scan_chunk_size(std::size_t candidates, std::size_t threads) {
  // Zero threads give a divisor of 1, hence one chunk. The division rounds up: 100,001 candidates
  // on 8 threads make 100,032 / 32 = 3,126 per chunk, so there are never more than 32 chunks.
  const std::size_t divisor = std::max<std::size_t>(kChunksPerThread * threads, 1);
  return std::max<std::size_t>((candidates + divisor - 1) / divisor, 1);
}

std::expected<std::vector<ScanPartial>, std::string> scan_partitions_parallel(std::span<const std::uint32_t> candidates,
                                                                              std::size_t chunk_size,
                                                                              const ScanInputs& inputs) {
  chunk_size = std::max<std::size_t>(chunk_size, 1);
  const std::size_t chunks = (candidates.size() + chunk_size - 1) / chunk_size;
  // Each task writes only the slot of its own chunk, so the results need no lock and keep chunk
  // order however the tasks finish.
  std::vector<std::optional<ScanPartial>> slots(chunks);
  ScanInterrupt stop(ScanCheck{&inputs.executor});
  // Fetched once on the calling thread, before the tasks start, so that every chunk adopts the
  // same joins while it scans.
  const where_clause::ExistsJoins* joins = where_clause::installed_exists_joins();
  core::parallel::run_chunks(core::parallel::pool(), chunks, [&](std::size_t chunk) {
    if (stop.stopped()) return;
    const where_clause::ExistsJoinAdoption shared_joins(joins);
    const std::size_t begin = chunk * chunk_size;
    // The last chunk may be shorter: 10 candidates in chunks of 4 give runs of 4, 4 and 2.
    const auto chunk_nodes = candidates.subspan(begin, std::min(chunk_size, candidates.size() - begin));
    auto partial = scan_partition(chunk_nodes, inputs, stop);
    if (partial.has_value()) {
      slots[chunk].emplace(std::move(*partial));
    } else {
      stop.fail(std::move(partial.error()));
    }
  });
  if (stop.stopped()) {
    // Chunks race to fail, but the rows report the error of the first failing node, which only
    // a scan in order finds. A stop text ends the query whichever node met it.
    std::string failure = stop.recorded();
    if (is_stop_error(failure)) return std::unexpected(std::move(failure));
    // A fresh stop state is needed, since `stop` is already set and would end this scan at its
    // first node.
    ScanInterrupt in_order(ScanCheck{&inputs.executor});
    auto first = scan_partition(candidates, inputs, in_order);
    // The repeated scan serves only to find the error, and its partial is dropped. Should it
    // succeed, the failure recorded first is still returned.
    return std::unexpected(first.has_value() ? std::move(failure) : std::move(first.error()));
  }
  std::vector<ScanPartial> partials;
  partials.reserve(chunks);
  // Every slot is filled here: a chunk leaves its slot empty only when the run has stopped, and
  // that case has returned above.
  for (auto& slot : slots) partials.push_back(std::move(*slot));
  return partials;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
