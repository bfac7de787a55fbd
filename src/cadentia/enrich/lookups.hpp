#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "cadentia/enrich/entries.hpp"

namespace cadentia::enrich {

class LastfmApi;

// Whether a lookup's answers may be stored as the entity's outcome.
enum class Verdict : std::uint8_t {
  kDefinite,     // every request was answered (found, or Last.fm's "not found"): store the entry
  kRetryLater,   // some request got no definite answer: leave the entity for a later run
  kKeyRejected,  // Last.fm refused the API key: the run cannot go on
  kUnreachable,  // the main request got no answer at all: leave the entity for a later run
};

// One lookup's entry and whether it may be stored.
template <class Entry>
struct Lookup {
  Entry entry;
  Verdict verdict = Verdict::kDefinite;
  std::string unreachable_reason;  // the transport's words when kUnreachable
};

// "artist.getInfo", then "artist.getTopTags" (top tags of count 10 or more are added). A main
// request answered "not found" or without an `artist` object gives a failed entry with a reason.
// The verdict is the main request's; the second request only adds to the entry (its failure
// is silent), unless Last.fm refuses the key.
Lookup<ArtistEnrich> fetch_artist(LastfmApi& api, std::string_view artist);

// "track.getInfo", then "track.getSimilar" with a limit of 10.
Lookup<TrackEnrich> fetch_track(LastfmApi& api, std::string_view artist, std::string_view title);

// "album.getInfo".
Lookup<AlbumEnrich> fetch_album(LastfmApi& api, std::string_view artist, std::string_view album);

}  // namespace cadentia::enrich
