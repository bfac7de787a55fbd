#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "cadentia/scan/analyzer.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/file_identity.hpp"

namespace cadentia::scan::detail {

// One analysis job: texts only, never file data.
struct AnalysisJob {
  AnalyzeRequest request;
  std::string relative_path;
  cache::IndexEntry entry;
  FileIdentity hashed;  // the file as it was hashed: analysed only while it is still so
};

// An unbounded queue of jobs from the coordinator (the one sender) to the workers (many
// receivers). Thread-safe.
class JobChannel {
 public:
  explicit JobChannel(std::size_t receivers) : receivers_(receivers) {}
  // Queues `job`; false when no receiver is left to take it.
  bool send(AnalysisJob job);
  // The sender is done: receivers end once the queue is empty.
  void close();
  // The next job, waiting for one; nothing when the channel is closed and empty.
  std::optional<AnalysisJob> receive();
  // A receiver ends and takes no more jobs.
  void leave();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  // Guarded by mutex_:
  std::deque<AnalysisJob> jobs_;
  std::size_t receivers_;
  bool closed_ = false;
};

}  // namespace cadentia::scan::detail
