#include "ombrel/graph/io/spill_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

namespace ombrel::graph::io {
namespace {

constexpr int kMaxAttempts = 4096;
std::atomic<std::uint64_t> next_spill_dir{0};

std::filesystem::path temp_parent() {
  if (const char* chosen = std::getenv("OMBREL_TMPDIR"); chosen != nullptr && *chosen != '\0') return chosen;
  std::error_code ignored;
  auto system = std::filesystem::temp_directory_path(ignored);
  return system.empty() ? std::filesystem::path("/tmp") : system;
}

bool is_private_dir(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::expected<std::filesystem::path, IoError> create_spill_dir(std::string_view prefix) {
  const std::filesystem::path parent = temp_parent();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const auto path = parent / fmt::format("{}{}_{}_{}", prefix, ::getpid(), nanos, next_spill_dir.fetch_add(1));
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return std::unexpected(io_context("creating the spill directory", path.string(), os_error(errno)));
  }
  return std::unexpected(os_error(EEXIST, "no free spill directory name"));
}

std::expected<void, IoError> ensure_private_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  if (errno == ENOENT && path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = ensure_private_dir(path.parent_path()); !parent) return parent;
    if (::mkdir(path.c_str(), 0700) == 0) return {};
  }
  if (errno != EEXIST) return std::unexpected(os_error(errno));
  if (is_private_dir(path)) return {};
  return std::unexpected(
      os_error(EEXIST, fmt::format("refusing to use '{}': it is not a private directory of this user", path.string())));
}

}  // namespace ombrel::graph::io
