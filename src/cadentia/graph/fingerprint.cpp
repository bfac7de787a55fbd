#include "cadentia/graph/fingerprint.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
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

// The error of the first record, in the order given, whose JSON cannot be rendered; `met` is
// one such error already seen.
error::CadentiaError first_render_error(std::span<const record::AnalysisRecord* const> records,
                                        error::CadentiaError met) {
  for (const record::AnalysisRecord* record : records) {
    if (auto json = record->to_json_pretty(); !json) return std::move(json.error());
  }
  return met;
}

}  // namespace

std::expected<std::string, error::CadentiaError> build_input_fingerprint(
    std::span<const record::AnalysisRecord* const> records) {
  // Hashing in content-hash order as each text is rendered gives the digest of the sorted pairs
  // without holding every text; only records sharing a content hash are held, to order them by JSON.
  std::vector<const record::AnalysisRecord*> sorted(records.begin(), records.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return a->source.content_hash < b->source.content_hash;
  });
  common::hash::Blake3 hasher;
  feed_field(hasher, "cadentia-build-input-v1");
  for (const std::string_view version : kVersionTexts) feed_field(hasher, version);
  feed_field(hasher, std::to_string(records.size()));
  std::vector<std::string> texts;
  for (std::size_t begin = 0; begin < sorted.size();) {
    const std::string& hash = sorted[begin]->source.content_hash;
    std::size_t end = begin + 1;
    while (end < sorted.size() && sorted[end]->source.content_hash == hash) ++end;
    texts.clear();
    for (std::size_t i = begin; i < end; ++i) {
      auto json = sorted[i]->to_json_pretty();
      if (!json) return std::unexpected(first_render_error(records, std::move(json.error())));
      texts.push_back(std::move(*json));
    }
    std::sort(texts.begin(), texts.end());
    for (const auto& json : texts) {
      feed_field(hasher, hash);
      feed_field(hasher, json);
    }
    begin = end;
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
