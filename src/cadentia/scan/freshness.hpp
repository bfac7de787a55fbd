#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cadentia::record {
struct AnalysisRecord;
}

namespace cadentia::scan {

// The analysis record schema and similarity embedding versions a fresh record carries.
inline constexpr std::uint32_t kSchemaVersion = 7;
inline constexpr std::uint32_t kEmbeddingVersion = 2;

// The 26 features a scan requests when the caller names none, in their fixed order.
std::vector<std::string> default_features();
// The distinct names of `features` in ascending byte order; letter case is kept.
std::vector<std::string> normalized_features(std::span<const std::string> features);
// Whether `record` answers a request for `features` now: current schema, mode
// "playlist", exactly the normalized feature list, no genre data, the current vocalness
// model, the current embedding when requested, and aggression data exactly as requested.
bool record_is_fresh_for_features(const record::AnalysisRecord& record, std::span<const std::string> features);
// The aggression part of the test above.
bool aggression_is_fresh(const record::AnalysisRecord& record, bool wants_aggression);

}  // namespace cadentia::scan
