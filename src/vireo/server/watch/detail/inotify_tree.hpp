#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vireo::server::watch::detail {

// What one read of the kernel's notifications gave.
struct Reading {
  std::vector<std::filesystem::path> changed;  // in the kernel's order, repeats included
  std::vector<std::string> failures;           // an overflowed queue, a failed read or watch
};

// A directory that could not be watched, and the platform's error text.
struct WatchFailed {
  std::filesystem::path dir;
  std::string text;
};

// An inotify descriptor with a watch on every directory of a tree but those `skip_dir` rejects.
// Move-only; not thread-safe.
class InotifyTree {
 public:
  using DirFilter = std::function<bool(const std::filesystem::path&)>;
  // A descriptor opened close-on-exec and non-blocking, or the platform's error text.
  [[nodiscard]] static std::expected<InotifyTree, std::string> open(DirFilter skip_dir);
  InotifyTree(InotifyTree&& other) noexcept;
  InotifyTree& operator=(InotifyTree&&) = delete;
  ~InotifyTree();

  int fd() const { return fd_; }
  // Watches `dir` and the directories below it; every entry found below it is appended to
  // `found` (may be null). Fails at the first directory the kernel refuses to watch.
  [[nodiscard]] std::expected<void, WatchFailed> add_tree(const std::filesystem::path& dir,
                                                          std::vector<std::filesystem::path>* found);
  // Reads every notification pending now. A directory created or moved in gets its watches,
  // and what it already holds counts as changed.
  Reading read_pending();

 private:
  InotifyTree(int fd, DirFilter skip_dir) : fd_(fd), skip_dir_(std::move(skip_dir)) {}
  [[nodiscard]] std::expected<void, WatchFailed> add_one(const std::filesystem::path& dir);
  void take_event(int wd, std::uint32_t mask, const char* name, Reading& reading);

  int fd_;
  DirFilter skip_dir_;
  std::unordered_map<int, std::filesystem::path> dirs_;  // watch descriptor -> its directory
};

}  // namespace vireo::server::watch::detail
