#pragma once
// The metadata record kept beside every stored playlist as `<slug>.meta.json`.
//
// Written with common::json::encode(meta, Layout::kPretty): members in declaration order, an
// absent optional as null, except `curation` and `build_input_fingerprint`, which are left out.
// Read with common::json::decode<PlaylistMeta>(text): members no field names are skipped at
// every level, a repeated one is "duplicate field `…`", the first missing required one
// "missing field `…`", each with its line and column.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cadentia/curation/types/playlist_audit.hpp"
#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_explanation.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"
#include "common/json/error.hpp"

namespace common::json {
class Reader;
class Writer;
}  // namespace common::json

namespace cadentia::playlist {

// One track of a stored playlist.
struct PlaylistTrackMeta {
  std::uint64_t position = 0;  // from 1, in playlist order
  std::string content_hash;    // the Track id
  std::optional<std::string> artist{};
  std::optional<std::string> title{};
  std::optional<float> duration_sec{};
  bool operator==(const PlaylistTrackMeta&) const = default;
};

// What a curated playlist was made from; kept only for playlists stored from a curation.
struct CurationProvenance {
  std::optional<std::string> build_input_fingerprint{};
  curation::types::PlaylistBrief brief;    // read strictly: members outside the contract refused
  curation::types::PlaylistPolicy policy;  // likewise
  curation::types::PlaylistAudit audit;
  curation::types::PlaylistExplanation explanation;
  std::uint64_t repair_attempts = 0;
  bool operator==(const CurationProvenance&) const = default;
};

struct PlaylistMeta {
  std::string name;  // as the caller gave it
  std::string slug;  // the file stem of both files
  std::string created_at;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::optional<std::string> request{};
  std::optional<std::string> cypher{};
  std::optional<std::vector<std::string>> ids{};
  std::uint64_t n_tracks = 0;
  std::int64_t total_duration_sec = 0;
  std::vector<PlaylistTrackMeta> tracks{};
  std::string graph;  // the graph file the tracks were resolved in
  std::optional<std::string> copy_to{};
  std::optional<CurationProvenance> curation{};
  bool operator==(const PlaylistMeta&) const = default;
};

[[nodiscard]] common::json::Status read_value(common::json::Reader& in, PlaylistTrackMeta& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, CurationProvenance& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, PlaylistMeta& out);
void write_value(common::json::Writer& out, const PlaylistTrackMeta& v);
void write_value(common::json::Writer& out, const CurationProvenance& v);
void write_value(common::json::Writer& out, const PlaylistMeta& v);

}  // namespace cadentia::playlist
