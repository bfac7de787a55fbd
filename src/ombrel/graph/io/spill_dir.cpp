/*
 * Names and creates directories for spilled data under a temporary parent, and clears out those
 * left behind by processes that have ended. The owner's pid is part of each minted name, which is
 * how a later process's sweep can tell whose directory it sees. The first mint in a process runs
 * that sweep once; creation then relies on mkdir failing for a name that exists, so a returned
 * directory was made by this call.
 */
#include "ombrel/graph/io/spill_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/spill_registry.hpp"

namespace ombrel::graph::io {
namespace {

constexpr int kMaxAttempts = 4096;
constexpr std::int64_t kSweepAgeSeconds = 3600;
std::atomic<std::uint64_t> NEXT_SPILL_DIR{0};
std::once_flag SWEEP;

// Uses lstat so that a symbolic link fails the directory test instead of being judged by its
// target. Mode 0755 passes, 0775 and 0777 do not.
bool is_private_dir(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool all_of(std::string_view text, bool (*accept)(char)) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!accept(c)) return false;
  }
  return true;
}

// The owner pid of a spill directory name, when the name has the sweep's pattern.
std::optional<std::uint32_t> spill_owner(std::string_view name) {
  std::string_view rest;
  for (const std::string_view prefix : {kSpillPrefix, kPortablePrefix}) {
    if (name.starts_with(prefix)) rest = name.substr(prefix.size());
  }
  // A name with neither prefix leaves rest empty, so no underscore is found and it is passed over.
  const std::size_t cut = rest.find('_');
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view digits = rest.substr(0, cut);
  if (!all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (!all_of(rest.substr(cut + 1), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return std::nullopt;
  }
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Digits alone do not make a pid: 4294967296 overflows 32 bits and is turned down here.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

bool owner_gone(std::uint32_t pid) {
  // To kill, 0 and negative numbers mean process groups, and a value above 2147483647 would turn
  // negative in the cast.
  if (pid == 0 || pid > 2147483647u || pid == static_cast<std::uint32_t>(::getpid())) return false;
  // Signal 0 only tests for existence. ESRCH alone counts as gone; EPERM means the process exists
  // under another user.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A modification time in the future is never stale, so a clock set back does not cause a removal.
bool stale_own_dir(const struct stat& info, std::time_t now) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && info.st_mtime <= now &&
         now - info.st_mtime >= kSweepAgeSeconds;
}

// Opens the entry without following a link and checks that the opened directory is the one
// inspected, so a swap between the check and the open cannot redirect the removal.
void remove_if_still_stale(int parent, const char* name, const struct stat& seen) {
  const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  struct stat opened {};
  if (::fstat(dir, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
      opened.st_uid != ::geteuid()) {
    ::close(dir);
    return;
  }
  dir_graph::remove_open_tree_at(parent, name, dir);
}

}  // namespace

std::filesystem::path spill_parent() {
  if (const char* chosen = std::getenv("OMBREL_TMPDIR"); chosen != nullptr && *chosen != '\0') return chosen;
  if (const char* system = std::getenv("TMPDIR"); system != nullptr && *system != '\0') return system;
  return "/tmp";
}

void sweep_spill_dirs(const std::filesystem::path& parent) {
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  // On success the stream owns the descriptor and closedir closes it; on failure it must be closed
  // here.
  DIR* stream = ::fdopendir(dir);
  if (stream == nullptr) {
    ::close(dir);
    return;
  }
  const std::time_t now = std::time(nullptr);
  // Names are collected before anything is removed, since deleting entries during readdir could
  // disturb the listing.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) names.emplace_back(entry->d_name);
  for (const std::string& name : names) {
    const auto pid = spill_owner(name);
    if (!pid) continue;
    struct stat info {};
    if (::fstatat(::dirfd(stream), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Both tests must hold: an old directory stays while its pid is in use, even by an unrelated
    // process that was given the same number.
    if (!stale_own_dir(info, now) || !owner_gone(*pid)) continue;
    remove_if_still_stale(::dirfd(stream), name.c_str(), info);
  }
  ::closedir(stream);
}

std::filesystem::path mint_spill_dir(std::string_view prefix) {
  std::call_once(SWEEP, [] { sweep_spill_dirs(spill_parent()); });
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::uint64_t time = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
  // Pid 42, time 0x1a and counter 3 give "42_1a0000000000000003" after the prefix, the digits,
  // underscore and hex that spill_owner parses. The counter keeps names apart within a process
  // even when the clock repeats.
  return spill_parent() / fmt::format("{}{}_{:x}{:016x}", prefix, ::getpid(), time, NEXT_SPILL_DIR.fetch_add(1));
}

std::expected<std::filesystem::path, IoError> create_spill_dir(std::string_view prefix) {
  return create_exclusive_dir([prefix] { return mint_spill_dir(prefix); });
}

// next_name has to give a new name on each call, because a taken name is answered by asking again.
// An error other than EEXIST ends the search at once, as another name would not help.
std::expected<std::filesystem::path, IoError> create_exclusive_dir(
    const std::function<std::filesystem::path()>& next_name) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const auto path = next_name();
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return std::unexpected(io_context("creating the spill directory", path.string(), os_error(errno)));
  }
  return std::unexpected(os_error(EEXIST, "no free spill directory name"));
}

std::expected<void, IoError> ensure_private_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  // Missing ancestors are made first, also with mode 0700. A path without a parent, or one that is
  // its own parent such as the root, ends the recursion.
  if (errno == ENOENT && path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = ensure_private_dir(path.parent_path()); !parent) return parent;
    if (::mkdir(path.c_str(), 0700) == 0) return {};
  }
  // Reads the errno of whichever mkdir ran last; EEXIST after the retry means the directory
  // appeared meanwhile, and it is then checked like one that was there before.
  if (errno != EEXIST) return std::unexpected(os_error(errno));
  if (is_private_dir(path)) return {};
  return std::unexpected(
      os_error(EEXIST, fmt::format("refusing to use '{}': it is not a private directory of this user", path.string())));
}

}  // namespace ombrel::graph::io
