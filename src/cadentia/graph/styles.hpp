#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "cadentia/graph/features.hpp"
#include "cadentia/graph/node_tables.hpp"
#include "cadentia/graph/similar_to.hpp"

namespace cadentia::graph::derive {

// The descriptive summary of one style.
struct StyleProfile {
  std::string name;  // before the names are made unique
  double mean_bpm = 0;
  double mean_energy = 0;
  double mean_valence = 0;
  double mean_acousticness = 0;
  std::uint64_t n_tracks = 0;
  std::vector<std::string> top_genres;
  std::vector<std::string> top_artists;
  std::vector<std::string> exemplar_titles;
};

// The `k` most frequent texts, most frequent first, equal counts in byte order.
std::vector<std::string> top_counts(const std::vector<std::string>& texts, std::size_t k);

// The profile of a style's members (ascending content hash).
StyleProfile profile(const TrackList& members);

// The names of the profiles in order: a repeated base name gets "-2", "-3", … (the first free).
std::vector<std::string> unique_names(const std::vector<StyleProfile>& profiles);

// The loosest cut-off, among the pair scores of at least 0.55, at which no cluster of the `n`
// tracks outgrows max(5, ⌈0.15 n⌉); the strictest score when even that is too loose.
struct IndexedPair {
  std::uint64_t a;
  std::uint64_t b;
  double score;
};
double choose_threshold(std::size_t n, const std::vector<IndexedPair>& pairs);

struct StyleResult {
  std::uint64_t styles = 0;
  double threshold = 0;
};

// The styles of the tracks, worked out from the tracks and their SIMILAR_TO pairs alone: the
// cut-off, the clusters of mutual pairs at or above it in style order, their profiles and
// unique names. Without tracks the cut-off is 0.55 and there is no cluster.
struct StylePlan {
  double threshold = 0;
  std::vector<TrackList> groups;
  std::vector<StyleProfile> profiles;
  std::vector<std::string> names;
};
StylePlan plan_styles(const TrackList& tracks, const std::vector<SimEdge>& similar);

// Writes the planned Style nodes with an IN_STYLE relationship from each member.
[[nodiscard]] std::expected<StyleResult, error::CadentiaError> write_styles(DirGraph& graph, const StylePlan& plan);

// Clusters mutual SIMILAR_TO pairs at or above the chosen cut-off into Style nodes with an
// IN_STYLE relationship from each member: plan_styles, then write_styles.
[[nodiscard]] std::expected<StyleResult, error::CadentiaError> add_styles(DirGraph& graph, const TrackList& tracks,
                                                                          const std::vector<SimEdge>& similar);

}  // namespace cadentia::graph::derive
