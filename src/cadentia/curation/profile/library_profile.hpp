#pragma once
// What the curation engine has to work with in a graph: counts, diversity, tiers, models and
// the distribution of fifteen numeric axes. Only written: common::json::encode gives the
// compact text in declaration order, types::to_json_value (json_value_form.hpp) the value form.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace common::json {
class Writer;
}
namespace ombrel::graph::dir_graph {
class DirGraph;
}

namespace cadentia::curation::profile {

// The six optional members are all set when `present` is at least 1, all unset when it is 0.
struct StatSummary {
  std::uint64_t present = 0;  // values that entered the summary
  std::uint64_t total = 0;    // candidates, the same on every axis
  std::optional<double> mean{};
  std::optional<double> min{};
  std::optional<double> p25{};
  std::optional<double> median{};
  std::optional<double> p75{};
  std::optional<double> max{};
  bool operator==(const StatSummary&) const = default;
};

struct LibraryProfile {
  std::uint64_t tracks = 0;  // every candidate, repeated content hashes included
  std::uint64_t music_tracks = 0;
  std::uint64_t canonical_tracks = 0;
  std::uint64_t eligible_default_tracks = 0;  // no eligibility issue under the general preset
  std::uint64_t unique_artists = 0;           // distinct non-empty artist keys
  std::uint64_t unique_albums = 0;            // distinct non-empty album keys
  std::uint64_t unique_songs = 0;             // distinct song keys, a track without one by its hash
  std::uint64_t unique_styles = 0;
  std::map<std::string, std::uint64_t> quality_tiers;      // a candidate without a tier under "unknown"
  std::map<std::string, std::uint64_t> aggression_models;  // candidates with a model id only
  std::map<std::string, StatSummary> stats;                // all fifteen axes, by axis name
  bool operator==(const LibraryProfile&) const = default;
};

// The profile of the graph's projected Track nodes; fails only as the projection does.
[[nodiscard]] std::expected<LibraryProfile, error::CadentiaError> profile_library(
    const ombrel::graph::dir_graph::DirGraph& graph);

// The profile of already projected candidates.
LibraryProfile profile_candidates(std::span<const project::TrackCandidate> candidates);

// Every member in declaration order, a value not set as null.
void write_value(common::json::Writer& out, const StatSummary& v);
void write_value(common::json::Writer& out, const LibraryProfile& v);

}  // namespace cadentia::curation::profile
