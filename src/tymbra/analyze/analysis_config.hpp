#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tymbra/analyze/analysis_mode.hpp"
#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::genre {
struct GenreModel;
}
namespace tymbra::vocal_model {
class VocalnessModel;
}

namespace tymbra::analyze {

// An explicit feature request. Membership is by exact text ("Energy" and "energy" may both be
// members); every lookup compares names ignoring ASCII letter case.
using FeatureSet = std::set<std::string>;

// What one analysis computes and reports. Read-only while analyses run; copies own their
// feature set and share the model handles.
struct AnalysisConfig {
  std::optional<float> bpm_min;  // tempo range handed to beat tracking
  std::optional<float> bpm_max;
  std::optional<FeatureSet> features;  // absent: no explicit request, the mode decides
  std::shared_ptr<const genre::GenreModel> genre_model;            // null: no genre prediction
  std::shared_ptr<const vocal_model::VocalnessModel> vocalness_model;  // null: no vocalness model
  AnalysisMode mode = AnalysisMode::kCompact;
};

// Succeeds when `features` is absent or every name is registered; otherwise InvalidParameter
// `features` listing the unknown names (byte order) and every registered name.
[[nodiscard]] std::expected<void, error::TymbraError> validate_features(const std::optional<FeatureSet>& features);

// Whether the request names "aggression" (ASCII case-insensitive).
bool needs_aggression(const std::optional<FeatureSet>& features);

// Whether the result reports the registered feature `name` (lower-case registry spelling).
// An unregistered name is a defect of the caller and stops the process.
bool emits(const AnalysisConfig& config, std::string_view name);

// Whether the pipeline computes the registered feature `name`: what it emits, plus what a
// model or the aggression evidence needs. Stops the process like `emits`.
bool wants(const AnalysisConfig& config, std::string_view name);

// Whether the pipeline runs its extended descriptor pass.
bool needs_extended(const AnalysisConfig& config);

// The canonical request for the provenance: absent without a request, else the registered
// names in canonical spelling, byte-ordered, without duplicates (possibly empty).
std::optional<std::vector<std::string>> requested_feature_names(const AnalysisConfig& config);

}  // namespace tymbra::analyze
