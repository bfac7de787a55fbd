/*
 * Builds the pieces of one curated playlist from the inside out: the transition goes into both the
 * audit and the explanation, and those two go into the playlist. Each function returns a new
 * object, so a test may change its copy freely. The values are tied to the stored texts and to the
 * columns expected in the reader tests, so changing one, or even the length of a string, means
 * updating those too.
 */
#pragma once
// A small curation result built by hand: two tracks, one transition without a key component,
// one issue, one explanation with aggression evidence and one without, no fingerprint.
#include "cadentia/curation/types/curated_playlist.hpp"

namespace cadentia::curation::testing {

// The ids match the content hashes of the two tracks below. `total` is set directly, not computed
// from the components, and a reader test searches for it as 0.62.
inline types::TransitionScore sample_transition() {
  return types::TransitionScore{.from_position = 1,
                                .to_position = 2,
                                .from_id = "aa11",
                                .to_id = "bb22",
                                .total = 0.62,
                                .embedding = 0.8,
                                .features = 0.5,
                                .tempo = 1.0,
                                .key = std::nullopt,
                                .same_artist_penalty = 0.0};
}

inline types::PlaylistAudit sample_audit() {
  using types::AuditSeverity;
  // The figures fit the two tracks: 2 artists over 2 tracks give a ratio of 1.0, one track each
  // gives an artist share of 0.5, and both tracks being on "Blue" gives an album share of 1.0. The
  // mean score is left unset so that a null gets written, and the quotes inside the message make
  // the writer escape them and the reader undo it.
  return types::PlaylistAudit{
      .passed = true,
      .track_count = 2,
      .total_duration_sec = 421.5,
      .unique_artists = 2,
      .unique_albums = 1,
      .unique_songs = 2,
      .unique_artist_ratio = 1.0,
      .max_artist_share = 0.5,
      .max_album_share = 1.0,
      .duplicate_ids = 0,
      .mean_transition_score = std::nullopt,
      .worst_transition_score = 0.62,
      .mean_arc_error = 0.125,
      .transitions = {sample_transition()},
      .issues = {{.severity = AuditSeverity::kWarning,
                  .code = "album_share",
                  .message = "album \"Blue\" holds 1.000 of the playlist",
                  .positions = {1}}}};
}

inline types::PlaylistExplanation sample_explanation() {
  using types::AggressionStatus;
  // This track has evidence but no title, and the second has a title but no evidence, so between
  // them both optional members are seen set and unset.
  types::TrackExplanation first{.position = 1,
                                .content_hash = "aa11",
                                .artist = "Ann",
                                .album = "Blue",
                                .title = std::nullopt,
                                .contributions = {{.component = "energy_fit", .value = 0.75}},
                                .aggression = types::AggressionEvidence{.status = AggressionStatus::kAvailable,
                                                                        .model_id = "aggression-rank-v3-sr22050",
                                                                        .score = 0.41,
                                                                        .confidence = 0.9,
                                                                        .forcefulness = 0.3,
                                                                        .harshness = 0.2,
                                                                        .tension = 0.5,
                                                                        .rhythm = 0.6}};
  // `aggression` is not named here, so it keeps its default, which the writer tests expect to be
  // left out of the text.
  types::TrackExplanation second{.position = 2,
                                 .content_hash = "bb22",
                                 .artist = "Bo",
                                 .album = "Blue",
                                 .title = "Dawn",
                                 .contributions = {}};
  // The summary agrees with the audit: 421.5 seconds are just over 7 minutes.
  return types::PlaylistExplanation{.tracks = {first, second},
                                    .transitions = {sample_transition()},
                                    .summary = {"2 tracks over 7 minutes"}};
}

inline types::CuratedPlaylist sample_playlist() {
  // The brief asks for 2 tracks, the number listed. The fingerprint stays unset, and Forms fills
  // it in on a copy.
  return types::CuratedPlaylist{.exportable = true,
                                .track_ids = {"aa11", "bb22"},
                                .build_input_fingerprint = std::nullopt,
                                .brief = types::PlaylistBrief{.target_tracks = 2},
                                .policy = types::PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral),
                                .audit = sample_audit(),
                                .explanation = sample_explanation(),
                                .repair_attempts = 1};
}

}  // namespace cadentia::curation::testing
