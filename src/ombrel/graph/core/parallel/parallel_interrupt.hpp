#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ombrel::graph::core::parallel {

// The failure of a region that was stopped without a recorded message.
inline constexpr const char* kRegionFailed = "parallel region failed";

// The stop flag and first failure shared by the workers of one parallel region. Once stopped it
// stays stopped, holding the message of the failure that stopped it. Thread-safe.
class RegionStop {
 public:
  // Records a failure: the first one stops the region and keeps its message; later ones are
  // dropped.
  void fail(std::string message);
  // The first failure's message, or "parallel region failed" when none was recorded.
  std::string recorded() const;
  // One atomic read, for every item of a worker loop.
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

 private:
  // guarded by mutex_, which fail holds across the swap of stopped_ and the store, so whoever
  // sees stopped_ set finds the first message
  mutable std::mutex mutex_;
  std::optional<std::string> first_error_;
  std::atomic<bool> stopped_{false};
};

// A region's stop record with the owner's `check`, called by workers at the owner's interval:
// none to go on, or a failure message. Lent by reference to the region's workers.
template <class Check>
class ParallelInterrupt : public RegionStop {
 public:
  explicit ParallelInterrupt(Check check) : check_(std::move(check)) {}
  std::optional<std::string> check() const { return check_(); }

 private:
  Check check_;
};

}  // namespace ombrel::graph::core::parallel
