#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/error/cadentia_error.hpp"
#include "tymbra/core/audio/decode_damage.hpp"

namespace cadentia::scan {

class Analyzer;

enum class ScanStage { kWalk, kHash, kAnalyze, kDone };
// "Walk", "Hash", "Analyze" or "Done".
std::string_view stage_debug_name(ScanStage stage);

// One progress event of a scan.
struct ScanProgress {
  std::size_t done = 0;
  std::size_t total = 0;
  ScanStage stage = ScanStage::kWalk;
};

// Receives progress events; called from the scanning thread (Walk, Hash, Done) and from the
// analysis workers (Analyze, one at a time), so it must be safe to call from any thread.
using ScanProgressCallback = std::function<void(const ScanProgress&)>;

// What a scan is asked to do.
struct ScanOptions {
  // The requested analysis features; the front ends pass default_features(). An empty list
  // is an explicit request for no optional feature.
  std::vector<std::string> features;
  ScanProgressCallback progress;  // empty: no events
  // Set by the caller (from any thread) to stop the scan between files and between jobs;
  // null: the scan cannot be cancelled.
  std::shared_ptr<const std::atomic<bool>> cancel;
};

// A file that was neither reused nor analysed.
struct ScanFailure {
  std::filesystem::path path;  // as discovered: the root joined with the file's components
  std::string message;
  bool operator==(const ScanFailure&) const = default;
};

// A file whose decoding met damage: frames left out, or a stream cut short; its record comes
// from what decoded. Found by this scan's analysis, or kept in the record a scan reuses.
struct DamagedFile {
  std::filesystem::path path;  // as discovered
  tymbra::core::audio::DecodeDamage damage{};
  bool operator==(const DamagedFile&) const = default;
};

// The outcome of a scan that ran to its end: total_files == analyzed + reused_hash_match +
// reused_stat_match + failed.size().
struct ScanReport {
  std::size_t total_files = 0;
  std::size_t analyzed = 0;           // analysed in this scan, record saved
  std::size_t migrated_analysis = 0;  // records upgraded without the audio, per content hash
  std::size_t reused_hash_match = 0;  // served by an existing or just-made record of their content
  std::size_t reused_stat_match = 0;  // size and modification time matched the index, record fresh
  // Record files that existed but could not be read as a record; their content was analysed
  // again and the record replaced.
  std::size_t damaged_records = 0;
  std::vector<ScanFailure> failed;  // by path (component by component), then message
  std::vector<DamagedFile> damaged_files;  // by path
  std::chrono::nanoseconds elapsed{0};
};

// Knobs of the scan engine that the front ends leave alone; tests and benchmarks set them.
struct ScanEngineSettings {
  std::size_t workers = 0;  // 0: as many as the processors available to the process
  // The monotonic clock of checkpoints and progress throttling; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  // The bytes the running analyses may take together by their analyzer's estimates: an
  // analysis starts only while it fits (alone if it exceeds the whole budget); 0: half of the
  // machine's physical memory.
  std::uint64_t memory_budget = 0;
};

// Fails with Io "no such folder: {root}" unless `root` is a folder (links followed), so a
// mistyped root is refused rather than given a cache folder of its own.
[[nodiscard]] std::expected<void, error::CadentiaError> check_library_root(const std::filesystem::path& root);

// Scans the library below `root` with the built-in analysis: checks the built-in vocalness
// model, upgrades stale records that need no audio, then runs scan_library_with. Everything
// it writes lives in <root>/.cadentia. Fails with the model check's error, the cache's
// errors, "scan state poisoned", or Cache "scan cancelled" once `options.cancel` is set
// (after saving the records and an index of what the scan had settled).
[[nodiscard]] std::expected<ScanReport, error::CadentiaError> scan_library(const std::filesystem::path& root,
                                                                           const ScanOptions& options);

// The scan engine with any analyzer (shared by all workers): refuses a root that is not a
// folder (check_library_root), reads the index, checks that the cache folder can be
// written, discovers the MP3 files, reuses what it can, analyses the rest on worker threads
// and saves the new index. A scan that ends early (cancelled, or with an error) still saves
// the previous index with what it settled laid over. `migrated_analysis` is 0. Fails as
// scan_library does, less the model check.
[[nodiscard]] std::expected<ScanReport, error::CadentiaError> scan_library_with(
    const std::filesystem::path& root, const ScanOptions& options, const Analyzer& analyzer,
    const ScanEngineSettings& settings = {});

}  // namespace cadentia::scan
