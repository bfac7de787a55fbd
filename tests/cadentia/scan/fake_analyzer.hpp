#pragma once
// A scan analyzer that decodes nothing: it makes a record that is fresh for the requested
// features and counts its calls, and fails for files whose name contains "bad".
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/analyzer.hpp"
#include "cadentia/scan/freshness.hpp"

namespace cadentia::testing {

// A record of `source` that is fresh for `features` (no aggression data).
inline record::AnalysisRecord fresh_record(const record::SourceInfo& source, const std::vector<std::string>& features) {
  record::AnalysisRecord r;
  r.source = source;
  r.analysis.provenance = {7, 22050, 512, "playlist", scan::normalized_features(features), {}, "tymbra-vocalness-v2",
                           {}};
  r.analysis.duration_sec = 1.0f;
  r.analysis.embedding_version = 2;
  return r;
}

class FakeAnalyzer final : public scan::Analyzer {
 public:
  explicit FakeAnalyzer(std::vector<std::string> features) : features_(std::move(features)) {}

  std::expected<scan::AnalyzedTrack, tymbra::error::TymbraError> analyze_one(
      const scan::AnalyzeRequest& request) const override {
    {
      const std::lock_guard lock(mutex_);
      calls_[request.source.content_hash] += 1;
      paths_.push_back(request.source.path);
    }
    if (on_call) on_call(request);
    if (request.path.filename().string().find("bad") != std::string::npos) {
      const std::string named = failure_names_file ? ": " + request.path.string() : "";
      if (fails_for_now) return std::unexpected(tymbra::error::TymbraError(tymbra::error::AudioFile{"busy" + named}));
      return std::unexpected(tymbra::error::TymbraError(tymbra::error::Decode{"frame broken" + named}));
    }
    return scan::AnalyzedTrack{fresh_record(request.source, features_)};
  }

  std::size_t calls() const {
    const std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [hash, count] : calls_) n += count;
    return n;
  }
  std::map<std::string, int> calls_by_hash() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> paths() const {
    const std::lock_guard lock(mutex_);
    return paths_;
  }

  std::uint64_t memory_estimate(const scan::AnalyzeRequest&) const override { return estimate; }

  // Runs inside every call, before the result is made (from worker threads).
  std::function<void(const scan::AnalyzeRequest&)> on_call;
  std::uint64_t estimate = 0;  // what memory_estimate reports for every file
  bool failure_names_file = false;  // the refusal ends with the refused file's path
  bool fails_for_now = false;       // the refusal is a read fault of the moment, not a decoding one

 private:
  std::vector<std::string> features_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, int> calls_;
  mutable std::vector<std::string> paths_;
};

}  // namespace cadentia::testing
