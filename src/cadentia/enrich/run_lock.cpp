/*
 * Ties an exclusive flock on a folder to one open descriptor owned by a RunLock object. Moving the
 * object hands the descriptor on and leaves -1 behind, so a single owner closes it.
 */
#include "cadentia/enrich/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace cadentia::enrich {

std::expected<RunLock, error::CadentiaError> RunLock::acquire(const std::filesystem::path& dir) {
  std::error_code created;
  std::filesystem::create_directories(dir, created);
  if (created) return std::unexpected(error::path_io_error("create folder", dir, created));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error::path_io_error("open", dir, {errno, std::system_category()}));
  int locked = 0;
  // A signal can interrupt flock, so EINTR tries again; LOCK_NB makes a held lock fail at once.
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return RunLock(fd);
  // Saved first, because close may overwrite errno.
  const int cause = errno;
  ::close(fd);
  if (cause == EWOULDBLOCK) {
    return std::unexpected(error::CadentiaError(error::Enrich{
        "another Last.fm enrichment of this library is running; try again when it has finished"}));
  }
  return std::unexpected(error::path_io_error("lock", dir, {cause, std::system_category()}));
}

RunLock::RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  // Without this check a self-move would close the descriptor and keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace cadentia::enrich
