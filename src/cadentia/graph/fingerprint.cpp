#include "cadentia/graph/fingerprint.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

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

// Records rendered per pipeline token: enough text to pay for a hand-off to the pool.
constexpr std::size_t kRenderBatch = 16;

// Sorted records [begin, end) and their pretty JSON texts, or the first error met rendering them.
struct RenderBatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<std::string> texts;
  std::optional<error::CadentiaError> error;
};

// The end of the batch starting at `begin`: records sharing a content hash stay in one batch,
// where their texts are ordered.
std::size_t batch_end(std::span<const record::AnalysisRecord* const> sorted, std::size_t begin) {
  std::size_t end = std::min(begin + kRenderBatch, sorted.size());
  while (end < sorted.size() && sorted[end]->source.content_hash == sorted[end - 1]->source.content_hash) ++end;
  return end;
}

void render(std::span<const record::AnalysisRecord* const> sorted, RenderBatch& batch) {
  for (std::size_t i = batch.begin; i < batch.end; ++i) {
    auto json = sorted[i]->to_json_pretty();
    if (!json) {
      batch.error = std::move(json.error());
      return;
    }
    batch.texts.push_back(std::move(*json));
  }
}

// Feeds each (content hash, JSON) pair of the batch, records sharing a hash by JSON.
void feed_batch(common::hash::Blake3& hasher, std::span<const record::AnalysisRecord* const> sorted,
                RenderBatch& batch) {
  for (std::size_t begin = 0; begin < batch.texts.size();) {
    const std::string& hash = sorted[batch.begin + begin]->source.content_hash;
    std::size_t end = begin + 1;
    while (end < batch.texts.size() && sorted[batch.begin + end]->source.content_hash == hash) ++end;
    std::sort(batch.texts.begin() + static_cast<std::ptrdiff_t>(begin),
              batch.texts.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::size_t i = begin; i < end; ++i) {
      feed_field(hasher, hash);
      feed_field(hasher, batch.texts[i]);
    }
    begin = end;
  }
}

// Feeds the pairs of every record, in content-hash order; the first error met rendering one,
// in that order, stops it. Batches are rendered on the pool and hashed in order as they come,
// so only the batches in flight hold their texts.
std::optional<error::CadentiaError> feed_records(common::hash::Blake3& hasher,
                                                 std::span<const record::AnalysisRecord* const> sorted) {
  std::optional<error::CadentiaError> failed;  // the feeding stage's own
  std::atomic<bool> stopping = false;
  const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  std::size_t next = 0;
  const auto take = [&](tbb::flow_control& control) {
    if (next == sorted.size() || stopping.load()) {
      control.stop();
      return RenderBatch{};
    }
    RenderBatch batch{next, batch_end(sorted, next), {}, {}};
    next = batch.end;
    return batch;
  };
  const auto rendered = [&](RenderBatch batch) {
    render(sorted, batch);
    return batch;
  };
  const auto feed = [&](RenderBatch batch) {
    if (failed) return;
    if (batch.error) {
      failed = std::move(batch.error);
      stopping.store(true);
    } else {
      feed_batch(hasher, sorted, batch);
    }
  };
  tbb::parallel_pipeline(2 * threads, tbb::make_filter<void, RenderBatch>(tbb::filter_mode::serial_in_order, take) &
                                          tbb::make_filter<RenderBatch, RenderBatch>(tbb::filter_mode::parallel, rendered) &
                                          tbb::make_filter<RenderBatch, void>(tbb::filter_mode::serial_in_order, feed));
  return failed;
}

}  // namespace

std::expected<std::string, error::CadentiaError> build_input_fingerprint(
    std::span<const record::AnalysisRecord* const> records) {
  std::vector<const record::AnalysisRecord*> sorted(records.begin(), records.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return a->source.content_hash < b->source.content_hash;
  });
  common::hash::Blake3 hasher;
  feed_field(hasher, "cadentia-build-input-v1");
  for (const std::string_view version : kVersionTexts) feed_field(hasher, version);
  feed_field(hasher, std::to_string(records.size()));
  if (auto failed = feed_records(hasher, sorted)) {
    return std::unexpected(first_render_error(records, std::move(*failed)));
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
