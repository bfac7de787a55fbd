#pragma once
// The candidates of a test library as the selection stages take them: borrowed, in order.
#include <vector>

#include "cadentia/curation/project/track_candidate.hpp"

namespace cadentia::curation::testing {

inline std::vector<const project::TrackCandidate*> candidate_pointers(const std::vector<project::TrackCandidate>& tracks) {
  std::vector<const project::TrackCandidate*> out;
  for (const project::TrackCandidate& t : tracks) out.push_back(&t);
  return out;
}

}  // namespace cadentia::curation::testing
