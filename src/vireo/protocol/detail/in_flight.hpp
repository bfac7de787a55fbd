#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vireo::protocol::detail {

// The requests being answered, each with its cancellation flag, keyed by the id's JSON text.
// Thread-safe.
class InFlight {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;
  // Registers a request and returns its flag, unset.
  Flag begin(const std::string& id_key);
  // Removes the request registered with `flag`.
  void end(const std::string& id_key, const Flag& flag);
  // Sets the flag of every request with that id.
  void cancel(const std::string& id_key);
  void cancel_all();
  // Waits up to `limit` for no request to be left; false when some still are.
  bool wait_until_empty(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable emptied_;
  std::multimap<std::string, Flag> requests_;  // guarded by mutex_
};

}  // namespace vireo::protocol::detail
