#include "cadentia/curation/select/binding_limits.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cadentia/curation/audit/audit_playlist.hpp"
#include "cadentia/curation/select/diversity_caps.hpp"
#include "cadentia/curation/select/eligibility_relaxation.hpp"

namespace cadentia::curation::select {
namespace {

using project::TrackCandidate;

// The tracks of each non-empty key, and how many tracks have no key (no cap counts them).
struct KeyTally {
  std::map<std::string_view, std::uint64_t> counts;
  std::uint64_t keyless = 0;

  // How many tracks a cap of `cap` per key lets through.
  std::uint64_t supply(std::uint64_t cap) const {
    std::uint64_t total = keyless;
    for (const auto& [key, count] : counts) total += std::min(count, cap);
    return total;
  }
  // The smallest cap per key that lets `target` tracks through; `target` may not exceed the tracks.
  std::uint64_t fewest_repeats(std::uint64_t target) const {
    std::uint64_t cap = 0;
    while (supply(cap) < target) ++cap;
    return cap;
  }
};

template <class Key>
KeyTally tally(std::span<const TrackCandidate* const> tracks, Key key_of) {
  KeyTally t;
  for (const TrackCandidate* track : tracks) {
    const std::string_view key = key_of(*track);
    if (key.empty()) {
      ++t.keyless;
    } else {
      ++t.counts[key];
    }
  }
  return t;
}

// The tracks of each artist that an album cap of `album_cap` lets through: an album lies within
// one artist, so the two caps together let through no more than this.
KeyTally artists_under(std::span<const TrackCandidate* const> tracks, std::uint64_t album_cap) {
  std::map<std::pair<std::string_view, std::string_view>, std::uint64_t> per_album;
  for (const TrackCandidate* track : tracks) ++per_album[{track->artist_key, track->album_id}];
  KeyTally t;
  for (const auto& [key, count] : per_album) {
    const std::uint64_t through = key.second.empty() ? count : std::min(count, album_cap);
    if (key.first.empty()) {
      t.keyless += through;
    } else {
      t.counts[key.first] += through;
    }
  }
  return t;
}

std::string count_text(std::uint64_t n) { return fmt::format("{}", n); }
std::string share_text(double share) { return fmt::format("{}", share); }
// A share a limit needs, raised to three decimals so that it prints as a bound is written.
std::string needed_share_text(double share) { return share_text(rounded_outward(share, false)); }

// The per-key cap and the audit share that bound one kind of key, each named when it is below
// the `needed` repeats of a key that `target` tracks take.
void cap_limits(std::vector<BindingLimit>& limits, std::uint64_t needed, std::uint64_t target,
                std::string_view cap_member, std::uint64_t cap, std::string_view share_member, double share) {
  if (cap < needed) limits.push_back({std::string(cap_member), count_text(cap), count_text(needed)});
  if (share_member.empty()) return;
  if (share_bound(share, target) < static_cast<double>(needed)) {
    limits.push_back({std::string(share_member), share_text(share),
                      needed_share_text(static_cast<double>(needed) / static_cast<double>(target))});
  }
}

// The artist gap that `repeats` tracks of one artist leave room for among `target` positions.
void gap_limit(std::vector<BindingLimit>& limits, std::uint64_t repeats, std::uint64_t target, std::uint64_t gap) {
  if (gap <= 1 || repeats <= 1) return;
  const std::uint64_t widest = (target - 1) / (repeats - 1);
  if (widest < gap) limits.push_back({"diversity.min_artist_gap", count_text(gap), count_text(widest)});
}

// The unique-artist ratio that a playlist of `target` tracks keeps however it fills `artist_cap`
// places per artist: the fewest artists it can have, or the artists there are; rounded down to
// three decimals, which only lowers it.
void ratio_limit(std::vector<BindingLimit>& limits, std::uint64_t artists, std::uint64_t target,
                 std::uint64_t artist_cap, double ratio) {
  const std::uint64_t fewest = std::min(artists, (target + artist_cap - 1) / artist_cap);
  const double kept = std::floor(static_cast<double>(fewest) * 1000.0 / static_cast<double>(target)) / 1000.0;
  if (ratio > kept + audit::kAuditEpsilon) limits.push_back({"audit.min_unique_artist_ratio", share_text(ratio), share_text(kept)});
}

}  // namespace

std::vector<BindingLimit> binding_limits(std::span<const TrackCandidate* const> available,
                                         const types::PlaylistPolicy& policy, std::uint64_t target_tracks) {
  std::vector<BindingLimit> limits;
  if (target_tracks == 0 || available.size() < target_tracks) return limits;
  const types::DiversityPolicy& diversity = policy.diversity;
  const DiversityCaps caps = DiversityCaps::of(policy, target_tracks);
  const KeyTally albums = tally(available, [](const TrackCandidate& t) { return std::string_view(t.album_id); });
  const std::uint64_t album_repeats = albums.fewest_repeats(target_tracks);
  const KeyTally artists = artists_under(available, std::max(album_repeats, caps.album));
  const KeyTally songs = tally(available, [](const TrackCandidate& t) { return song_key_of(t); });
  const std::uint64_t artist_repeats = artists.fewest_repeats(target_tracks);
  cap_limits(limits, artist_repeats, target_tracks, "diversity.max_per_artist", diversity.max_per_artist,
             "audit.max_artist_share", policy.audit.max_artist_share);
  cap_limits(limits, album_repeats, target_tracks, "diversity.max_per_album", diversity.max_per_album,
             "audit.max_album_share", policy.audit.max_album_share);
  cap_limits(limits, songs.fewest_repeats(target_tracks), target_tracks, "diversity.max_per_song",
             diversity.max_per_song, {}, 0.0);
  gap_limit(limits, artist_repeats, target_tracks, diversity.min_artist_gap);
  ratio_limit(limits, artists.counts.size(), target_tracks, std::max<std::uint64_t>({artist_repeats, caps.artist, 1}),
              policy.audit.min_unique_artist_ratio);
  return limits;
}

std::string binding_text(const std::vector<BindingLimit>& limits) {
  std::string text;
  for (const BindingLimit& limit : limits) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{} {} → {}", limit.member, limit.value, limit.needed);
  }
  return text;
}

}  // namespace cadentia::curation::select
