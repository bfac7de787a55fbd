#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace vireo::github::regex {

// Byte offsets [begin, end) of a matched group inside the subject.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// One match: group 0 is the whole match; a group that took no part is empty.
struct Match {
  std::vector<std::optional<Span>> groups;
};

// Why a match gave no answer: the match limit was hit, or PCRE2 reported another error.
struct MatchFailure {
  bool limit_hit = false;
  std::string message;
};

// A compiled PCRE2 pattern (UTF, UCP), matched under a match limit. Immutable after
// compilation, so one instance may be matched from many threads at once.
class Regex {
 public:
  // Matching steps allowed per call before the match gives up with `limit_hit`.
  static constexpr std::uint32_t kMatchLimit = 1'000'000;

  // Compiles `pattern`; fails with PCRE2's message and the offset of the fault.
  [[nodiscard]] static std::expected<Regex, std::string> compile(std::string_view pattern);
  // How often `pattern` has been compiled in this process, for tests that check compile-once.
  static std::uint64_t compiles_of(std::string_view pattern);

  // The first match in `subject` at or after byte `start`, nothing when none.
  [[nodiscard]] std::expected<std::optional<Match>, MatchFailure> find(std::string_view subject,
                                                                       std::size_t start = 0) const;
  // `subject` with every match removed; stops removing at the first failed match.
  std::string remove_all(std::string_view subject) const;

 private:
  explicit Regex(std::shared_ptr<pcre2_real_code_8> code) : code_(std::move(code)) {}
  std::shared_ptr<pcre2_real_code_8> code_;
};

}  // namespace vireo::github::regex
