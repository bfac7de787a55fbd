#pragma once
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "cadentia/scan/analyzer.hpp"
#include "tymbra/analyze/analysis_config.hpp"

namespace cadentia::scan {

// The analyzer on the system's audio analysis library: decodes the file with its tags,
// resamples once to 22050 Hz when aggression is requested at another rate, and analyses the
// signal with its configuration. The configuration never changes, so all workers share one.
class TymbraAnalyzer final : public Analyzer {
 public:
  explicit TymbraAnalyzer(tymbra::analyze::AnalysisConfig config) : config_(std::move(config)) {}

  // The configuration of a library scan: `features` as an explicit request, mode playlist (the
  // mode fresh records carry), no genre model, the given vocalness model.
  static tymbra::analyze::AnalysisConfig scan_config(
      std::span<const std::string> features, std::shared_ptr<const tymbra::vocal_model::VocalnessModel> vocalness);

  // Fails with the feature validation's error before the file is opened, or with the error of
  // decoding, resampling or analysing.
  [[nodiscard]] std::expected<AnalyzedTrack, tymbra::error::TymbraError> analyze_one(
      const AnalyzeRequest& request) const override;

  // From the file's header: a fixed part plus, per second of audio, a multiple of the decoded
  // mono signal's bytes (the signal, its 22050 Hz copy and the analysis's per-frame series);
  // the fixed part alone when the header cannot be read (the analysis then fails early).
  [[nodiscard]] std::uint64_t memory_estimate(const AnalyzeRequest& request) const override;

 private:
  tymbra::analyze::AnalysisConfig config_;
};

}  // namespace cadentia::scan
