/*
 * Clears a folder of temporary files whose writers have died. Each name is parsed for its stem and
 * pid, the caller judges the stem, and only then are the process and the entry looked up, so names
 * that do not match cost no further system calls.
 */
#include "common/fs/dead_writer_temps.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace common::fs {
namespace {

constexpr std::string_view kTempMark = ".tmp.";

template <class T>
std::optional<T> parse_count(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is dropped here; a second sign, trailing
  // characters or an overflow still fail the parse.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct TempName {
  // Points into the parsed name, so it must not outlive that buffer.
  std::string_view stem;
  std::uint32_t pid = 0;
};

// "<stem>.tmp.<pid>.<n>" with a non-zero pid; nothing for any other name.
std::optional<TempName> parse_temp_name(std::string_view name) {
  // The last mark counts, so a stem may contain one: "a.tmp.b.tmp.12.0" gives stem "a.tmp.b" and
  // pid 12.
  const std::size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos) return std::nullopt;
  const std::string_view rest = name.substr(mark + kTempMark.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto pid = parse_count<std::uint32_t>(rest.substr(0, dot));
  const auto counter = parse_count<std::uint64_t>(rest.substr(dot + 1));
  if (!pid || !counter || *pid == 0) return std::nullopt;
  return TempName{name.substr(0, mark), *pid};
}

}  // namespace

bool left_by_dead_writer(long pid, int dir, const char* name) {
  constexpr std::time_t kQuietSeconds = 60;
  if (pid <= 0 || pid == ::getpid()) return false;
  // Signal 0 only probes. ESRCH alone shows that no such process exists; EPERM means it runs under
  // another user, so the file is kept.
  if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
  struct stat info {};
  if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return info.st_uid == ::geteuid() && info.st_mtime < std::time(nullptr) - kQuietSeconds;
}

void sweep_dead_writer_temps(const std::filesystem::path& dir,
                             const std::function<bool(std::string_view stem)>& ours) {
  DIR* stream = ::opendir(dir.empty() ? "." : dir.c_str());
  if (stream == nullptr) return;
  // Names are collected first because POSIX leaves open how readdir treats entries removed during
  // the listing.
  std::vector<std::string> dead;
  while (const dirent* entry = ::readdir(stream)) {
    const auto temp = parse_temp_name(entry->d_name);
    if (temp && ours(temp->stem) && left_by_dead_writer(temp->pid, ::dirfd(stream), entry->d_name)) {
      dead.emplace_back(entry->d_name);
    }
  }
  // Unlinking relative to the open folder stays in the folder that was listed, even if its path
  // was renamed meanwhile.
  for (const std::string& name : dead) ::unlinkat(::dirfd(stream), name.c_str(), 0);
  ::closedir(stream);
}

}  // namespace common::fs
