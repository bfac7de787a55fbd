/*
 * Hands jobs from the sending thread to the workers through a mutex-guarded deque; closing lets
 * the receivers drain what is queued before they end.
 */
#include "cadentia/scan/detail/job_channel.hpp"

namespace cadentia::scan::detail {

bool JobChannel::send(AnalysisJob job) {
  {
    const std::lock_guard lock(mutex_);
    if (receivers_ == 0) return false;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void JobChannel::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::optional<AnalysisJob> JobChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
  // Empty here means closed, since the wait has ended; jobs queued before the close go out first.
  if (jobs_.empty()) return std::nullopt;
  AnalysisJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void JobChannel::leave() {
  const std::lock_guard lock(mutex_);
  if (receivers_ > 0) --receivers_;
}

}  // namespace cadentia::scan::detail
