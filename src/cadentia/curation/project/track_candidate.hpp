#pragma once
// One Track node as every curation stage after the projection sees it: it owns all it holds,
// so no later stage reads the graph.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cadentia/curation/project/embedding.hpp"
#include "cadentia/curation/project/key_list.hpp"
#include "cadentia/curation/project/shared_text.hpp"
#include "cadentia/curation/types/aggression_evidence.hpp"

namespace cadentia::curation::project {

// The one aggression model whose scores curation compares.
inline constexpr std::string_view kSupportedAggressionModel = "aggression-rank-v3-sr22050";

struct TrackCandidate {
  std::string content_hash;  // the track's identity everywhere in curation
  std::optional<std::string> title{};
  std::optional<std::string> artist_name{};
  std::optional<std::string> album_name{};
  std::string artist_key;  // empty when the track has no artist
  std::string album_key;   // empty when the track has no album; does not include the artist
  std::string album_id;    // album_identity of album_key and artist_key: what counts as one album
  std::optional<SharedText> song_key{};  // the id of the Song the track is a version of
  KeyList styles{};  // group keys, ascending, no duplicates
  KeyList genres{};
  KeyList decades{};
  std::optional<std::int64_t> year{};
  std::optional<double> duration_sec{};
  bool is_music = true;
  bool is_canonical = true;
  std::optional<std::string> quality_tier{};
  std::optional<double> recording_quality{};
  std::optional<double> popularity{};
  std::optional<double> energy{};
  std::optional<double> arousal_index{};
  std::optional<double> tension_index{};
  std::optional<double> valence_index{};
  std::optional<double> vocalness{};
  std::optional<double> flow_smoothness{};
  std::optional<double> bpm{};
  std::optional<double> bpm_confidence{};
  std::optional<std::string> camelot{};
  types::AggressionEvidence aggression{};
  std::optional<Embedding> embedding{};  // the Track similarity vector, whole
  bool operator==(const TrackCandidate&) const = default;
};

}  // namespace cadentia::curation::project
