#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/error/cadentia_error.hpp"
#include "cadentia/scan/scan_library.hpp"

namespace cadentia::cli {

// How one library's analysis cache compares with its MP3 files on disk.
struct FreshnessReport {
  std::uint64_t total_files = 0;         // MP3 files on disk
  std::uint64_t fresh = 0;               // indexed, same size and time, record fresh
  std::uint64_t stale = 0;               // indexed, changed, unreadable or with a stale record
  std::uint64_t missing_from_index = 0;  // on disk, not indexed
  // On disk, not indexed, unchanged since a scan failed it for good (not audio, unreadable
  // format): a scan would fail it again, so it asks for none.
  std::uint64_t failed = 0;
  std::uint64_t deleted_in_index = 0;    // indexed, no longer on disk
  bool has_cache = false;                // <root>/.cadentia/index.json exists
  // Fresh files whose record keeps the damage their decoding met, by path.
  std::vector<scan::DamagedFile> damaged_audio;
};

// The probe of one library root.
struct RootStatus {
  FreshnessReport report;
  // 2 without a cache; else 1 when anything is stale, new or deleted; else 0.
  std::int32_t exit_code = 0;
  bool has_enrichment = false;  // the Last.fm cache loaded and holds at least one entry
};

// Probes `root` without writing anything. A damaged record counts as stale; fails with the
// error of reading the index or of another record failure.
[[nodiscard]] std::expected<RootStatus, error::CadentiaError> status_one(const std::filesystem::path& root);

// The compact JSON object of one root, members sorted by name; `now` (Unix seconds) dates the
// progress objects of a running scan or enrichment.
std::string status_json_obj(const std::filesystem::path& root, const FreshnessReport& report, bool has_enrichment,
                            std::int32_t exit_code, std::int64_t now);

// Prints the human lines of one root on standard output.
void print_status_human(const std::filesystem::path& root, const FreshnessReport& report, bool has_enrichment,
                        std::int32_t exit_code, std::int64_t now);

// `cadentia status [<library_root>] [--format json|human] [--json]`: prints its own output and
// error lines and returns the exit status: 0 fresh, 1 needs scan (or, without a root, a
// configured graph that is missing, unreadable or stale; also every error), 2 no cache.
std::int32_t cmd_status(Args args);

}  // namespace cadentia::cli
