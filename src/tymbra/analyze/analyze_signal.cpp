/*
 * Checks a mono signal and its request, then runs the track pipeline, with the aggression scores
 * taken inside that run or before it. One pipeline call is enough when aggression is not requested
 * or the signal is already at 22050 Hz. Otherwise the scores are computed first from 22050 Hz
 * audio, the pipeline runs on the original signal with aggression struck from the request, and
 * with_aggression merges the two. The scan that rejects non-finite samples also counts zero
 * crossings, so the pipeline is handed that rate ready-made.
 */
#include "tymbra/analyze/analyze_signal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tymbra/aggression/score_evidence.hpp"
#include "tymbra/analyze/aggression_dsp/aggression_pass.hpp"
#include "tymbra/analyze/analysis_config.hpp"

namespace tymbra::analyze {
namespace {

// analyze_signal compares the input rate with this to decide whether aggression can stay in the
// pipeline's request or needs a resampled pass of its own.
constexpr std::uint32_t kCanonicalRate = 22050;

// Ignores ASCII case without consulting the locale, so "Aggression" matches as well. The length
// test comes first and keeps the loop from reading past the end of a shorter name.
bool is_aggression(const std::string& name) {
  constexpr std::string_view kName = "aggression";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kName[i]) return false;
  }
  return true;
}

void add_aggression_members(const aggression::AggressionScores& scores, TrackAnalysis& a) {
  // The score is absent when the scorer marks it unavailable; the confidence and the component
  // values are copied in either case.
  a.aggression_score = scores.available ? std::optional<float>(scores.score) : std::nullopt;
  a.aggression_confidence = scores.confidence;
  a.aggression_forcefulness = scores.forcefulness;
  a.aggression_harshness = scores.harshness;
  a.aggression_tension = scores.tension;
  a.aggression_rhythm = scores.rhythm;
}

std::expected<void, error::TymbraError> check_not_empty(std::span<const float> signal) {
  if (signal.empty()) return std::unexpected(error::InvalidAudio{"signal must contain at least one sample"});
  return {};
}

// The aggression members' scores from the 22050 Hz signal.
std::expected<aggression::AggressionScores, error::TymbraError> aggression_scores(std::span<const float> canonical) {
  if (auto ok = check_not_empty(canonical); !ok) return std::unexpected(ok.error());
  // Called only for its finiteness check; the rate is dropped. An index in its error counts 22050
  // Hz samples, not those of the caller's original signal.
  if (auto ok = validated_zero_crossing_rate(canonical); !ok) return std::unexpected(ok.error());
  auto summary = aggression_dsp::aggression_pass(canonical);
  if (!summary) return std::unexpected(summary.error());
  return aggression::score_evidence(*summary);
}

// The main analysis with aggression left out of the request.
std::expected<TrackAnalysis, error::TymbraError> analyze_without_aggression(
    std::span<const float> signal, std::uint32_t sample_rate, const AnalysisConfig& config, float zero_crossing_rate,
    const loudness_ext::ChannelLoudness* file_loudness) {
  if (!config.features) {
    std::fputs("aggression is only enabled by an explicit feature request\n", stderr);
    std::abort();
  }
  // The copy keeps the caller's request whole, since with_aggression still needs it for the
  // provenance. A request for aggression alone becomes an empty list that is still present, so it
  // is not confused with having no list, where the mode decides the features.
  AnalysisConfig without = config;
  std::erase_if(*without.features, is_aggression);
  // The extended flag is worked out from the shortened list, because analyze_signal_inner expects
  // it to agree with the config it is given.
  return analyze_signal_inner(signal, sample_rate, needs_extended(without), without, zero_crossing_rate,
                              file_loudness);
}

// The main analysis's error comes before the aggression's.
std::expected<TrackAnalysis, error::TymbraError> with_aggression(
    std::expected<TrackAnalysis, error::TymbraError> result,
    const std::expected<aggression::AggressionScores, error::TymbraError>& scores, const AnalysisConfig& config) {
  if (!result) return result;
  if (!scores) return std::unexpected(scores.error());
  add_aggression_members(*scores, *result);
  // The pipeline saw the shortened request, so the full one and the aggression model's id are
  // written into the provenance here.
  result->provenance.requested_features = requested_feature_names(config);
  result->provenance.aggression_model_id = aggression::kAggressionModelId;
  return result;
}

}  // namespace

