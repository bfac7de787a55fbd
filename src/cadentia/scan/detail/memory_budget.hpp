#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace cadentia::scan::detail {

// The memory a scan lets its running analyses take, in bytes of their estimates. An analysis
// starts only while its estimate fits beside those of the running ones; one that exceeds the
// whole budget runs alone, so every file is still analysed. Thread-safe.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t bytes) : budget_(bytes) {}

  // Books `bytes` for as long as it lives, once they fit.
  class Share {
   public:
    Share(MemoryBudget& budget, std::uint64_t bytes);
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

   private:
    MemoryBudget& budget_;
    std::uint64_t bytes_;
  };

 private:
  void acquire(std::uint64_t bytes);
  void release(std::uint64_t bytes);

  std::uint64_t budget_;
  std::mutex mutex_;
  std::condition_variable freed_;
  // Guarded by mutex_:
  std::uint64_t booked_ = 0;
  unsigned running_ = 0;
};

// Half of the machine's physical memory: the default budget of a scan.
std::uint64_t default_memory_budget();

}  // namespace cadentia::scan::detail
