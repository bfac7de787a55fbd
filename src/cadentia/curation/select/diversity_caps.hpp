#pragma once
// The limits on repeats of artists, albums and songs within one playlist, and the bookkeeping
// that checks a track against them.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::select {

// How many tracks of one artist, album and song a playlist may hold.
struct DiversityCaps {
  std::uint64_t artist = 0;
  std::uint64_t album = 0;
  std::uint64_t song = 0;
  bool operator==(const DiversityCaps&) const = default;

  // The artist and album caps are the smaller of the policy's cap and its audit share of
  // `target_tracks` (rounded down, at least 1); the song cap is the policy's.
  static DiversityCaps of(const types::PlaylistPolicy& policy, std::uint64_t target_tracks);
};

// The most tracks of one key that `share` of `target_tracks` allows: that part rounded down, at
// least 1; a share written as k / target_tracks allows k, whatever the rounding of the division.
double share_bound(double share, std::uint64_t target_tracks);

// Tracks counted per key text.
using KeyCounts = std::map<std::string, std::uint64_t, std::less<>>;

// Adds one to the count of a non-empty key; an empty key is never counted.
void increment(std::string_view key, KeyCounts& counts);

// The key under which a track counts against the song cap: its song, else its own hash.
std::string_view song_key_of(const project::TrackCandidate& candidate);

// A selection in the order chosen, with the counts the caps are checked against.
struct SelectionBook {
  std::vector<const project::TrackCandidate*> tracks;  // borrowed from the run's candidates
  std::set<std::string, std::less<>> hashes;
  KeyCounts artists;
  KeyCounts albums;
  KeyCounts songs;

  // Records the track and appends it.
  void add(const project::TrackCandidate& candidate);
  bool contains(std::string_view hash) const { return hashes.contains(hash); }
};

// True when the track may join `book` without one of its non-empty keys passing its cap.
bool within_caps(const project::TrackCandidate& candidate, const DiversityCaps& caps, const SelectionBook& book);

}  // namespace cadentia::curation::select
