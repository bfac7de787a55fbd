/*
 * Decides which features an analysis computes and which it reports, from the mode, an optional
 * explicit request and the models present. An explicit request replaces the mode's choice. emits
 * answers for the report, and wants adds the inputs that a model or the aggression evidence needs,
 * so a feature can be computed without being reported.
 */
#include "tymbra/analyze/analysis_config.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "tymbra/analyze/feature_registry.hpp"

namespace tymbra::analyze {
namespace {

// Features an explicit request for "embedding" reports along with it.
constexpr std::array<std::string_view, 12> kEmbeddingCompanions = {
    "key", "mfcc", "chroma", "energy", "chords", "rolloff", "valence", "flatness", "contrast", "bandwidth",
    "dissonance", "danceability"};
// Features every model needs for its embedding input.
constexpr std::array<std::string_view, 6> kModelInputs = {"key", "energy", "chords", "valence", "dissonance",
                                                          "danceability"};
// Features the aggression evidence needs.
constexpr std::array<std::string_view, 3> kAggressionInputs = {"danceability", "dissonance", "energy"};

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Scans the whole set because its own lookup is by exact text and would miss a member in another
// letter case.
bool set_holds(const FeatureSet& set, std::string_view name) {
  return std::any_of(set.begin(), set.end(), [&](const std::string& member) { return feature_name_equals(member, name); });
}

const FeatureSpec& registered(std::string_view name) {
  const FeatureSpec* row = find_feature(name);
  if (row == nullptr) {
    std::fputs("internal feature name must be registered\n", stderr);
    std::abort();
  }
  return *row;
}

bool mode_emits(AnalysisMode mode, const FeatureSpec& row) {
  // Comes before the mode, so that even the full mode leaves out a feature that must be asked for
  // by name.
  if (row.explicit_only) return false;
  switch (mode) {
    case AnalysisMode::kCompact: return false;
    case AnalysisMode::kPlaylist: return !row.full_only;
    case AnalysisMode::kFull: return true;
  }
  return false;
}

bool has_model(const AnalysisConfig& config) { return config.genre_model || config.vocalness_model; }

std::string joined_registry_names() {
  std::vector<std::string_view> names;
  for (const auto& row : FEATURE_REGISTRY) names.push_back(row.name);
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

std::expected<void, error::TymbraError> validate_features(const std::optional<FeatureSet>& features) {
  if (!features) return {};
  std::vector<std::string> unknown;
  for (const auto& name : *features) {
    if (find_feature(name) == nullptr) unknown.push_back(name);
  }
  if (unknown.empty()) return {};
  std::sort(unknown.begin(), unknown.end());
  return std::unexpected(error::InvalidParameter{
      "features", fmt::format("unknown feature(s): {}; valid features: {}", fmt::join(unknown, ", "),
                              joined_registry_names())});
}

bool needs_aggression(const std::optional<FeatureSet>& features) {
  return features && set_holds(*features, "aggression");
}

bool emits(const AnalysisConfig& config, std::string_view name) {
  // Looked up before any early return, so an unregistered name stops the process whatever the
  // configuration.
  const FeatureSpec& row = registered(name);
  if (!config.features) return mode_emits(config.mode, row);
  if (set_holds(*config.features, name)) return true;
  // A request for only "embedding" reports "mfcc" and the other companions too, but not a feature
  // outside that list.
  if (set_holds(*config.features, "embedding")) return is_one_of(name, kEmbeddingCompanions);
  return false;
}

bool wants(const AnalysisConfig& config, std::string_view name) {
  const FeatureSpec& row = registered(name);
  // In compact mode with a genre model and no request, "key" is wanted here although emits returns
  // false for it. In the same way a request for only "aggression" wants "energy" without reporting
  // it.
  if (has_model(config) && is_one_of(name, kModelInputs)) return true;
  if (needs_aggression(config.features) && is_one_of(name, kAggressionInputs)) return true;
  if (config.features) return emits(config, name);
  return mode_emits(config.mode, row);
}

bool needs_extended(const AnalysisConfig& config) {
  if (has_model(config) || needs_aggression(config.features)) return true;
  if (!config.features) return config.mode != AnalysisMode::kCompact;
  // Only the requested names themselves are checked, not the companions of "embedding", whose own
  // registry row decides. Names that are not registered are passed over.
  return std::any_of(config.features->begin(), config.features->end(), [](const std::string& name) {
    const FeatureSpec* row = find_feature(name);
    return row != nullptr && row->extended;
  });
}

std::optional<std::vector<std::string>> requested_feature_names(const AnalysisConfig& config) {
  if (!config.features) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& name : *config.features) {
    // Takes the registry's spelling, so names that differ only in letter case become equal.
    if (const FeatureSpec* row = find_feature(name)) names.emplace_back(row->name);
  }
  // Sorting again is needed since the spelling may have changed the order, and unique removes only
  // neighbouring duplicates. A request of "Energy", "KEY" and "energy" ends as "energy", "key".
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace tymbra::analyze
