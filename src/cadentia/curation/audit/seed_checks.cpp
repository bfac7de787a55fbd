/*
 * Compares a track with a group of reference seeds and reports each target it misses. Seed
 * features are averaged into baselines, seed_features lines these up with the track's values and
 * the policy's directions and margins, and check_relative turns one such pairing into at most one
 * finding. Similarity works differently: it looks at the closest seed and not at an average. An
 * absent value stays an empty optional throughout and is not treated as zero.
 */
#include "cadentia/curation/audit/seed_checks.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "cadentia/curation/audit/audit_playlist.hpp"
#include "cadentia/curation/audit/transition_score.hpp"

namespace cadentia::curation::audit {
namespace {

using project::TrackCandidate;
using types::RelativeDirection;

// Seeds without the value are left out of both sum and count, so 0.4, none and 0.8 average to 0.6.
// A seed listed twice weighs twice.
std::optional<double> mean_of(SeedList seeds, std::optional<double> (*value)(const TrackCandidate&)) {
  double sum = 0.0;
  std::size_t count = 0;
  for (const TrackCandidate* seed : seeds) {
    if (const auto v = value(*seed)) {
      sum += *v;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

// For lower and higher, a margin of at most eps asks for a real difference: the value must clear
// the baseline by more than eps, so an equal value misses. With a larger margin the bound itself
// passes: for lower, baseline 0.60 and margin 0.10, a value may go up to 0.50 plus eps.
bool misses_direction(RelativeDirection direction, double v, double b, double m) {
  constexpr double eps = kAuditEpsilon;
  switch (direction) {
    case RelativeDirection::kLower: return m <= eps ? v + eps >= b : v > b - m + eps;
    // A margin of zero switches this check off; it does not demand an exact match.
    case RelativeDirection::kSimilar: return m > 0.0 && std::abs(v - b) > m + eps;
    case RelativeDirection::kHigher: return m <= eps ? v <= b + eps : b + m > v + eps;
    case RelativeDirection::kAny: return false;
  }
  return false;
}

std::string_view miss_code(RelativeDirection direction) {
  switch (direction) {
    case RelativeDirection::kLower: return "seed_relative_not_lower";
    case RelativeDirection::kSimilar: return "seed_relative_not_similar";
    // check_relative asks for a code only after a miss, and kAny cannot miss, so this branch
    // stands for kHigher.
    default: return "seed_relative_not_higher";
  }
}

}  // namespace

SeedBaselines SeedBaselines::from_tracks(SeedList seeds) {
  SeedBaselines b;
  b.energy = mean_of(seeds, [](const TrackCandidate& c) { return c.energy; });
  b.arousal = mean_of(seeds, [](const TrackCandidate& c) { return c.arousal_index; });
  b.tension = mean_of(seeds, [](const TrackCandidate& c) { return c.tension_index; });
  b.vocalness = mean_of(seeds, [](const TrackCandidate& c) { return c.vocalness; });
  // Stricter than the other four baselines: a single seed without usable evidence leaves
  // aggression without a baseline, and a relative aggression target then ends in
  // "aggression_unknown". With no seeds all_of is true, but mean_of still returns none.
  const bool all_usable =
      std::ranges::all_of(seeds, [](const TrackCandidate* s) { return usable_aggression(*s).has_value(); });
  if (all_usable) b.aggression = mean_of(seeds, usable_aggression);
  return b;
}

std::optional<double> usable_aggression(const TrackCandidate& c) {
  if (c.aggression.status != types::AggressionStatus::kAvailable) return std::nullopt;
  return c.aggression.score;
}

// The order is part of the contract: seed_constraint_issues reads the first four by index and
// treats index 4 as aggression.
std::array<SeedFeature, 5> seed_features(const TrackCandidate& c, const SeedBaselines& b,
                                         const types::FeatureTargets& t) {
  return {{{"energy", c.energy, b.energy, t.relative_energy, t.relative_energy_margin},
           {"arousal", c.arousal_index, b.arousal, t.relative_arousal, t.relative_arousal_margin},
           {"tension", c.tension_index, b.tension, t.relative_tension, t.relative_tension_margin},
           {"vocalness", c.vocalness, b.vocalness, t.relative_vocalness, t.relative_vocalness_margin},
           {"aggression", usable_aggression(c), b.aggression, t.relative_aggression, t.relative_aggression_margin}}};
}

// Margins are not looked at, since a margin means nothing while its direction is kAny.
bool has_seed_targets(const types::FeatureTargets& t) {
  return t.seed_similarity != types::SeedSimilarityPreference::kNeutral || t.min_seed_similarity.has_value() ||
         t.relative_energy != RelativeDirection::kAny || t.relative_arousal != RelativeDirection::kAny ||
         t.relative_tension != RelativeDirection::kAny || t.relative_vocalness != RelativeDirection::kAny ||
         t.relative_aggression != RelativeDirection::kAny;
}

std::optional<double> max_seed_similarity(const TrackCandidate& candidate, SeedList seeds) {
  if (!candidate.embedding.has_value()) return std::nullopt;
  std::optional<double> best;
  for (const TrackCandidate* seed : seeds) {
    if (!seed->embedding.has_value()) continue;
    const auto similarity = embedding_similarity(candidate.embedding->values(), seed->embedding->values());
    // The first similarity found is compared with itself, so no artificial starting value can
    // enter the result.
    if (similarity.has_value()) best = std::max(best.value_or(*similarity), *similarity);
  }
  return best;
}

std::vector<Finding> seed_constraint_issues(const TrackCandidate& candidate, SeedList seeds,
                                            const SeedBaselines& baselines, const types::PlaylistPolicy& policy) {
  const auto& t = policy.targets;
  std::vector<Finding> findings;
  if (t.seed_similarity != types::SeedSimilarityPreference::kNeutral || t.min_seed_similarity.has_value()) {
    const auto similarity = max_seed_similarity(candidate, seeds);
    // A preference alone already requires a usable similarity, so this finding can appear without
    // a minimum being set; the too-low finding needs one.
    if (!similarity.has_value()) {
      findings.push_back({"seed_similarity_missing", "track or reference seed has no usable similarity embedding"});
    } else if (t.min_seed_similarity.has_value() && *t.min_seed_similarity > *similarity + kAuditEpsilon) {
      findings.push_back({"seed_similarity_too_low", fmt::format("seed similarity {:.3f} is below {:.3f}", *similarity,
                                                                 *t.min_seed_similarity)});
    }
  }
  const auto features = seed_features(candidate, baselines, t);
  for (std::size_t i = 0; i < 4; ++i) {
    const SeedFeature& f = features[i];
    check_relative(findings, f.word, f.value, f.baseline, f.direction, f.margin);
  }
  const SeedFeature& aggression = features[4];
  if (aggression.direction != RelativeDirection::kAny) {
    // Tested before check_relative, which would report the absence as "seed_relative_missing" and
    // not under aggression's own code.
    if (aggression.value.has_value() && aggression.baseline.has_value()) {
      check_relative(findings, aggression.word, aggression.value, aggression.baseline, aggression.direction,
                     aggression.margin);
    } else {
      findings.push_back({"aggression_unknown",
                          fmt::format("relative aggression requires comparable {} evidence on the track and every "
                                      "reference baseline",
                                      project::kSupportedAggressionModel)});
    }
  }
  return findings;
}

void check_relative(std::vector<Finding>& findings, std::string_view feature, std::optional<double> value,
                    std::optional<double> baseline, RelativeDirection direction, double margin) {
  if (direction == RelativeDirection::kAny) return;
  if (!value.has_value() || !baseline.has_value()) {
    findings.push_back(
        {"seed_relative_missing", fmt::format("{} is missing on the track or every reference seed", feature)});
    return;
  }
  if (!misses_direction(direction, *value, *baseline, margin)) return;
  findings.push_back({std::string(miss_code(direction)),
                      fmt::format("{} {:.3f} does not satisfy {} against seed baseline {:.3f} with margin {:.3f}",
                                  feature, *value, types::display_name(direction), *baseline, margin)});
}

}  // namespace cadentia::curation::audit
