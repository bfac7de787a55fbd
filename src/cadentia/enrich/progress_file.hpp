#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cadentia/enrich/enrich_report.hpp"
#include "cadentia/progress/progress_writer.hpp"

namespace common::json {
class Writer;
}

namespace cadentia::enrich {

// The snapshot that enrich_progress.json holds, members in file order.
struct EnrichProgressSnapshot {
  std::uint32_t pid = 0;
  std::string kind;  // "artist", "track", "album" during a pass; "done" once the run ended
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t artists_fetched = 0;
  std::uint64_t artists_failed = 0;
  std::uint64_t artists_skipped = 0;
  std::uint64_t tracks_fetched = 0;
  std::uint64_t tracks_failed = 0;
  std::uint64_t tracks_skipped = 0;
  std::uint64_t albums_fetched = 0;
  std::uint64_t albums_failed = 0;
  std::uint64_t albums_skipped = 0;
  std::int64_t started_unix = 0;
  std::int64_t updated_unix = 0;
  bool operator==(const EnrichProgressSnapshot&) const = default;
};

// Writes the snapshot's members, in file order, into the open object of `out`.
void write_members(common::json::Writer& out, const EnrichProgressSnapshot& snapshot);

// <library_root>/.cadentia/enrich_progress.json
std::filesystem::path enrich_progress_path(const std::filesystem::path& library_root);

// The clocks a progress writer reads; tests replace them.
struct ProgressClocks {
  std::function<std::chrono::steady_clock::time_point()> monotonic;  // empty: the steady clock
  std::function<std::int64_t()> unix_seconds;  // empty: the system clock, whole seconds (negative before 1970)
};

// Keeps enrich_progress.json up to date for other processes, best-effort: a failed write is
// dropped. Writes that are not forced are thinned to one a second. Thread-safe.
class EnrichProgressWriter {
 public:
  static constexpr std::chrono::seconds kMinInterval{1};

  explicit EnrichProgressWriter(std::filesystem::path path, ProgressClocks clocks = {});

  // Writes a snapshot of `counters` for the pass `kind` at `done` of `total`, unless `force` is
  // false and the last write was less than kMinInterval ago.
  void write(std::int64_t started_unix, const EnrichReport& counters, std::string_view kind, std::uint64_t done,
             std::uint64_t total, bool force);

  // The wall-clock time in whole seconds since the Unix epoch by this writer's clock.
  std::int64_t now_unix() const;

 private:
  std::function<std::int64_t()> unix_seconds_;
  progress::ProgressWriter writer_;
};

// The snapshot in `library_root`'s progress file; nothing when it is absent, unreadable or not
// exactly one snapshot (an object of all fifteen members or an array of their values).
std::optional<EnrichProgressSnapshot> load_enrich_progress(const std::filesystem::path& library_root);

}  // namespace cadentia::enrich
