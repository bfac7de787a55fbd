#include "ombrel_mcp/boot/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace ombrel_mcp::boot {
namespace {

constexpr std::array kSignals{SIGINT, SIGTERM};

// The write end of the running watcher's pipe; -1 while none runs. A handler may only write.
std::atomic<int> g_signal_pipe{-1};

void on_stop_signal(int number) {
  const int saved = errno;
  const int fd = g_signal_pipe.load();
  const auto byte = static_cast<unsigned char>(number);
  if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
    // A full pipe already holds a stop the watcher will see.
  }
  errno = saved;
}

}  // namespace

struct StopSignals::Impl {
  std::array<int, 2> pipe{-1, -1};
  std::array<struct sigaction, kSignals.size()> previous{};
  std::thread watcher;
};

std::expected<std::unique_ptr<StopSignals>, std::string> StopSignals::install(std::function<void(int)> on_signal) {
  auto impl = std::make_unique<Impl>();
  if (::pipe2(impl->pipe.data(), O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  try {
    impl->watcher = std::thread([fd = impl->pipe[0], on_signal = std::move(on_signal)] {
      unsigned char number = 0;
      for (ssize_t got; (got = ::read(fd, &number, 1)) != 0;) {
        if (got == 1) on_signal(number);
        if (got < 0 && errno != EINTR) return;
      }
    });
  } catch (const std::system_error& e) {
    ::close(impl->pipe[0]);
    ::close(impl->pipe[1]);
    return std::unexpected(std::string(e.what()));
  }
  g_signal_pipe.store(impl->pipe[1]);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &impl->previous[i]);
  return std::make_unique<StopSignals>(std::move(impl));
}

StopSignals::StopSignals(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The handlers go first, so no signal writes to the pipe once it is closed.
StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &impl_->previous[i], nullptr);
  g_signal_pipe.store(-1);
  ::close(impl_->pipe[1]);
  impl_->watcher.join();
  ::close(impl_->pipe[0]);
}

}  // namespace ombrel_mcp::boot
