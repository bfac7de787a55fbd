/*
 * Replaces one progress file with new text, at most once per interval unless the caller forces it.
 * A write first has to win a time check made under the mutex. Its text is built and the file
 * replaced after the lock is released, so a slow disk does not hold up callers that are about to
 * be throttled.
 */
#include "cadentia/progress/progress_writer.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "cadentia/scan/progress_snapshot.hpp"
#include "common/fs/pending_file.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::progress {

std::expected<void, error::Io> atomic_write_best_effort(const std::filesystem::path& path, std::string_view bytes) {
  if (path.empty() || path == path.root_path())
    return std::unexpected(error::Io{std::make_error_code(std::errc::invalid_argument), "no parent dir"});
  const std::filesystem::path dir = path.parent_path();
  std::error_code ec;
  // A bare name such as "scan.json" has an empty parent path, so there is no directory to create.
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(error::Io{ec, {}});
  const std::filesystem::path name = path.filename();
  // A path ending in a slash, such as "out/", has an empty file name and stops here, after its
  // directory was made.
  if (name.empty() || name == "." || name == ".." || !common::text::is_valid_utf8(name.native()))
    return std::unexpected(error::Io{std::make_error_code(std::errc::invalid_argument), "bad file name"});
  const std::string base = fmt::format(".{}.tmp.{}", name.native(), ::getpid());
  // In process 412, "scan.json" gives ".scan.json.tmp.412" first, then ".scan.json.tmp.412.1".
  const auto names = [&base](unsigned attempt) { return attempt == 0 ? base : fmt::format("{}.{}", base, attempt); };
  auto replaced = common::fs::replace_file(path, bytes, names, common::fs::Durability::kBestEffort);
  if (!replaced) return std::unexpected(error::Io{replaced.error().code, {}});
  return {};
}

ProgressWriter::ProgressWriter(std::filesystem::path target, std::chrono::steady_clock::duration min_interval,
                               Clock now)
    : target_(std::move(target)), min_interval_(min_interval), now_(std::move(now)) {}

bool ProgressWriter::claim_write(bool force) {
  const std::lock_guard lock(mutex_);
  // With an interval of 500 ms and a last write at 10.0 s, a call at 10.3 s is dropped and one at
  // 10.5 s passes. The first call passes too, and a forced one restarts the interval.
  const auto now = now_();
  // A clock reading earlier than the last write counts as no time passed.
  if (!force && last_write_ && (now < *last_write_ || now - *last_write_ < min_interval_)) return false;
  last_write_ = now;  // recorded before writing, so a failed write still counts for the throttle
  return true;
}

void ProgressWriter::write_text(const std::function<std::string()>& make_text, bool force) {
  if (!claim_write(force)) return;
  (void)atomic_write_best_effort(target_, make_text());
}

void ProgressWriter::write(const scan::ScanProgressSnapshot& snapshot, bool force) {
  write_text([&snapshot] { return scan::snapshot_text(snapshot); }, force);
}

}  // namespace cadentia::progress
