#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"

// The answers an EXISTS gives its inner candidates over one statement: where everything the
// pattern asks past its first hop, and its inner WHERE, reads only the node that hop reaches,
// that node's answer holds for every row that reaches it, so each is judged once, or all of
// them at once by one run of the rest of the pattern once many rows have asked.
namespace ombrel::graph::languages::cypher::executor::where_clause {

// The pattern split at its first hop: (a)-[r]->(c) from the bound first node, and the rest
// from c, which then carries a name.
struct CandidateSplit {
  std::vector<core::pattern_matching::PatternElement> first_hop;
  std::vector<core::pattern_matching::Pattern> rest;
  std::string candidate;
};

// How the candidates of one pattern are being answered; once all are, the anchors that reach a
// passing one may be marked too, and a row's answer is then its anchor's mark.
enum class CandidateRoad : std::uint8_t { kOneByOne, kAllAtOnce, kAllAnswered, kAnchorsMarked, kOneByOneOnly };

// One EXISTS pattern's answers, one a node slot: 0 not judged yet, 1 no, 2 yes. Threads that
// judge the same node at once give it the same answer, so a plain store is enough.
struct CandidateAnswers {
  CandidateAnswers(std::optional<CandidateSplit> split, std::uint32_t slots)
      : split(std::move(split)), answers(slots) {}
  const std::optional<CandidateSplit> split;  // none: the pattern's shape has no candidates
  std::vector<std::atomic<std::uint8_t>> answers;
  std::vector<bool> anchors;  // one a node slot, written before the road turns kAnchorsMarked
  std::atomic<std::uint64_t> asks{0};
  std::atomic<CandidateRoad> road{CandidateRoad::kOneByOne};
};

// The answers of each EXISTS pattern of one statement, by the pattern's address in the planned
// query, which outlives the statement's run. Safe for many threads.
class ExistsCandidateMemos {
 public:
  ExistsCandidateMemos() = default;
  // Moved only while no thread uses it, as the executor's cell makes it.
  ExistsCandidateMemos(ExistsCandidateMemos&& other) noexcept : answers_(std::move(other.answers_)) {}

  // The answers of `pattern`, made on the first ask with the split `make()` gives and `slots`
  // node slots; borrowed for the memo's life.
  template <class Make>
  CandidateAnswers& of(const core::pattern_matching::Pattern& pattern, std::uint32_t slots, Make&& make) const {
    std::lock_guard lock(mutex_);
    auto& answers = answers_[&pattern];
    if (!answers) answers = std::make_unique<CandidateAnswers>(make(), slots);
    return *answers;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::unordered_map<const core::pattern_matching::Pattern*, std::unique_ptr<CandidateAnswers>> answers_;
};

}  // namespace ombrel::graph::languages::cypher::executor::where_clause
