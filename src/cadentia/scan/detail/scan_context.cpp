/*
 * Publishes how far a scan has come, to a callback and a progress writer, and saves the index at
 * intervals while the scan runs. After a change, after_change offers an unforced snapshot and then
 * lets checkpoint_index decide by the clock whether to save. Nothing here locks the state, so
 * exclusive access is the caller's part.
 */
#include "cadentia/scan/detail/scan_context.hpp"

#include "cadentia/progress/progress_writer.hpp"
#include "cadentia/scan/detail/scan_state.hpp"
#include "cadentia/scan/progress_snapshot.hpp"

namespace cadentia::scan::detail {
namespace {

constexpr std::chrono::seconds kCheckpointInterval{30};

}  // namespace

void ScanContext::report(ScanStage stage, std::size_t done, std::size_t total_of_stage) const {
  if (progress) progress(ScanProgress{done, total_of_stage, stage});
}

void write_snapshot(const ScanContext& context, const ScanState& state, bool force) {
  context.writer.write(take_scan_snapshot(state.counters(), context.total, context.started_unix,
                                          state.hashing_finished),
                       force);
}

void write_stage_snapshot(const ScanContext& context, const ScanState& state, const char* stage) {
  ScanProgressSnapshot snapshot =
      take_scan_snapshot(state.counters(), context.total, context.started_unix, state.hashing_finished);
  snapshot.stage = stage;
  context.writer.write(snapshot, true);
}

// This scan's entry wins for a path in both maps. Paths the scan has not settled keep their
// previous entry, so a checkpoint taken midway does not drop them.
cache::IndexEntries merged_index(const cache::IndexEntries& previous, const cache::IndexEntries& entries) {
  cache::IndexEntries merged = previous;
  for (const auto& [path, entry] : entries) merged.insert_or_assign(path, entry);
  return merged;
}

void checkpoint_index(const ScanContext& context, ScanState& state) {
  const auto now = context.monotonic();
  // With the last checkpoint at 100 s, a call at 129 s returns and one at 130 s saves.
  if (now < state.last_checkpoint || now - state.last_checkpoint < kCheckpointInterval) return;
  state.last_checkpoint = now;
  (void)context.cache.save_index(merged_index(context.previous, state.entries));
}

void after_change(const ScanContext& context, ScanState& state) {
  write_snapshot(context, state, false);
  checkpoint_index(context, state);
}

}  // namespace cadentia::scan::detail
