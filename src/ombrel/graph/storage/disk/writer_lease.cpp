#include "ombrel/graph/storage/disk/writer_lease.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_next_workspace_id{1};

std::unexpected<IoError> os_failure(int code) { return std::unexpected(io::os_error(code)); }

std::expected<void, IoError> create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(IoError{ec, {}});
  return {};
}

std::expected<void, IoError> write_owner(const mapped::FileHandle& file) {
  int rc;
  do {
    rc = ::ftruncate(file.fd(), 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return os_failure(errno);
  if (::lseek(file.fd(), 0, SEEK_SET) < 0) return os_failure(errno);
  const std::string owner = fmt::format("pid={}\n", ::getpid());
  if (auto ok = mapped::write_all(file, {reinterpret_cast<const std::uint8_t*>(owner.data()), owner.size()}); !ok) {
    return ok;
  }
  do {
    rc = ::fsync(file.fd());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return os_failure(errno);
  return {};
}

std::expected<void, IoError> remove_entry(int parent_fd, const char* name);

// Removes every entry of the open directory `fd`, which is closed afterwards.
std::expected<void, IoError> remove_children(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int code = errno;
    ::close(fd);
    return os_failure(code);
  }
  std::expected<void, IoError> result;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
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
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    if (auto ok = remove_children(fd); !ok) return ok;
    if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return os_failure(errno);
    return {};
  }
  if (::unlinkat(parent_fd, name, 0) != 0 && errno != ENOENT) return os_failure(errno);
  return {};
}

}  // namespace

std::uint64_t next_workspace_id() { return g_next_workspace_id.fetch_add(1); }

MutationWorkspace::~MutationWorkspace() { (void)remove_tree(dir); }

IndependentGraphRoot::~IndependentGraphRoot() { (void)remove_tree(path); }

bool same_dir(const fs::path& a, const fs::path& b) {
  auto normal = [](const fs::path& p) {
    fs::path out = p.lexically_normal();
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
    return out;
  };
  return normal(a) == normal(b);
}

std::expected<std::shared_ptr<GraphDirectoryLock>, IoError> take_lease(WriterLineage& lineage, const fs::path& dir) {
  const std::lock_guard lock(lineage.mutex);
  if (lineage.ended) {
    return std::unexpected(IoError{std::make_error_code(std::errc::permission_denied), "disk writer ownership has ended"});
  }
  if (auto held = lineage.lease.lock(); held != nullptr && held->active && same_dir(held->path, dir)) return held;
  lineage.lease.reset();
  if (auto ok = create_dirs(dir); !ok) return std::unexpected(std::move(ok.error()));
  const fs::path lock_path = dir / kLockFile;
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return os_failure(errno);
  mapped::FileHandle file(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const IoError cause = io::os_error(errno);
    return std::unexpected(
        IoError{std::make_error_code(std::errc::operation_would_block),
                fmt::format("disk graph {} already has an active writer: {}", dir.string(), cause.message())});
  }
  if (auto ok = write_owner(file); !ok) return std::unexpected(std::move(ok.error()));
  auto lease = std::make_shared<GraphDirectoryLock>();
  lease->path = dir;
  lease->file = std::move(file);
  lease->active = true;
  lineage.lease = lease;
  return lease;
}

std::expected<fs::path, IoError> create_independent_root() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(IoError{ec, {}});
  const fs::path root = temp / fmt::format("ombrel_copy_{}_{:x}", ::getpid(), next_workspace_id());
  if (::mkdir(root.c_str(), 0700) != 0) return os_failure(errno);
  return root;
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

}  // namespace ombrel::graph::storage::disk
