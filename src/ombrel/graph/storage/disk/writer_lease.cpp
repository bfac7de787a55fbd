/*
 * Gives a graph directory a single writer by locking its lock file, and creates or removes the
 * private directories that graphs work in. take_lease does everything under the lineage's mutex:
 * it hands back a live lease on the same directory, or else locks the file, writes the owner's pid
 * and sweeps dead workspaces before it publishes the new lease. The lineage keeps only a weak
 * reference, so callers must hold the returned pointer for as long as they write. The destructors
 * ignore removal failures.
 */
#include "ombrel/graph/storage/disk/writer_lease.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"
#include "ombrel/graph/storage/detail/io_failures.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_next_workspace_id{1};

using detail::os_failure;

// Truncating first keeps digits of a longer, older pid from surviving behind a shorter one.
// Truncation does not move the file offset, hence the seek.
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

// " (held by pid N)" from the owner record at the start of the lock file, else nothing.
std::string holder_note(int fd) {
  char record[64] = {};
  const ssize_t got = ::pread(fd, record, sizeof record - 1, 0);
  if (got <= 0) return "";
  const std::string_view text(record, static_cast<std::size_t>(got));
  if (!text.starts_with("pid=")) return "";
  // For "pid=4312\n" the first non-digit is at 8, so 8 - 4 = 4 characters are taken. With no such
  // character the count is huge and substr stops at the end.
  const std::string_view digits = text.substr(4, text.find_first_not_of("0123456789", 4) - 4);
  return digits.empty() ? "" : fmt::format(" (held by pid {})", digits);
}

}  // namespace

std::uint64_t next_workspace_id() { return g_next_workspace_id.fetch_add(1); }

MutationWorkspace::~MutationWorkspace() { (void)remove_tree(dir); }

IndependentGraphRoot::~IndependentGraphRoot() { (void)remove_tree(path); }

std::expected<std::shared_ptr<GraphDirectoryLock>, IoError> take_lease(WriterLineage& lineage, const fs::path& dir) {
  const std::lock_guard lock(lineage.mutex);
  if (lineage.ended) {
    return std::unexpected(IoError{std::make_error_code(std::errc::permission_denied), "disk writer ownership has ended", std::nullopt});
  }
  if (auto held = lineage.lease.lock(); held != nullptr && held->active && same_dir(held->path, dir)) return held;
  lineage.lease.reset();
  if (auto ok = create_dirs(dir); !ok) return std::unexpected(std::move(ok.error()));
  const fs::path lock_path = dir / kLockFile;
  // Opened without truncation, because the file may hold the pid of a current owner, which
  // holder_note reads if the lock is refused.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return os_failure(errno);
  mapped::FileHandle file(fd);
  // The lock belongs to the open file and not to the process, so a second open within this process
  // is refused too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const IoError cause = io::os_error(errno);
    return std::unexpected(
        IoError{std::make_error_code(std::errc::operation_would_block),
                fmt::format("disk graph {} already has an active writer: {}{}", dir.string(), cause.message(),
                            holder_note(fd)),
                std::nullopt});
  }
  if (auto ok = write_owner(file); !ok) return std::unexpected(std::move(ok.error()));
  sweep_dead_workspaces(dir);  // with the lease held, no live writer is filling one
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
  if (ec) return std::unexpected(fs_error(ec));
  const fs::path root = temp / fmt::format("ombrel_copy_{}_{:x}", ::getpid(), next_workspace_id());
  // mkdir fails if the name already exists, so a leftover directory is never taken over.
  if (::mkdir(root.c_str(), 0700) != 0) return os_failure(errno);
  return root;
}

}  // namespace ombrel::graph::storage::disk
