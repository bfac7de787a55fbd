/*
 * Deletes directory trees relative to open directory descriptors, so that each step below the root
 * names a single entry of a directory already held open. The registry collects paths under its
 * mutex, and its destructor hands each one to remove_tree_nofollow, which leads through
 * remove_tree_at to the recursive remove_contents.
 */
#include "ombrel/graph/dir_graph/spill_registry.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace ombrel::graph::dir_graph {

namespace {

// Looks at the entry itself, so a symbolic link to a directory counts as no directory and the
// callers unlink it.
bool is_directory_at(int parent, const char* name) {
  struct stat info {};
  return fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// Empties the directory open as `dir` (taken over and closed here).
void remove_contents(int dir) {
  DIR* stream = fdopendir(dir);
  if (stream == nullptr) {
    close(dir);
    return;
  }
  // The names are read in full first, since removing entries while readdir is under way leaves
  // open which ones it still returns.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    if (is_directory_at(dirfd(stream), name.c_str())) {
      const int child = openat(dirfd(stream), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) remove_contents(child);
      unlinkat(dirfd(stream), name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dirfd(stream), name.c_str(), 0);
    }
  }
  // Also closes dir, which the stream owns since fdopendir.
  closedir(stream);
}

}  // namespace

void remove_tree_at(int parent, const char* name) {
  if (!is_directory_at(parent, name)) {
    unlinkat(parent, name, 0);
    return;
  }
  const int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  remove_contents(dir);
  unlinkat(parent, name, AT_REMOVEDIR);
}

void remove_open_tree_at(int parent, const char* name, int dir) {
  remove_contents(dir);
  unlinkat(parent, name, AT_REMOVEDIR);
}

void remove_tree_nofollow(const std::filesystem::path& path) { remove_tree_at(AT_FDCWD, path.c_str()); }

SpillRegistry::~SpillRegistry() {
  std::lock_guard lock(mutex_);
  for (const std::filesystem::path& dir : dirs_) remove_tree_nofollow(dir);
}

void SpillRegistry::add(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  dirs_.push_back(std::move(dir));
}

std::vector<std::filesystem::path> SpillRegistry::dirs() const {
  std::lock_guard lock(mutex_);
  return dirs_;
}

}  // namespace ombrel::graph::dir_graph
