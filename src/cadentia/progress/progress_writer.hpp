#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::scan {
struct ScanProgressSnapshot;
}

namespace cadentia::progress {

// Replaces `path` with `bytes`, creating its directory first, through
// ".<name>.tmp.<pid>" beside it (created exclusively; ".<n>" appended on a clash) and
// one rename. Not flushed to stable storage. Fails with the I/O error ("no parent dir"
// and "bad file name" for unusable paths).
[[nodiscard]] std::expected<void, error::Io> atomic_write_best_effort(const std::filesystem::path& path,
                                                                      std::string_view bytes);

// A throttled writer of one progress file: unforced writes closer together than the
// minimum interval are dropped. Every failure is swallowed. Thread-safe.
class ProgressWriter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `now` reads the monotonic clock (replaceable in tests).
  ProgressWriter(std::filesystem::path target, std::chrono::steady_clock::duration min_interval,
                 Clock now = &std::chrono::steady_clock::now);

  // Writes the snapshot as the file's new content unless throttled.
  void write(const scan::ScanProgressSnapshot& snapshot, bool force);
  // The same for any record: `make_text` is called only when the write goes ahead.
  void write_text(const std::function<std::string()>& make_text, bool force);

 private:
  bool claim_write(bool force);

  std::filesystem::path target_;
  std::chrono::steady_clock::duration min_interval_;
  Clock now_;
  // Guarded by mutex_:
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_write_;
};

}  // namespace cadentia::progress
