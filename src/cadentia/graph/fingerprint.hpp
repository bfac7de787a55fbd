#pragma once
#include <expected>
#include <map>
#include <span>
#include <string>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::record {
struct AnalysisRecord;
}

namespace cadentia::graph {

// What one source's graph part was built from: BLAKE3 over the record, analysis, embedding and
// graph schema versions and every record's pretty JSON in content-hash order, as 64 lower-case
// hexadecimal digits. The order of `records` does not matter. Fails with the first record whose
// JSON cannot be rendered.
[[nodiscard]] std::expected<std::string, error::CadentiaError> build_input_fingerprint(
    std::span<const record::AnalysisRecord* const> records);
[[nodiscard]] std::expected<std::string, error::CadentiaError> build_input_fingerprint(
    std::span<const record::AnalysisRecord> records);

// The fingerprint of a whole build over its sources' fingerprints (root to fingerprint).
std::string combined_build_input_fingerprint(const std::map<std::string, std::string>& per_source);

}  // namespace cadentia::graph
