#pragma once
// How well one track flows into the next.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/types/playlist_audit.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::audit {

// A Camelot key code: a number from 1 to 12 and the letter A or B.
struct CamelotCode {
  std::int32_t number = 0;
  char letter = 'A';
  bool operator==(const CamelotCode&) const = default;
};

// The code of a text whose last character is an upper-case A or B and whose text before it is
// a complete signed 32-bit decimal number (at most one sign) from 1 to 12; none otherwise.
std::optional<CamelotCode> parse_camelot(std::string_view text);

// The similarity of two track embeddings, in [0, 1]: 1 for identical vectors, falling linearly
// with their distance to 0; none unless both hold exactly 48 values.
std::optional<double> embedding_similarity(std::span<const float> a, std::span<const float> b);
// The similarity of `a` to each of `others`, written to the same place of `out` (as long as
// `others`), each exactly as embedding_similarity gives it.
void embedding_similarities(std::span<const float> a, std::span<const std::span<const float>> others,
                            std::span<std::optional<double>> out);

// The score of `from` followed by `to` under the policy's transition weights: the weighted
// mean of the embedding, feature, tempo and key components that both tracks allow, less the
// same-artist penalty, clamped to [0, 1]. The record is numbered from `from_position`. Never
// fails, and the total is a finite number whatever the weights.
types::TransitionScore transition_score(const project::TrackCandidate& from, const project::TrackCandidate& to,
                                        std::uint64_t from_position, const types::PlaylistPolicy& policy);

// The total of transition_score(from, to, any position, policy), bit for bit, from the pair's
// embedding similarity `embedding` as embedding_similarity gives it (none when either track has
// no embedding): a caller scoring many pairs works the similarities out in bulk, and no record
// is built.
double transition_total(const project::TrackCandidate& from, const project::TrackCandidate& to,
                        std::optional<double> embedding, const types::PlaylistPolicy& policy);

}  // namespace cadentia::curation::audit
