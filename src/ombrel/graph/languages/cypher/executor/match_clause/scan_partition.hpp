#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/core/parallel/parallel_interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/inline_accumulators.hpp"
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_eval.hpp"

// The body of a fused node-scan aggregate: one pass over a run of candidate nodes that filters
// them, groups them and feeds the groups' accumulators without building result rows, and the
// parallel run of that body over consecutive chunks of the candidates.
namespace ombrel::graph::languages::cypher::executor::match_clause {

// The deadline-and-cancel test of a scan's chunks.
struct ScanCheck {
  const CypherExecutor* executor = nullptr;
  std::optional<std::string> operator()() const;
};
// The stop state shared by the chunks of one run: the stop flag and the first failure.
using ScanInterrupt = core::parallel::ParallelInterrupt<ScanCheck>;

// What every chunk reads: the compiled trees, the executor and the slot names. Borrows all of
// them; shared read-only by the chunks of a parallel run.
struct ScanInputs {
  const CypherExecutor& executor;
  std::string_view variable;                           // the scan's node variable
  const ScanPred* predicate = nullptr;                 // may be null: every node passes
  std::span<const ScanExpr> keys;                      // the group keys, in order
  std::span<const std::optional<ScanExpr>> arguments;  // one per aggregate; none: count(*)
  const std::vector<bool>& distinct;                   // one DISTINCT flag per aggregate
  bool uses_slots = false;                             // whether any tree reads a column slot
  std::span<const std::string> slot_names;             // the compiler's slots
  // One flag per aggregate: whether its result reads the extremes; null: every one does.
  const std::vector<bool>* extremes = nullptr;
  // Per aggregate, the earlier aggregate (or itself) whose argument value it takes, so that a
  // property several aggregates read is read once per node; empty: each reads its own.
  std::span<const std::size_t> argument_source = {};
};

// A group of a partial: its key and the first candidate that fell into it.
struct ScanGroup {
  std::vector<datatypes::Value> key;
  std::uint32_t first_node = 0;
};

// A group key's hash under a key drawn per map, since stored data chooses the keys.
struct GroupKeyHash {
  datatypes::KeyedValueHash element;
  std::size_t operator()(const std::vector<datatypes::Value>& key) const;
};

// The groups of one run of candidates in order of first appearance, each with its
// accumulators (same order). A few groups are searched in order, comparing the keys whose
// summaries match as the index does; past kSearchedGroups the index holds the position of
// every key.
struct ScanPartial {
  static constexpr std::size_t kSearchedGroups = 8;

  std::vector<ScanGroup> groups;
  std::vector<InlineAccumulators> accumulators;
  std::vector<std::uint64_t> summaries;  // of each group's key while the groups are searched
  std::unordered_map<std::vector<datatypes::Value>, std::size_t, GroupKeyHash> index;

  // The position of the group of `key`; none when it has no group yet.
  std::optional<std::size_t> find(const std::vector<datatypes::Value>& key) const;
  // Appends a group of `key` (which has none yet) and returns its position.
  std::size_t add(ScanGroup group, InlineAccumulators state);
  // The group of `key`, appended (a copy of the key, `node` as its first node and fresh
  // accumulators for the inputs' aggregates) when new. Borrowed until the next group is added.
  InlineAccumulators& group_for(const std::vector<datatypes::Value>& key, std::uint32_t node,
                                const ScanInputs& inputs);
};

inline constexpr std::uint64_t kScanInterruptStride = 4096;

// scan_stop_reason past its inline test: the stop's message, or the interrupt's.
std::optional<std::string> checked_stop_reason(ScanInterrupt& stop, std::uint64_t position);

// The stop's first message when another chunk stopped the run, else the interrupt's at every
// kScanInterruptStride-th position (0 included); none to go on. The scans ask it at every
// node, so the common answer costs no call.
inline std::optional<std::string> scan_stop_reason(ScanInterrupt& stop, std::uint64_t position) {
  if (!stop.stopped() && position % kScanInterruptStride != 0) return std::nullopt;
  return checked_stop_reason(stop, position);
}

// Runs the scan over `chunk` in order: a fresh runtime and fallback row, the interrupt checked
// at the chunk's first node and every 4096th after it (a failure stops `stop` with its text),
// and at every node first the stop flag (failing with the stop's first message). An error of
// the predicate, a key or an argument fails the chunk, as the rows' WHERE and projection fail
// on it. A chunk that columnar_partition can
// read column by column is read so.
[[nodiscard]] std::expected<ScanPartial, std::string> scan_partition(std::span<const std::uint32_t> chunk,
                                                                     const ScanInputs& inputs, ScanInterrupt& stop);
// scan_partition without the columnar road: one node at a time.
[[nodiscard]] std::expected<ScanPartial, std::string> scan_partition_by_rows(std::span<const std::uint32_t> chunk,
                                                                             const ScanInputs& inputs,
                                                                             ScanInterrupt& stop);

// Folds the partials of consecutive chunks, in chunk order, into one: each group's
// accumulators merged into those of its first appearance, new groups appended as they are.
// Groups and the choice among equal extremes come out as one sequential pass would give them.
ScanPartial merge_partials(std::vector<ScanPartial> partials);

// The fewest candidates a scan runs in parallel for: 20,000 when the predicate, every key and
// every argument are fully compiled, else 5,000.
std::size_t scan_parallel_threshold(bool fully_compiled);

// The candidates per chunk for `threads` pool threads (core::parallel::pool_worker_count()):
// about four chunks per thread, at least one candidate.
std::size_t scan_chunk_size(std::size_t candidates, std::size_t threads);

// Runs scan_partition over consecutive chunks of `chunk_size` (at least 1) candidates on the
// query pool (on the calling thread without one) and gives the partials in chunk order, or
// the failure of the first chunk to fail, after which no chunk starts and running ones stop.
// A failure other than a stop text is the first failing candidate's in candidate order, found
// by scanning again in order: what a sequential scan reports.
[[nodiscard]] std::expected<std::vector<ScanPartial>, std::string> scan_partitions_parallel(
    std::span<const std::uint32_t> candidates, std::size_t chunk_size, const ScanInputs& inputs);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
