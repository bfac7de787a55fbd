/*
 * Expires result files in two independent ways. Files this process wrote are tracked in a
 * mutex-guarded list timed by the steady clock, while leftovers are found by scanning the
 * directory for matching names and old modification times. Removal errors are ignored in both.
 */
#include "ombrel_mcp/csv_http/result_files.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace ombrel_mcp::csv_http {

void ResultFiles::add(std::filesystem::path path) {
  const std::lock_guard lock(mutex_);
  // The time is taken under the lock, so entries stay in time order, which remove_written_before
  // relies on.
  written_.emplace_back(std::move(path), Clock::now());
}

// A file already gone (removed by hand, or its directory replaced) is simply forgotten.
void ResultFiles::remove_written_before(Clock::time_point cutoff) {
  const std::lock_guard lock(mutex_);
  // Stops at the first entry not older than the cutoff: with times 10, 20, 30 and cutoff 20, only
  // the first goes.
  const auto end = std::find_if(written_.begin(), written_.end(), [cutoff](const auto& file) { return file.second >= cutoff; });
  for (auto file = written_.begin(); file != end; ++file) {
    std::error_code ignored;
    std::filesystem::remove(file->first, ignored);
  }
  written_.erase(written_.begin(), end);
}

namespace {

bool is_hex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// Whether `name` is one a FORMAT CSV result is written under.
bool is_result_name(std::string_view name) {
  constexpr std::string_view kPrefix = "ombrel-";
  constexpr std::string_view kSuffix = ".csv";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  const std::size_t dash = name.find('-');
  // For "ombrel-1f-a0.csv" the halves are "1f" and "a0"; an empty half, a second dash or an
  // upper-case digit fails.
  return dash != std::string_view::npos && is_hex(name.substr(0, dash)) && is_hex(name.substr(dash + 1));
}

}  // namespace

void remove_left_behind(const std::filesystem::path& dir, std::chrono::milliseconds lifetime) {
  namespace fs = std::filesystem;
  const auto cutoff = fs::file_time_type::clock::now() - lifetime;
  std::error_code error;
  for (fs::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code ignored;
    // is_regular_file follows links, so links need their own test.
    if (!is_result_name(entry->path().filename().native()) || !entry->is_regular_file(ignored) ||
        entry->is_symlink(ignored)) {
      continue;
    }
    const auto written = fs::last_write_time(entry->path(), ignored);
    // A failed time lookup returns the minimum time, which would pass as old, so the error is
    // checked first.
    if (!ignored && written < cutoff) fs::remove(entry->path(), ignored);
  }
}

}  // namespace ombrel_mcp::csv_http
