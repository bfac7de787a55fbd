/*
 * Holds the candidates in a vector sorted by content hash with one entry per hash, so that find
 * can use a binary search. The constructor sets up this order and both forms of at rely on it
 * through find; changing a hash in place would break later lookups.
 */
#include "cadentia/curation/project/candidate_map.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace cadentia::curation::project {

namespace {

// Keeps the last candidate of each run of equal hashes, in order.
void keep_last_of_each_hash(std::vector<TrackCandidate>& sorted) {
  auto kept = sorted.begin();
  for (auto it = sorted.begin(); it != sorted.end(); ++it) {
    const auto next = std::next(it);
    if (next != sorted.end() && next->content_hash == it->content_hash) continue;
    // Skips moving a candidate onto itself while nothing has been dropped yet. For hashes a, a, b
    // the second a moves to place 0, b to place 1, and the last place is erased.
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  sorted.erase(kept, sorted.end());
}

}  // namespace

CandidateMap::CandidateMap(std::vector<TrackCandidate> candidates) : candidates_(std::move(candidates)) {
  if (!std::ranges::is_sorted(candidates_, {}, &TrackCandidate::content_hash)) {
    // Must be stable: equal hashes stay in input order, so the last of a run is the later
    // candidate.
    std::ranges::stable_sort(candidates_, {}, &TrackCandidate::content_hash);
  }
  keep_last_of_each_hash(candidates_);
}

const TrackCandidate* CandidateMap::find(std::string_view hash) const {
  const auto found = std::ranges::lower_bound(candidates_, hash, {}, [](const TrackCandidate& c) {
    return std::string_view(c.content_hash);
  });
  return found != candidates_.end() && found->content_hash == hash ? &*found : nullptr;
}

const TrackCandidate& CandidateMap::at(std::string_view hash) const {
  const TrackCandidate* found = find(hash);
  if (found == nullptr) throw std::out_of_range("no candidate with content hash " + std::string(hash));
  return *found;
}

TrackCandidate& CandidateMap::at(std::string_view hash) {
  return const_cast<TrackCandidate&>(std::as_const(*this).at(hash));
}

}  // namespace cadentia::curation::project
