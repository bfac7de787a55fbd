#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace common::json {
class Writer;
}

namespace cadentia::scan {

// One scan progress record, as scan_progress.json holds it.
struct ScanProgressSnapshot {
  std::uint32_t pid = 0;
  std::string stage;  // "walk", "hash", "analyze" or "done"
  std::size_t done = 0;
  std::size_t total = 0;
  std::size_t analyze_done = 0;
  std::size_t analyze_total = 0;
  std::size_t analyzed = 0;
  std::size_t reused_stat = 0;
  std::size_t reused_hash = 0;
  std::size_t failed = 0;
  std::size_t damaged_files = 0;   // files analysed so far whose decoding met damage
  std::size_t skipped_frames = 0;  // the frames those files left out as damaged
  std::int64_t started_unix = 0;
  std::int64_t updated_unix = 0;
  bool operator==(const ScanProgressSnapshot&) const = default;
};

// The scan state's counters a snapshot copies (taken under the state's lock).
struct ScanCounters {
  std::size_t done = 0;
  std::size_t analyze_done = 0;
  std::size_t analyze_total = 0;
  std::size_t analyzed = 0;
  std::size_t reused_stat = 0;
  std::size_t reused_hash = 0;
  std::size_t failures = 0;  // length of the failure list
  std::size_t damaged_files = 0;  // length of the damaged-file list
  std::size_t skipped_frames = 0;  // summed over that list
};

// The real-time clock in whole seconds since the Unix epoch (negative before it).
std::int64_t unix_now();

// A snapshot of this process's scan: stage "analyze" once every file is booked
// (`walk_finished`), "hash" before; updated now.
ScanProgressSnapshot take_scan_snapshot(const ScanCounters& counters, std::size_t total,
                                        std::int64_t started_unix, bool walk_finished);

// Writes the snapshot's members, in declaration order, into the open object of `out`.
void write_members(common::json::Writer& out, const ScanProgressSnapshot& snapshot);

// The file text: indented JSON, members in declaration order.
std::string snapshot_text(const ScanProgressSnapshot& snapshot);

// The snapshot in <library_root>/.cadentia/scan_progress.json; nothing when it cannot be
// read or is not exactly such a record. Never fails, never writes.
std::optional<ScanProgressSnapshot> load_scan_progress(const std::filesystem::path& library_root);

}  // namespace cadentia::scan
