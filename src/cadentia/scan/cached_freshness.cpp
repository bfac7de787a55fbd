/*
 * Answers freshness questions about cached records through a memo, so files that share content
 * read its record once. It also sorts load errors into damaged records, which the caller may
 * replace, and errors it must pass on.
 */
#include "cadentia/scan/cached_freshness.hpp"

#include <system_error>
#include <variant>

#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/analysis_conversion.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/freshness.hpp"

namespace cadentia::scan {

std::expected<CachedRecord, error::CadentiaError> cached_record(const cache::Cache& cache,
                                                                const std::string& content_hash,
                                                                std::span<const std::string> features,
                                                                FreshnessMemo& memo) {
  // The memo is keyed by hash alone, so one memo serves one set of features.
  if (const auto known = memo.find(content_hash); known != memo.end()) return known->second;
  auto record = cache.load_record(content_hash);
  if (!record) return std::unexpected(std::move(record.error()));
  CachedRecord cached;
  // A missing record, or one that names other content, is memoised as not fresh and without
  // damage.
  if (*record && (*record)->source.content_hash == content_hash) {
    cached = {record_is_fresh_for_features(**record, features), recorded_damage(**record)};
  }
  memo.emplace(content_hash, cached);
  return cached;
}

bool is_damaged_record_error(const error::CadentiaError& error) {
  if (std::holds_alternative<error::Cache>(error.kind())) return true;
  const auto* io = std::get_if<error::Io>(&error.kind());
  return io != nullptr && io->code == std::errc::illegal_byte_sequence;
}

}  // namespace cadentia::scan
