#pragma once
#include <optional>

#include "cadentia/record/analysis_record.hpp"
#include "tymbra/core/audio/decode_damage.hpp"

namespace tymbra::analyze {
struct TrackAnalysis;
}
namespace tymbra::core::audio {
struct TrackTags;
}

namespace cadentia::scan {

// The record of one analysed track: record version 1, `source` as given, the decoder's tags,
// and the analysis taken over member by member (its values moved out), the analysis mode
// stored as its name ("compact", "playlist" or "full").
record::AnalysisRecord make_analysis_record(record::SourceInfo source,
                                            const std::optional<tymbra::core::audio::TrackTags>& tags,
                                            tymbra::analyze::TrackAnalysis&& analysis);

// The damage as a record keeps it; none when decoding met none.
std::optional<record::DecodeDamageDto> damage_record(const tymbra::core::audio::DecodeDamage& damage);
// The damage a record keeps; none in a record without it.
tymbra::core::audio::DecodeDamage recorded_damage(const record::AnalysisRecord& record);

}  // namespace cadentia::scan
