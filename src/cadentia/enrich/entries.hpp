#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cadentia::enrich {

// Cache entries: what Last.fm said about one entity. `fetched` means a lookup was made and its
// outcome recorded; only entries with `fetched` set and `failed` clear hold Last.fm data. A
// failed entry carries `reason`. Fields are in file order.

struct ArtistEnrich {
  std::string queried_name;  // the artist name that was looked up
  std::optional<std::string> correction;  // Last.fm's name when it differs in more than letter case
  std::optional<std::int64_t> listeners;
  std::optional<std::int64_t> playcount;
  std::optional<std::string> mbid;
  std::optional<std::string> url;
  std::vector<std::string> tags;     // lower case
  std::vector<std::string> similar;  // names of similar artists
  bool fetched = true;
  bool failed = false;
  std::optional<std::string> reason;
};

struct SimilarTrack {
  std::string artist;
  std::string title;
  float match_weight = 0.0f;  // always finite
};

struct TrackEnrich {
  std::optional<std::string> mbid;
  std::optional<std::string> url;
  std::optional<std::int64_t> duration_ms;  // as Last.fm reports it
  std::optional<std::int64_t> listeners;
  std::optional<std::int64_t> playcount;
  std::optional<std::string> lastfm_artist;
  std::optional<std::string> lastfm_title;
  std::optional<std::string> album_title;
  std::optional<std::string> album_mbid;
  std::optional<std::string> album_url;
  std::optional<std::int64_t> album_position;
  std::vector<std::string> tags;  // lower case
  std::vector<SimilarTrack> similar;
  bool fetched = true;
  bool failed = false;
  std::optional<std::string> reason;
};

struct AlbumEnrich {
  std::optional<std::string> mbid;
  std::optional<std::string> url;
  std::optional<std::int64_t> listeners;
  std::optional<std::int64_t> playcount;
  std::vector<std::string> tags;  // lower case
  std::optional<std::string> wiki_summary;  // at most 500 characters, markup cut off
  bool fetched = true;
  bool failed = false;
  std::optional<std::string> reason;
};

// One kind's cache: entity key to entry, in byte order of the keys.
using ArtistMap = std::map<std::string, ArtistEnrich>;
using TrackMap = std::map<std::string, TrackEnrich>;
using AlbumMap = std::map<std::string, AlbumEnrich>;

}  // namespace cadentia::enrich
