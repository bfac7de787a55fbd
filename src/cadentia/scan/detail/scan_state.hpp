#pragma once
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/failed_files.hpp"
#include "cadentia/scan/progress_snapshot.hpp"
#include "cadentia/scan/scan_library.hpp"

namespace cadentia::scan::detail {

// A file with the same content as a pending analysis, settled by that analysis.
struct HashFollower {
  std::filesystem::path path;  // as discovered
  std::string relative_path;
  cache::IndexEntry entry;
};

// The claim of one content hash in a scan: its analysis is queued or running, ...
struct Pending {
  std::vector<HashFollower> followers;
};
// ... its record was saved in this scan, with the damage its decoding met, ...
struct Analyzed {
  tymbra::core::audio::DecodeDamage damage{};
};
// ... or its analysis failed with `message`.
struct Failed {
  std::string message;
  std::filesystem::path analysed;  // the file whose analysis failed, as the message names it
  bool lasting = false;            // analysing the same bytes again would fail the same way

  // The message as the failure of `file`, a file of the same content: each failure line names
  // its own file, not the one that happened to be analysed.
  std::string message_for(const std::filesystem::path& file) const;
};
using HashWork = std::variant<Pending, Analyzed, Failed>;

// What one scan has settled so far; shared by the coordinator and the workers.
struct ScanState {
  std::vector<ScanFailure> failures;
  std::vector<DamagedFile> damaged_files;
  cache::IndexEntries entries;  // the new index
  FailedFiles lasting_failures;  // the failures to remember, by relative path
  std::size_t reused_stat = 0;
  std::size_t reused_hash = 0;
  std::size_t done = 0;           // files the coordinator has settled, claimed or joined to a claim
  std::size_t analyze_done = 0;   // jobs finished, successfully or not
  std::size_t analyze_total = 0;  // jobs queued so far
  std::size_t analyzed = 0;       // jobs whose record was saved
  std::size_t damaged_records = 0;
  std::map<std::string, HashWork> claims;  // by content hash; never removed during a scan
  bool hashing_finished = false;           // the coordinator has settled the last file
  std::chrono::steady_clock::time_point last_checkpoint;

  ScanCounters counters() const;
};

class SharedScanState;

// Exclusive access to the scan state. A guard destroyed by an exception marks the state
// poisoned, since the change it was making may be half done.
class ScanStateGuard {
 public:
  ScanStateGuard(ScanStateGuard&&) = default;
  ~ScanStateGuard();
  ScanState& operator*() const { return *state_; }
  ScanState* operator->() const { return state_; }

 private:
  friend class SharedScanState;
  ScanStateGuard(std::unique_lock<std::mutex> lock, ScanState& state, bool& poisoned);
  std::unique_lock<std::mutex> lock_;
  ScanState* state_;
  bool* poisoned_;
  int exceptions_at_entry_;
};

// The scan state behind its one mutex, with the poisoned mark. Thread-safe.
class SharedScanState {
 public:
  explicit SharedScanState(ScanState initial) : state_(std::move(initial)) {}
  // The locked state; nothing when a holder failed while holding it.
  std::optional<ScanStateGuard> lock();
  // Marks the state poisoned (a thread failed while it may have been changing it).
  void poison();
  // The state, moved out; nothing when poisoned. Call once, after every thread has stopped.
  std::optional<ScanState> take();

 private:
  std::mutex mutex_;
  // Guarded by mutex_:
  ScanState state_;
  bool poisoned_ = false;
};

}  // namespace cadentia::scan::detail
