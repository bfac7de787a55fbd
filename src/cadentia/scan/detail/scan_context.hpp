#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/failed_files.hpp"
#include "cadentia/scan/scan_library.hpp"

namespace cadentia::progress {
class ProgressWriter;
}

namespace cadentia::scan::detail {

class SharedScanState;
struct ScanState;

// What the coordinator and the workers of one scan share; everything outlives the threads.
struct ScanContext {
  const cache::Cache& cache;
  SharedScanState& state;
  progress::ProgressWriter& writer;
  const ScanProgressCallback& progress;  // may be empty
  const cache::IndexEntries& previous;   // the index as the scan found it
  const RememberedFailures& remembered;  // the lasting failures as the scan found them
  std::span<const std::string> features;
  std::size_t total = 0;  // files discovered
  std::int64_t started_unix = 0;
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  const std::atomic<bool>* cancel = nullptr;  // may be null: not cancellable

  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
  void report(ScanStage stage, std::size_t done, std::size_t total_of_stage) const;
};

// Writes a snapshot of `state` with the stage "hash", or "analyze" once hashing finished.
void write_snapshot(const ScanContext& context, const ScanState& state, bool force);
// Writes a snapshot of `state` under the given stage name, forced.
void write_stage_snapshot(const ScanContext& context, const ScanState& state, const char* stage);
// The previous index with this scan's entries laid over it.
cache::IndexEntries merged_index(const cache::IndexEntries& previous, const cache::IndexEntries& entries);
// Saves the merged index when 30 seconds have passed since the last checkpoint (a clock
// that went back counts as no time); a failed save waits for the next 30 seconds.
void checkpoint_index(const ScanContext& context, ScanState& state);
// What follows every change to the state: an unforced snapshot and the checkpoint.
void after_change(const ScanContext& context, ScanState& state);

}  // namespace cadentia::scan::detail
