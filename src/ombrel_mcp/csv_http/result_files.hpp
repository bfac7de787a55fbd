#pragma once
// The FORMAT CSV files this process wrote for the side server to serve: each is removed once its
// fetch URL has had its lifetime, and every one when the side server ends.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

namespace ombrel_mcp::csv_http {

// Shared by the tools that write the files and the server that expires them.
class ResultFiles {
 public:
  using Clock = std::chrono::steady_clock;

  ResultFiles() = default;
  ResultFiles(const ResultFiles&) = delete;
  ResultFiles& operator=(const ResultFiles&) = delete;

  // `path` was written now.
  void add(std::filesystem::path path);
  // Removes the files written before `cutoff`.
  void remove_written_before(Clock::time_point cutoff);
  // Removes every file.
  void remove_all() { remove_written_before(Clock::time_point::max()); }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::filesystem::path, Clock::time_point>> written_;  // oldest first
};

// Removes the FORMAT CSV files lying directly in `dir` (regular files named
// "ombrel-{hex}-{hex}.csv"; links and other names left alone) last written more than `lifetime`
// ago: those a server killed before its end left behind, which no live server would serve past
// their lifetime either. Younger ones may be a live server's and stay, until they age. A file
// that cannot be removed, or a directory that cannot be read, is left for the next time.
void remove_left_behind(const std::filesystem::path& dir, std::chrono::milliseconds lifetime);

}  // namespace ombrel_mcp::csv_http
