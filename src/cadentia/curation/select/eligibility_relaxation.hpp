#pragma once
// The eligibility members that removed tracks from a selection that fell short, with how many
// each removed and the values that would keep enough of those tracks.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::select {

// One member that removed tracks: its path in the policy ("eligibility.max_energy"), its value as
// the policy's JSON writes it, the value that keeps the tracks the relaxation admits (absent when
// the member need not change) and how many of the removed tracks it rejects.
struct RemovingMember {
  std::string member;
  std::string value;
  std::optional<std::string> needed;
  std::uint64_t removed = 0;
  bool operator==(const RemovingMember&) const = default;
};

struct Relaxation {
  // The rules the caller set to rule tracks in or out ("exclusion of 10 artists") that removed
  // tracks, in the policy's order: never loosened, since loosening them gives the tracks the
  // caller ruled out.
  std::vector<std::string> held;
  std::uint64_t held_removed = 0;       // removed tracks that a held rule rejects
  std::vector<RemovingMember> members;  // the other members, in the policy's member order
  types::PlaylistPolicy policy;         // the policy with every needed value
  // The removed tracks that the needed values let through, borrowed from the caller's span:
  // those that break the fewest rules, by the least, come first.
  std::vector<const project::TrackCandidate*> admitted;
};

// The members of `policy` that reject the `removed` tracks, and the values that admit `wanted`
// of the `admissible` ones among them (all of them when there are fewer). The include and
// exclude lists and the year bounds are held: a track one of them rejects is only counted, never
// admitted. Bounds move outward to three decimals, flags turn to what lets the track through,
// and an aggression directive a track has no usable evidence for becomes null.
Relaxation relax_eligibility(std::span<const project::TrackCandidate* const> removed,
                             std::span<const project::TrackCandidate* const> admissible,
                             const types::PlaylistPolicy& policy, std::uint64_t wanted);

// `x` moved to three decimals away from the bound it meets: down as a minimum, up as a maximum;
// the result as a double never lies past `x`.
double rounded_outward(double x, bool minimum);

// "your exclusion of 10 artists leaves 12 tracks": the held rules and what they leave of a library
// of `library_tracks`; empty when no held rule removed a track.
std::string held_text(const Relaxation& relaxation, std::uint64_t library_tracks);

// "eligibility.max_energy 0.6 → 0.83 (removes 7), eligibility.require_music true (removes 1)".
std::string removing_text(const std::vector<RemovingMember>& members);

}  // namespace cadentia::curation::select
