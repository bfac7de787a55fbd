/*
 * Collects events per path in a vector that keeps first-seen order, beside a map from path text to
 * vector index, so a repeated event only updates the time of its entry. The two must change
 * together.
 */
#include "vireo/server/watch/detail/debouncer.hpp"

#include <algorithm>

namespace vireo::server::watch::detail {

void Debouncer::note(const std::filesystem::path& path, Clock::time_point when) {
  const auto [place, added] = place_.try_emplace(path.native(), pending_.size());
  if (added) {
    pending_.push_back({path, when});
  } else {
    pending_[place->second].last = when;
  }
}

Debouncer::Clock::time_point Debouncer::next_due() const {
  if (pending_.empty()) return {};
  auto oldest = pending_.front().last;
  auto newest = oldest;
  for (const auto& entry : pending_) {
    oldest = std::min(oldest, entry.last);
    newest = std::max(newest, entry.last);
  }
  // With an interval of 100 ms and last events at 0 and 80, this is min(180, 200) = 180; were the
  // newest at 150, min(250, 200) = 200.
  return std::min(newest + interval_, oldest + 2 * interval_);
}

std::vector<std::filesystem::path> Debouncer::take_settled(Clock::time_point now) {
  std::vector<std::filesystem::path> settled;
  std::vector<Pending> waiting;
  // Taking settled entries out shifts the indices, so the map is rebuilt from the waiting ones.
  place_.clear();
  for (auto& entry : pending_) {
    if (now - entry.last >= interval_) {
      settled.push_back(std::move(entry.path));
      continue;
    }
    place_.emplace(entry.path.native(), waiting.size());
    waiting.push_back(std::move(entry));
  }
  pending_ = std::move(waiting);
  return settled;
}

}  // namespace vireo::server::watch::detail
