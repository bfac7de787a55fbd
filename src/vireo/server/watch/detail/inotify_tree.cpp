/*
 * Watches a directory tree through one inotify descriptor, which covers single directories only,
 * so each directory gets its own watch and a map leads from watch descriptor back to path. Reading
 * drains the queue, turns events into paths through that map, and extends the tree when a
 * directory appears. Failures met while reading are gathered beside the changes instead of ending
 * the read.
 */
#include "vireo/server/watch/detail/inotify_tree.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "common/text/display_path.hpp"

namespace vireo::server::watch::detail {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kEvents =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
constexpr std::size_t kReadBytes = 64 * 1024;

std::string platform_error(int code) { return std::strerror(code); }

}  // namespace

std::expected<InotifyTree, std::string> InotifyTree::open(DirFilter skip_dir) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return std::unexpected(platform_error(errno));
  return InotifyTree(fd, std::move(skip_dir));
}

// Leaves -1 behind, so the moved-from object's destructor does not close the descriptor now owned
// here.
InotifyTree::InotifyTree(InotifyTree&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), skip_dir_(std::move(other.skip_dir_)), dirs_(std::move(other.dirs_)) {}

InotifyTree::~InotifyTree() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, WatchFailed> InotifyTree::add_one(const fs::path& dir) {
  const int wd = ::inotify_add_watch(fd_, dir.c_str(), kEvents | IN_ONLYDIR);
  if (wd < 0) return std::unexpected(WatchFailed{dir, platform_error(errno)});
  // inotify returns the same descriptor for a directory it already watches, so adding one again
  // after a rename inside the tree replaces its old path here.
  dirs_[wd] = dir;
  return {};
}

std::expected<void, WatchFailed> InotifyTree::add_tree(const fs::path& dir, std::vector<fs::path>* found) {
  // The watch comes before the listing: an entry created in between is then listed, reported as an
  // event, or both, but not lost.
  if (auto added = add_one(dir); !added) return added;
  std::error_code ec;
  fs::recursive_directory_iterator walk(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    const auto& entry = *walk;
    // is_directory follows links, so the second test keeps a link to a directory from being
    // watched.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      if (skip_dir_(entry.path())) {
        walk.disable_recursion_pending();
        continue;
      }
      if (auto added = add_one(entry.path()); !added) return added;
    }
    if (found != nullptr) found->push_back(entry.path());
  }
  return {};
}

void InotifyTree::take_event(int wd, std::uint32_t mask, const char* name, Reading& reading) {
  // Must come before the look-up: an overflow event carries descriptor -1, which belongs to no
  // directory.
  if ((mask & IN_Q_OVERFLOW) != 0) {
    reading.failures.emplace_back("file-system event queue overflowed; changes may have been missed");
    return;
  }
  // The kernel has dropped this watch, for instance because the directory was deleted, so its
  // entry goes too.
  if ((mask & IN_IGNORED) != 0) {
    dirs_.erase(wd);
    return;
  }
  const auto dir = dirs_.find(wd);
  if (dir == dirs_.end()) return;
  // An event without a name concerns the watched directory itself.
  const fs::path path = *name != '\0' ? dir->second / name : dir->second;
  reading.changed.push_back(path);
  const bool arrived = (mask & IN_ISDIR) != 0 && (mask & (IN_CREATE | IN_MOVED_TO)) != 0;
  if (!arrived || skip_dir_(path)) return;
  // Files may have been created in the new directory before its watch existed, so what the listing
  // finds is reported as changed; a path can thus appear twice.
  if (auto added = add_tree(path, &reading.changed); !added) {
    reading.failures.push_back(
        fmt::format("failed to watch {}: {}", common::text::display_path(added.error().dir), added.error().text));
  }
}

Reading InotifyTree::read_pending() {
  Reading reading;
  alignas(inotify_event) char buffer[kReadBytes];
  while (true) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // EAGAIN only means that the non-blocking queue is drained, the normal way out.
    if (got < 0 && errno != EAGAIN) reading.failures.push_back(platform_error(errno));
    if (got <= 0) return reading;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      take_event(event->wd, event->mask, event->len > 0 ? event->name : "", reading);
      // Records vary in size: len counts the name with its padding and is 0 without one.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace vireo::server::watch::detail
