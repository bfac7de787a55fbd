#pragma once
#include <expected>
#include <filesystem>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::enrich {

// An exclusive advisory lock (flock) on a library's Last.fm cache folder, held for the length
// of one enrichment run so that two runs never overwrite each other's cache files. Released
// when destroyed. Move-only.
class RunLock {
 public:
  // Creates `dir` when missing and locks it without waiting. Fails with Enrich when another
  // run holds the lock, or with Io.
  [[nodiscard]] static std::expected<RunLock, error::CadentiaError> acquire(const std::filesystem::path& dir);
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

 private:
  explicit RunLock(int fd) : fd_(fd) {}
  int fd_ = -1;  // -1 once released or moved from
};

}  // namespace cadentia::enrich
