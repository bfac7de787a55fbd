#pragma once
#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::record {
struct AnalysisRecord;
}
namespace tymbra::vocal_model {
class VocalnessModel;
}

namespace cadentia::scan {

namespace cache {
class Cache;
}

// Brings a stale record of schema 3 to 5 up to the current schema without the audio: its
// vocalness and instrumentalness come again from its stored embedding through `model`, its
// chord summary from its stored chord sequence. True when it upgraded the record; false,
// leaving it exactly as it was, when the record is fresh already, needs the audio (aggression
// requested or stored, another feature list, mode or embedding), or the model cannot predict.
bool migrate_cached_record(record::AnalysisRecord& record, std::span<const std::string> features,
                           const tymbra::vocal_model::VocalnessModel& model);

// Upgrades and saves every record the index names that migrate_cached_record can upgrade;
// the number upgraded (per content hash). A record file that cannot be read as a record is
// left for the scan to analyse again, and so is a record of other content under that name.
// Fails with the index's errors, a record's read or save
// error.
[[nodiscard]] std::expected<std::size_t, error::CadentiaError> migrate_library_records(
    const cache::Cache& cache, std::span<const std::string> features,
    const tymbra::vocal_model::VocalnessModel& model);

}  // namespace cadentia::scan
