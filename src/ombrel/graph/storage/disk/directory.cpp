/*
 * Deletes directory trees and offers small path and paging helpers to the disk graph storage.
 * Removal is a mutual recursion: remove_entry handles one name and hands a directory to
 * remove_children, which calls remove_entry for its contents. Both work relative to an open
 * directory descriptor instead of rebuilding paths, and each nested level keeps one descriptor
 * open. The workspace sweep picks folders by name and writer state, then deletes them through
 * remove_tree.
 */
#include "ombrel/graph/storage/disk/directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs/dead_writer_temps.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/detail/io_failures.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

using detail::os_failure;

std::expected<void, IoError> remove_entry(int parent_fd, const char* name);

// Removes every entry of the open directory `fd`, which is closed afterwards.
std::expected<void, IoError> remove_children(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved before close, which may overwrite errno; the descriptor still belongs to this function
    // because fdopendir takes it over only on success.
    const int code = errno;
    ::close(fd);
    return os_failure(code);
  }
  std::expected<void, IoError> result;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Following these two would recurse into the directory itself or climb to its parent.
    if (name == "." || name == "..") continue;
    result = remove_entry(::dirfd(dir), entry->d_name);
    if (!result) break;
  }
  ::closedir(dir);
  return result;
}

std::expected<void, IoError> remove_entry(int parent_fd, const char* name) {
  struct stat info {};
  if (::fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? std::expected<void, IoError>() : os_failure(errno);
  }
  if (S_ISDIR(info.st_mode)) {
    // O_NOFOLLOW makes the open fail if the name has become a symbolic link since the fstatat
    // above.
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    if (auto ok = remove_children(fd); !ok) return ok;
    // The directory must be empty by now; ENOENT means someone else removed it first, which is the
    // wanted end state.
    if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return os_failure(errno);
    return {};
  }
  if (::unlinkat(parent_fd, name, 0) != 0 && errno != ENOENT) return os_failure(errno);
  return {};
}

}  // namespace

IoError fs_error(std::error_code code) { return IoError{code, {}, std::nullopt}; }

std::expected<void, IoError> create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fs_error(ec));
  return {};
}

void advise_pages(std::span<const std::uint8_t> bytes, int advice) {
  if (bytes.empty()) return;
  const std::size_t page = mapped::page_size();
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  // madvise needs a page-aligned address. With 4096-byte pages, a start of 8200 becomes 8192 and
  // the length grows by 8. The mask relies on a power-of-two page size.
  const std::uintptr_t aligned = start & ~(page - 1);
  (void)::madvise(reinterpret_cast<void*>(aligned), bytes.size() + (start - aligned), advice);
}

bool same_dir(const fs::path& a, const fs::path& b) {
  auto normal = [](const fs::path& p) {
    fs::path out = p.lexically_normal();
    // Normalising "a/b/" keeps the trailing slash as an empty filename, so the parent "a/b" is
    // taken; "/" stays as it is.
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
    return out;
  };
  return normal(a) == normal(b);
}

std::expected<void, IoError> remove_tree(const fs::path& given) {
  const fs::path path = given.has_filename() ? given : given.parent_path();
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::expected<void, IoError>() : os_failure(errno);
  auto result = remove_entry(fd, path.filename().c_str());
  ::close(fd);
  return result;
}

void sweep_dead_workspaces(const fs::path& root) {
  constexpr std::string_view kPrefix = ".working-";
  DIR* stream = ::opendir(root.c_str());
  if (stream == nullptr) return;
  // Names are copied and removed only after the scan, so the directory does not change under
  // readdir.
  std::vector<std::string> dead;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kPrefix)) continue;
    const std::string_view rest = name.substr(kPrefix.size());
    long pid = 0;
    const auto [end, err] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // ".working-123-7" gives pid 123 with end at the second dash; ".working-123" is skipped before
    // *end could read past the digits.
    if (err != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-') continue;
    struct stat info {};
    const bool folder = ::fstatat(::dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    if (folder && common::fs::left_by_dead_writer(pid, ::dirfd(stream), entry->d_name)) dead.emplace_back(name);
  }
  ::closedir(stream);
  for (const std::string& name : dead) (void)remove_tree(root / name);
}

}  // namespace ombrel::graph::storage::disk
