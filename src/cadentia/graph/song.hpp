#pragma once
#include <string>
#include <vector>

#include "cadentia/graph/features.hpp"

namespace cadentia::graph::song {

// One song held by two or more tracks.
struct SongGroup {
  std::string key;
  std::string title;   // the key after its first "|"
  std::string artist;  // the key before its first "|"
  std::vector<std::string> members;  // content hashes in track-list order
  std::string canonical_hash;
};

struct SongGrouping {
  std::vector<SongGroup> groups;  // by key, ascending bytes
  std::vector<bool> canonical;    // one flag per track
};

// The track's title (the trimmed tag title, else the file name) lower-cased, with curly
// apostrophes made straight, bracketed parts, version suffixes (" - Live", " - 2011 Remaster",
// " - Take 3", …) and edge punctuation removed.
std::string normalized_record_title(const record::AnalysisRecord& record);

// The artist id, "|", and the normalised title: equal keys are versions of one song.
std::string version_key(const record::AnalysisRecord& record);

// Groups the tracks by their keys; each group's canonical track has the Last.fm match, then the
// better recording quality, then the smaller content hash.
SongGrouping group_songs_by_keys(const TrackList& tracks, const OptionalNumbers& qualities,
                                 const std::vector<bool>& matches, const std::vector<std::string>& keys);
SongGrouping group_songs(const TrackList& tracks, const OptionalNumbers& qualities, const std::vector<bool>& matches);

}  // namespace cadentia::graph::song
