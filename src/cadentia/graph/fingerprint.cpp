#include "cadentia/graph/fingerprint.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "cadentia/record/analysis_record.hpp"
#include "common/hash/blake3.hpp"

namespace cadentia::graph {
namespace {

// Record schema, similarity embedding and graph schema versions.
constexpr std::string_view kVersionTexts[] = {"6", "2", "3"};

// Feeds one length-prefixed piece: its byte count as a little-endian u64, then the bytes.
void feed_field(common::hash::Blake3& hasher, std::string_view bytes) {
  std::uint8_t length[8];
  std::uint64_t n = bytes.size();
  for (auto& byte : length) {
    byte = static_cast<std::uint8_t>(n & 0xFF);
    n >>= 8;
  }
  hasher.update(length);
  hasher.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string hex_digest(const common::hash::Blake3& hasher) { return common::hash::to_hex(hasher.finalize()); }

}  // namespace

std::expected<std::string, error::CadentiaError> build_input_fingerprint(
    std::span<const record::AnalysisRecord* const> records) {
  std::vector<std::pair<std::string_view, std::string>> pairs;
  pairs.reserve(records.size());
  for (const record::AnalysisRecord* record : records) {
    auto json = record->to_json_pretty();
    if (!json) return std::unexpected(std::move(json.error()));
    pairs.emplace_back(record->source.content_hash, std::move(*json));
  }
  std::stable_sort(pairs.begin(), pairs.end());
  common::hash::Blake3 hasher;
  feed_field(hasher, "cadentia-build-input-v1");
  for (const std::string_view version : kVersionTexts) feed_field(hasher, version);
  feed_field(hasher, std::to_string(records.size()));
  for (const auto& [hash, json] : pairs) {
    feed_field(hasher, hash);
    feed_field(hasher, json);
  }
  return hex_digest(hasher);
}

std::expected<std::string, error::CadentiaError> build_input_fingerprint(
    std::span<const record::AnalysisRecord> records) {
  std::vector<const record::AnalysisRecord*> refs;
  refs.reserve(records.size());
  for (const auto& record : records) refs.push_back(&record);
  return build_input_fingerprint(std::span<const record::AnalysisRecord* const>(refs));
}

std::string combined_build_input_fingerprint(const std::map<std::string, std::string>& per_source) {
  common::hash::Blake3 hasher;
  feed_field(hasher, "cadentia-combined-build-input-v1");
  feed_field(hasher, std::to_string(per_source.size()));
  for (const auto& [root, fingerprint] : per_source) {
    feed_field(hasher, root);
    feed_field(hasher, fingerprint);
  }
  return hex_digest(hasher);
}

}  // namespace cadentia::graph
