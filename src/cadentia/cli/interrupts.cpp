#include "cadentia/cli/interrupts.hpp"

#include <signal.h>
#include <unistd.h>

namespace cadentia::cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// Lock-free, so the handler may touch them. INTERRUPTED is the cancel flag the scan and the
// enrichment poll; STATE orders a signal against the point of no return.
std::atomic<bool> INTERRUPTED{false};
std::atomic<unsigned> STATE{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);
constexpr unsigned kSignalled = 1;
constexpr unsigned kCommitted = 2;

struct sigaction PREVIOUS[sizeof kSignals / sizeof kSignals[0]];

void on_signal(int signal) {
  const unsigned before = STATE.fetch_or(kSignalled);
  if (before & kSignalled) ::_exit(128 + signal);
  if (!(before & kCommitted)) INTERRUPTED.store(true);
}

}  // namespace

InterruptGuard::InterruptGuard() {
  INTERRUPTED.store(false);
  STATE.store(0);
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

bool interrupted() { return STATE.load() == kSignalled; }

bool pass_point_of_no_return() {
  unsigned expected = 0;
  return STATE.compare_exchange_strong(expected, kCommitted) || expected == kCommitted;
}

}  // namespace cadentia::cli
