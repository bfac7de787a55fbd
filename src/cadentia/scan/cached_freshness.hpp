#pragma once
#include <expected>
#include <map>
#include <span>
#include <string>

#include "cadentia/error/cadentia_error.hpp"
#include "tymbra/core/audio/decode_damage.hpp"

namespace cadentia::scan {

namespace cache {
class Cache;
}

// What a scan or a status report keeps of one cached record.
struct CachedRecord {
  bool fresh = false;
  tymbra::core::audio::DecodeDamage damage{};  // what the record says its file's decoding met
};

// Cached records by content hash, owned by one thread for one scan or status report.
using FreshnessMemo = std::map<std::string, CachedRecord, std::less<>>;

// Whether the cached record of `content_hash` is fresh for `features`, and the damage it keeps:
// the memo's answer when it has one, else read from the cache (no record: not fresh) and
// memoised. Fails with the error of reading the record, memoising nothing.
[[nodiscard]] std::expected<CachedRecord, error::CadentiaError> cached_record(const cache::Cache& cache,
                                                                              const std::string& content_hash,
                                                                              std::span<const std::string> features,
                                                                              FreshnessMemo& memo);

// Whether a failure to load a record means its file is damaged (cut short, not a record,
// not text) rather than unreadable: such a record is stale and its content analysed again.
bool is_damaged_record_error(const error::CadentiaError& error);

}  // namespace cadentia::scan
