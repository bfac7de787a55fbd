#pragma once
// The policy members that keep a selection short of its target, each with the value that would
// let the tracks the policy leaves eligible fill it.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::select {

// One member that binds: its path in the policy ("diversity.max_per_artist"), its value and the
// value that would lift it, both as the policy's JSON writes them.
struct BindingLimit {
  std::string member;
  std::string value;
  std::string needed;
  bool operator==(const BindingLimit&) const = default;
};

// The members that stop `available` (the pinned seeds and the eligible pool) from giving
// `target_tracks` tracks that pass the audit's diversity checks: the artist, album and song caps
// with the shares that bound them, then the artist gap and the unique-artist ratio that the
// fewest repeats those tracks allow. Relaxing each to its needed value removes these limits;
// nothing binds when fewer tracks than the target are eligible at all.
std::vector<BindingLimit> binding_limits(std::span<const project::TrackCandidate* const> available,
                                         const types::PlaylistPolicy& policy, std::uint64_t target_tracks);

// "diversity.max_per_artist 2 → 4, audit.max_artist_share 0.15 → 1": the limits in order.
std::string binding_text(const std::vector<BindingLimit>& limits);

}  // namespace cadentia::curation::select
