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

}  // namespace ombrel_mcp::csv_http
