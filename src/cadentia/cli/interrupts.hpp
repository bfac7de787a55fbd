#pragma once
#include <atomic>
#include <memory>

namespace cadentia::cli {

// While alive, SIGINT and SIGTERM set the command's cancel flag instead of ending the process,
// so a scan or an enrichment stops at its next step and keeps what it saved; a second signal
// ends the process at once with status 128 + the signal's number. The handlers in place before
// are put back on destruction. One guard at a time.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// The flag the guard sets, for the scan's and the enrichment's options.
std::shared_ptr<const std::atomic<bool>> interrupt_flag();
// Whether a signal arrived since the current guard was made.
bool interrupted();

}  // namespace cadentia::cli