namespace {

// Of samples [start, end) of x (start > 0): whether one is not finite (its exponent bits all set),
// and how many differ in sign from the sample before; in one loop without a branch, counted in 32
// bits, that vectorises, for 256-bit vectors too.
struct BlockScan {
  bool bad = false;
  std::uint32_t crossings = 0;
};

__attribute__((target_clones("avx2", "default"))) BlockScan scan_block(const float* x, std::size_t start,
                                                                        std::size_t end) {
  constexpr std::uint32_t kExponent = 0x7f800000u;
  const auto not_finite = [&](std::size_t i) {
    return static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(x[i]) & kExponent) == kExponent);
  };
  // Seeding with the sample before start covers sample 0, which the loop never visits as i. A
  // signal of one sample arrives as start = end = 1 and is still checked here.
  std::uint32_t bad = not_finite(start - 1), crossings = 0;
  for (std::size_t i = start; i < end; ++i) {
    bad |= not_finite(i);
    // Zero falls on the same side as negative values: 1, 0, -1, 0, 2 holds two crossings, at 1 to
    // 0 and at 0 to 2.
    crossings += static_cast<std::uint32_t>((x[i - 1] > 0.0f) != (x[i] > 0.0f));
  }
  return {bad != 0, crossings};
}

}  // namespace

// A block of samples at a time; only a block that holds a sample that is not finite is walked
// again to name the first.
std::expected<float, error::TymbraError> validated_zero_crossing_rate(std::span<const float> x) {
  constexpr std::size_t kBlock = 4096;
  std::size_t crossings = 0;
  for (std::size_t start = 0; start < x.size(); start += kBlock) {
    const std::size_t end = std::min(x.size(), start + kBlock);
    // The first block starts at 1 because sample 0 has no predecessor. Later blocks look back
    // across their edge, so the pair 4095 and 4096 is counted once, by the second block.
    const BlockScan block = scan_block(x.data(), std::max<std::size_t>(start, 1), end);
    if (block.bad) {
      // Searching from this block's start finds the first bad sample of the whole signal, since
      // the earlier blocks have already passed.
      const auto first = std::find_if(x.begin() + static_cast<std::ptrdiff_t>(start), x.end(),
                                      [](float v) { return !std::isfinite(v); });
      return std::unexpected(error::InvalidAudio{
          fmt::format("signal sample at index {} is not finite", static_cast<std::size_t>(first - x.begin()))});
    }
    crossings += block.crossings;
  }
  // Divides by the number of samples, not of neighbouring pairs: 1, -1, 1, -1 has three crossings
  // and gives 0.75.
  return x.empty() ? 0.0f : static_cast<float>(crossings) / static_cast<float>(x.size());
}

std::expected<TrackAnalysis, error::TymbraError> analyze_signal(std::span<const float> signal,
                                                                std::uint32_t sample_rate,
                                                                const AnalysisConfig& config,
                                                                const loudness_ext::ChannelLoudness* file_loudness) {
  // The order of the checks fixes which error a caller sees when several things are wrong:
  // features, then rate, then an empty signal, and non-finite samples last.
  if (auto ok = validate_features(config.features); !ok) return std::unexpected(ok.error());
  if (sample_rate == 0) {
    return std::unexpected(error::InvalidParameter{"sr", "sample rate must be greater than zero"});
  }
  if (auto ok = check_not_empty(signal); !ok) return std::unexpected(ok.error());
  if (sample_rate != kCanonicalRate && needs_aggression(config.features)) {
    return analyze_signal_with_canonical_aggression(signal, sample_rate, config, file_loudness);
  }
  auto zcr = validated_zero_crossing_rate(signal);
  if (!zcr) return std::unexpected(zcr.error());
  return analyze_signal_inner(signal, sample_rate, needs_extended(config), config, *zcr, file_loudness);
}

std::expected<TrackAnalysis, error::TymbraError> analyze_signal_with_canonical_aggression(
    std::span<const float> signal, std::uint32_t sample_rate, const AnalysisConfig& config,
    const loudness_ext::ChannelLoudness* file_loudness) {
  auto zcr = validated_zero_crossing_rate(signal);
  if (!zcr) return std::unexpected(zcr.error());
  auto summary = aggression_dsp::aggression_pass_resampled(signal, sample_rate);
  // A failure is held in scores instead of being returned at once, so that the main analysis still
  // runs and its error can take precedence.
  auto scores = summary ? aggression::score_evidence(*summary) : std::unexpected(summary.error());
  return with_aggression(analyze_without_aggression(signal, sample_rate, config, *zcr, file_loudness), scores,
                         config);
}

std::expected<TrackAnalysis, error::TymbraError> analyze_signal_with_precomputed_aggression(
    std::span<const float> signal, std::uint32_t sample_rate, std::vector<float> canonical,
    const AnalysisConfig& config, const loudness_ext::ChannelLoudness* file_loudness) {
  auto zcr = validated_zero_crossing_rate(signal);
  if (!zcr) return std::unexpected(zcr.error());
  // Scored before the main analysis so that the 22050 Hz copy is not held in memory during it; an
  // error waits in scores until with_aggression.
  auto scores = aggression_scores(canonical);
  canonical = std::vector<float>();  // its last reader is done: free it before the main analysis
  return with_aggression(analyze_without_aggression(signal, sample_rate, config, *zcr, file_loudness), scores,
                         config);
}

}  // namespace tymbra::analyze
