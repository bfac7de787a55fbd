#include "vireo/protocol/fd_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>

namespace vireo::protocol {
namespace {

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Runs `write` with SIGPIPE blocked in this thread; a SIGPIPE raised meanwhile is taken before
// unblocking, so it never reaches the process.
std::expected<void, int> without_sigpipe(const std::function<std::expected<void, int>()>& write) {
  sigset_t pipe_only;
  sigset_t previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  const std::expected<void, int> written = write();
  if (!written && written.error() == EPIPE) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

// Waits until `fd` takes bytes again; ECANCELED once `wake_fd` is signalled.
std::expected<void, int> wait_for_room(int fd, int wake_fd) {
  pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(errno);
    if ((fds[1].revents & POLLIN) != 0) return std::unexpected(ECANCELED);
    return {};
  }
}

}  // namespace

std::expected<std::size_t, int> read_unless_woken(int input_fd, int wake_fd, std::span<char> into, int output_fd) {
  // No event is asked of the output: poll reports its errors and hang-up unasked, and a
  // negative descriptor is passed over.
  pollfd fds[3] = {{input_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {output_fd, 0, 0}};
  for (;;) {
    const int ready = ::poll(fds, 3, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(errno);
    if ((fds[1].revents & POLLIN) != 0) return 0;
    if ((fds[2].revents & (POLLERR | POLLHUP)) != 0) return 0;
    const ssize_t n = ::read(input_fd, into.data(), into.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(n);
  }
}

std::expected<void, int> write_all_without_sigpipe(int fd, std::string_view bytes) {
  return without_sigpipe([&] { return write_all(fd, bytes); });
}

WakeableOutput::WakeableOutput(int fd) : fd_(fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  if (S_ISSOCK(info.st_mode)) kind_ = Kind::kSocket;
  if (S_ISFIFO(info.st_mode)) {
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    if (capacity >= static_cast<int>(PIPE_BUF)) {
      kind_ = Kind::kPipe;
      pipe_capacity_ = static_cast<std::size_t>(capacity);
    }
  }
}

std::expected<void, int> WakeableOutput::write_all(std::string_view bytes, int wake_fd) const {
  if (kind_ == Kind::kBlocking) return write_all_without_sigpipe(fd_, bytes);
  return without_sigpipe([&] { return write_waking(bytes, wake_fd); });
}

// A pipe that polls writable has a free page; the pages its queued bytes fill, and one more
// for a page partly read, are taken, so a write of the rest does not block.
std::size_t WakeableOutput::pipe_room() const {
  int queued = 0;
  if (::ioctl(fd_, FIONREAD, &queued) != 0) return PIPE_BUF;
  const std::size_t pages = pipe_capacity_ / PIPE_BUF;
  const std::size_t taken = (static_cast<std::size_t>(queued) + PIPE_BUF - 1) / PIPE_BUF + 1;
  return taken < pages ? (pages - taken) * PIPE_BUF : PIPE_BUF;
}

std::expected<void, int> WakeableOutput::write_waking(std::string_view bytes, int wake_fd) const {
  while (!bytes.empty()) {
    if (auto room = wait_for_room(fd_, wake_fd); !room) return room;
    const ssize_t n = kind_ == Kind::kPipe
                          ? ::write(fd_, bytes.data(), std::min(bytes.size(), pipe_room()))
                          : ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::unexpected(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vireo::protocol
