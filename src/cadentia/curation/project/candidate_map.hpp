#pragma once
// The projection looked up by content hash.
#include <cstddef>
#include <string_view>
#include <vector>

#include "cadentia/curation/project/track_candidate.hpp"

namespace cadentia::curation::project {

// Candidates by content hash, in byte order of the hash; of two candidates with one hash the
// later one stays. A sorted list rather than a tree: the projection arrives in hash order, so
// it is taken over whole, and the candidates stay side by side.
class CandidateMap {
 public:
  CandidateMap() = default;
  // `candidates` in any order; already in hash order (as the projection is), they are kept in place.
  explicit CandidateMap(std::vector<TrackCandidate> candidates);

  // The candidate with content hash `hash`, or null.
  [[nodiscard]] const TrackCandidate* find(std::string_view hash) const;
  // The candidate with content hash `hash`; throws std::out_of_range when there is none.
  [[nodiscard]] const TrackCandidate& at(std::string_view hash) const;
  // The same, to change fields other than the content hash.
  [[nodiscard]] TrackCandidate& at(std::string_view hash);

  [[nodiscard]] auto begin() const { return candidates_.cbegin(); }
  [[nodiscard]] auto end() const { return candidates_.cend(); }
  [[nodiscard]] std::size_t size() const { return candidates_.size(); }
  [[nodiscard]] bool empty() const { return candidates_.empty(); }

 private:
  std::vector<TrackCandidate> candidates_;
};

}  // namespace cadentia::curation::project
