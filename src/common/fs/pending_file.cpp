/*
 * Writes new content under a temporary name and moves it into place in one step. A PendingFile is
 * created, written, optionally synced and then committed; fd_ and committed_ record what is left
 * to clean up, the descriptor to close and the name to unlink. Because the destructor does that
 * cleanup, error paths can simply return. Committing closes the descriptor even if the move then
 * fails, so writing, permissions and sync must come first. replace_file runs the sequence and
 * reports the step that failed.
 */
#include "common/fs/pending_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "common/fs/read_file.hpp"

namespace common::fs {
namespace {

constexpr unsigned kMaxAttempts = 1000;

// Reads errno, so it must be called before another library call can overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

// A bare name such as "a.txt" has an empty parent, which open() rejects, so "." stands for the
// current folder.
std::filesystem::path parent_or_dot(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems refuse fsync on directories; the rename has happened either way.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<PendingFile, std::error_code> PendingFile::create(const std::filesystem::path& dir,
                                                                const TempNameFn& names) {
  for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::filesystem::path path = dir / names(attempt);
    // O_EXCL makes the check and the creation one step and fails with EEXIST for an existing
    // entry, links included. The umask narrows mode 0666.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return PendingFile(fd, std::move(path));
    // Only a taken name is worth another attempt; a missing folder or a lack of permission would
    // fail the same way under the next name.
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), committed_(other.committed_) {
  other.committed_ = true;  // the moved-from object owns nothing to remove
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is released first: if it was not committed, it is deleted here.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    committed_ = std::exchange(other.committed_, true);
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

// Leaves fd_ at -1 and committed_ true, so a second call does nothing.
void PendingFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
  committed_ = true;
}

std::expected<void, std::error_code> PendingFile::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    // A write may accept only part of the bytes; the span shrinks by that part and the rest goes
    // out in the next round.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads the source at explicit offsets, so its own file position does not move, while this file's
// position advances with each write.
std::expected<std::uint64_t, std::error_code> PendingFile::write_from(const RegularFile& source) {
  std::uint64_t copied = 0;
  for (;;) {
    auto in = static_cast<off_t>(copied);
    // Asks for up to 1 GiB at a time; a shorter result just leads to another round, and 0 marks
    // the end of the source.
    const ssize_t n = ::copy_file_range(source.native_handle(), &in, fd_, nullptr, std::size_t{1} << 30, 0);
    if (n == 0) return copied;
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // Some file system pairs cannot copy inside the kernel; nothing was written yet then.
    const bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    // The buffered copy may take over only while nothing has been copied; an error after that is
    // returned, leaving a partial file that the destructor removes unless it is committed.
    if (!unsupported || copied != 0) return std::unexpected(last_error());
    break;
  }
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (;;) {
    auto n = source.read_at(copied, buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return copied;
    if (auto written = write_all(std::span(buffer.data(), *n)); !written) return std::unexpected(written.error());
    copied += *n;
  }
}

std::expected<void, std::error_code> PendingFile::set_permissions(mode_t mode) {
  if (::fchmod(fd_, mode) != 0) return std::unexpected(last_error());
  return {};
}

// Needs the open descriptor, so it must run before a commit.
std::expected<void, std::error_code> PendingFile::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> PendingFile::close_for_commit() {
  // Already closed by an earlier commit that failed to move the file, so a retry under another
  // name passes straight through.
  if (fd_ < 0) return {};
  // fd_ is cleared before the result is known: Linux releases the descriptor even when close()
  // reports an error, and a second close could hit a reused number.
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(last_error());
  return {};
}

void PendingFile::committed(const std::filesystem::path& target, Durability durability) {
  // The temporary name is gone by now; without this flag the destructor would unlink whatever has
  // taken that name since.
  committed_ = true;
  if (durability == Durability::kDurable) sync_directory(parent_or_dot(target));
}

std::expected<void, std::error_code> PendingFile::commit(const std::filesystem::path& target,
                                                         Durability durability) {
  if (auto closed = close_for_commit(); !closed) return closed;
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  committed(target, durability);
  return {};
}

std::expected<void, std::error_code> PendingFile::commit_new(const std::filesystem::path& target,
                                                             Durability durability) {
  if (auto closed = close_for_commit(); !closed) return closed;
  // The kernel tests for an existing target and renames in one step, so no other process can slip
  // an entry in between.
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    committed(target, durability);
    return {};
  }
  // EEXIST leaves here too, with committed_ still false and the temporary file in place.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
  // The file system cannot rename without replacing: a hard link is made only where no entry
  // is, and then the temporary name goes.
  if (::link(path_.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  ::unlink(path_.c_str());
  committed(target, durability);
  return {};
}

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes, const TempNameFn& names,
                                               Durability durability) {
  auto file = PendingFile::create(parent_or_dot(target), names);
  if (!file) return std::unexpected(ReplaceError{ReplaceError::Step::kCreate, file.error(), {}});
  auto written = file->write_all(bytes);
  // fsync before rename, or a crash can leave the new name on an empty file.
  if (written && durability == Durability::kDurable) written = file->sync();
  // The path is copied into the error before the destructor removes the file, so the caller
  // receives a name that no longer exists.
  if (!written) return std::unexpected(ReplaceError{ReplaceError::Step::kWrite, written.error(), file->path()});
  if (auto renamed = file->commit(target, durability); !renamed)
    return std::unexpected(ReplaceError{ReplaceError::Step::kRename, renamed.error(), file->path()});
  return {};
}

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                               const TempNameFn& names, Durability durability) {
  return replace_file(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), names,
                      durability);
}

}  // namespace common::fs
