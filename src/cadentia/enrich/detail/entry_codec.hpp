#pragma once
#include "cadentia/enrich/entries.hpp"
#include "common/json/error.hpp"

namespace common::json {
class Reader;
class Writer;
}  // namespace common::json

namespace cadentia::enrich {

// JSON form of the cache entries, found by argument-dependent lookup from common::json's
// decode and encode. Every field is written; unknown members are skipped on reading.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, ArtistEnrich& entry);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, TrackEnrich& entry);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, AlbumEnrich& entry);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, SimilarTrack& similar);
void write_value(common::json::Writer& out, const ArtistEnrich& entry);
void write_value(common::json::Writer& out, const TrackEnrich& entry);
void write_value(common::json::Writer& out, const AlbumEnrich& entry);
void write_value(common::json::Writer& out, const SimilarTrack& similar);

}  // namespace cadentia::enrich
