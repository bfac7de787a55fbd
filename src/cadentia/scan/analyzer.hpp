#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "cadentia/record/analysis_record.hpp"
#include "tymbra/core/audio/decode_damage.hpp"
#include "tymbra/error/tymbra_error.hpp"

namespace cadentia::scan {

// One track to analyse: where to decode it from and what the record says of its source.
struct AnalyzeRequest {
  std::filesystem::path path;  // as discovered (root joined with the file's components)
  record::SourceInfo source;
};

// What analysing one track gives: its record, and what decoding left out as damaged (the
// record's figures come from the rest).
struct AnalyzedTrack {
  record::AnalysisRecord record;
  tymbra::core::audio::DecodeDamage damage{};
};

// Turns one audio file into its analysis record. The scan shares one analyzer between all
// its workers, so implementations must be safe to call from several threads at once.
class Analyzer {
 public:
  virtual ~Analyzer() = default;
  // The track's record (source copied from the request), or the analysis library's error.
  // Writes nothing to disk.
  [[nodiscard]] virtual std::expected<AnalyzedTrack, tymbra::error::TymbraError> analyze_one(
      const AnalyzeRequest& request) const = 0;
  // The memory analysing the request's file is expected to take at its peak, in bytes, for the
  // scan's memory budget; 0 (the default) for analyzers that take next to none.
  [[nodiscard]] virtual std::uint64_t memory_estimate(const AnalyzeRequest&) const { return 0; }
};

}  // namespace cadentia::scan
