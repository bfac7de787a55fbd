#include "cadentia/curation/select/diversity_caps.hpp"

#include <algorithm>
#include <cmath>

namespace cadentia::curation::select {
namespace {

// A product within this of a whole number counts as that number: k / n * n may fall short of k.
constexpr double kWholeTolerance = 1e-9;

// The smaller of `cap` and the share's bound, taken as doubles: a bound near 2^64 cannot be
// converted to a count, while any bound below the cap can.
std::uint64_t share_cap(std::uint64_t cap, double share, std::uint64_t target_tracks) {
  const double bound = share_bound(share, target_tracks);
  if (!(bound < static_cast<double>(cap))) return cap;
  return static_cast<std::uint64_t>(bound);
}

bool below(const KeyCounts& counts, std::string_view key, std::uint64_t cap) {
  if (key.empty()) return true;
  const auto found = counts.find(key);
  return (found == counts.end() ? 0 : found->second) < cap;
}

}  // namespace

double share_bound(double share, std::uint64_t target_tracks) {
  const double part = std::clamp(share, 0.0, 1.0) * static_cast<double>(target_tracks);
  return std::max(1.0, std::floor(part + kWholeTolerance));
}

DiversityCaps DiversityCaps::of(const types::PlaylistPolicy& policy, std::uint64_t target_tracks) {
  return {share_cap(policy.diversity.max_per_artist, policy.audit.max_artist_share, target_tracks),
          share_cap(policy.diversity.max_per_album, policy.audit.max_album_share, target_tracks),
          policy.diversity.max_per_song};
}

void increment(std::string_view key, KeyCounts& counts) {
  if (key.empty()) return;
  const auto found = counts.find(key);
  if (found == counts.end()) {
    counts.emplace(std::string(key), 1);
  } else {
    ++found->second;
  }
}

std::string_view song_key_of(const project::TrackCandidate& candidate) {
  return candidate.song_key.has_value() ? std::string_view(*candidate.song_key) : candidate.content_hash;
}

void SelectionBook::add(const project::TrackCandidate& candidate) {
  hashes.insert(candidate.content_hash);
  increment(candidate.artist_key, artists);
  increment(candidate.album_id, albums);
  increment(song_key_of(candidate), songs);
  tracks.push_back(&candidate);
}

bool within_caps(const project::TrackCandidate& candidate, const DiversityCaps& caps, const SelectionBook& book) {
  return below(book.artists, candidate.artist_key, caps.artist) && below(book.albums, candidate.album_id, caps.album) &&
         below(book.songs, song_key_of(candidate), caps.song);
}

}  // namespace cadentia::curation::select
