#pragma once
#include <expected>
#include <filesystem>
#include <vector>

#include "cadentia/error/cadentia_error.hpp"
#include "cadentia/record/analysis_record.hpp"

namespace cadentia::scan {

// The library's cached records that are fresh for the default features, one per content
// hash, ordered by hash. Fails with Io "no such folder: {root}" unless the root is a folder,
// with the index's errors, or with a Cache error naming the entry whose record is missing or
// holds another hash; no partial list is returned.
[[nodiscard]] std::expected<std::vector<record::AnalysisRecord>, error::CadentiaError> load_records(
    const std::filesystem::path& library_root);

}  // namespace cadentia::scan
