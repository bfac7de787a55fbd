#include "cadentia/cli/interrupts.hpp"

#include <signal.h>
#include <unistd.h>

namespace cadentia::cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// Lock-free, so the handler may touch it.
std::atomic<bool> INTERRUPTED{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct sigaction PREVIOUS[sizeof kSignals / sizeof kSignals[0]];

void on_signal(int signal) {
  if (INTERRUPTED.exchange(true)) ::_exit(128 + signal);
}

}  // namespace

InterruptGuard::InterruptGuard() {
  INTERRUPTED.store(false);
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &PREVIOUS[i]);
}

InterruptGuard::~InterruptGuard() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &PREVIOUS[i], nullptr);
}

std::shared_ptr<const std::atomic<bool>> interrupt_flag() {
  // Not owned: the flag lives as long as the process.
  return std::shared_ptr<const std::atomic<bool>>(std::shared_ptr<void>(), &INTERRUPTED);
}

bool interrupted() { return INTERRUPTED.load(); }

}  // namespace cadentia::cli
