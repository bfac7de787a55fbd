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
// Whether a signal arrived since the current guard was made, before the command passed its
// point of no return.
bool interrupted();
// Decides, once, whether the command passes its point of no return (publishing what it made):
// false when a signal came first, and the command stops as cancelled; true otherwise, and a
// signal after that no longer cancels the command: its own outcome is reported.
bool pass_point_of_no_return();

}  // namespace cadentia::cli
