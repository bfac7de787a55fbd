#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace vireo::server::watch::detail {

// The changed paths not handed over yet, each with the time of its last event. Not thread-safe.
class Debouncer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Debouncer(Clock::duration interval) : interval_(interval) {}

  // Records an event of `path` at `when`; a path already pending keeps its first-seen place.
  void note(const std::filesystem::path& path, Clock::time_point when);
  // Removes and returns, in first-seen order, the paths with no event for at least the interval.
  std::vector<std::filesystem::path> take_settled(Clock::time_point now);
  bool empty() const { return pending_.empty(); }
  // When to hand over next: once every pending path has been quiet for the interval, so that a
  // burst travels in one batch, but no later than the interval again after the longest-quiet
  // path settled, so that a tree that keeps changing still delivers. The epoch when none is pending.
  Clock::time_point next_due() const;

 private:
  struct Pending {
    std::filesystem::path path;
    Clock::time_point last;
  };
  Clock::duration interval_;
  std::vector<Pending> pending_;                        // in first-seen order
  std::unordered_map<std::string, std::size_t> place_;  // path text -> index in pending_
};

}  // namespace vireo::server::watch::detail
