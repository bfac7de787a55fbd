#pragma once
#include <filesystem>
#include <mutex>
#include <vector>

namespace ombrel::graph::dir_graph {

// Every spill directory made by a graph or its copies. Shared by the copies; the last one to
// let go removes the directories (see ~SpillRegistry). Thread-safe.
class SpillRegistry {
 public:
  SpillRegistry() = default;
  SpillRegistry(const SpillRegistry&) = delete;
  SpillRegistry& operator=(const SpillRegistry&) = delete;
  // Removes every registered directory with its contents, in registration order; a directory
  // that is gone or cannot be removed is skipped.
  ~SpillRegistry();

  void add(std::filesystem::path dir);
  std::vector<std::filesystem::path> dirs() const;

 private:
  // guarded by mutex_
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> dirs_;
};

// Removes `path` and, when it is a real directory, everything under it, without following any
// symbolic link: a link is unlinked, never descended, and no path is resolved again below the
// root, so a link planted inside cannot redirect the removal. Failures are skipped silently.
void remove_tree_nofollow(const std::filesystem::path& path);
// The same for the entry `name` of the directory open as `parent`.
void remove_tree_at(int parent, const char* name);
// Empties the directory `name` of `parent`, already open as `dir` (taken over and closed
// here), then removes it.
void remove_open_tree_at(int parent, const char* name, int dir);

}  // namespace ombrel::graph::dir_graph
