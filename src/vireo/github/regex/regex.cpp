/*
 * Compiles PCRE2 patterns and runs them, turning library return codes into std::expected results.
 * Compiling tallies the pattern in a process-wide map under a mutex, then puts the compiled code
 * under shared ownership. Each find call builds its own match data and limited context, so
 * concurrent calls share only the read-only code. Removal repeats find and copies the text between
 * matches.
 */
#include "vireo/github/regex/regex.hpp"

// Must be defined before pcre2.h is included, since it selects the 8-bit functions that the
// generic names map to.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <pcre2.h>

namespace vireo::github::regex {
namespace {

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (length < 0) return fmt::format("PCRE2 error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

struct CompileLog {
  std::mutex mutex;
  std::map<std::string, std::uint64_t, std::less<>> counts;  // guarded by mutex
};

CompileLog& compile_log() {
  static CompileLog log;
  return log;
}

// Runs before the pattern is compiled, so a pattern that fails to compile is counted too.
void count_compile(std::string_view pattern) {
  auto& log = compile_log();
  std::lock_guard lock(log.mutex);
  ++log.counts[std::string(pattern)];
}

struct MatchResources {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data;
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context;
};

MatchResources match_resources(const pcre2_code* code) {
  MatchResources resources{{pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free},
                           {pcre2_match_context_create(nullptr), &pcre2_match_context_free}};
  pcre2_set_match_limit(resources.context.get(), Regex::kMatchLimit);
  return resources;
}

// The offset vector holds a begin/end pair per group, and `count` is the highest group that
// matched plus one. With "(a)|(b)", subject "b" gives count 3 and an empty entry for group 1,
// while subject "a" gives count 2, so group 2 has no entry at all; check the size before indexing.
Match read_groups(pcre2_match_data* data, int count) {
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  Match match;
  for (int group = 0; group < count; ++group) {
    const auto begin = ovector[2 * group];
    if (begin == PCRE2_UNSET) {
      match.groups.emplace_back();
    } else {
      match.groups.push_back(Span{begin, ovector[2 * group + 1]});
    }
  }
  return match;
}

}  // namespace

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  count_compile(pattern);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (code == nullptr) return std::unexpected(fmt::format("{} at offset {}", pcre2_message(error), offset));
  return Regex(std::shared_ptr<pcre2_real_code_8>(code, &pcre2_code_free));
}

std::uint64_t Regex::compiles_of(std::string_view pattern) {
  auto& log = compile_log();
  std::lock_guard lock(log.mutex);
  const auto found = log.counts.find(pattern);
  return found == log.counts.end() ? 0 : found->second;
}

std::expected<std::optional<Match>, MatchFailure> Regex::find(std::string_view subject, std::size_t start) const {
  auto resources = match_resources(code_.get());
  // Texts from outside may hold ill-formed UTF-8; PCRE2 then reports an error instead of reading it.
  const int result = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                                 start, 0, resources.data.get(), resources.context.get());
  if (result == PCRE2_ERROR_NOMATCH) return std::optional<Match>{};
  if (result < 0) return std::unexpected(MatchFailure{result == PCRE2_ERROR_MATCHLIMIT, pcre2_message(result)});
  // Zero means a match whose groups did not all fit the offset vector; every pair it does hold is
  // then read.
  const int groups = result == 0 ? static_cast<int>(pcre2_get_ovector_count(resources.data.get())) : result;
  return std::optional<Match>{read_groups(resources.data.get(), groups)};
}

std::string Regex::remove_all(std::string_view subject) const {
  std::string out;
  std::size_t kept_from = 0;
  std::size_t search_from = 0;
  // The bound is inclusive so that a pattern can still match empty at the very end. Removing "ab"
  // from "xabyab" finds 1 to 3 and keeps "x", finds 4 to 6 and keeps "y", then fails from 6 and
  // returns "xy".
  while (search_from <= subject.size()) {
    const auto found = find(subject, search_from);
    if (!found || !*found) break;
    const Span whole = *(*found)->groups.front();
    out.append(subject.substr(kept_from, whole.begin - kept_from));
    kept_from = whole.end;
    // An empty match would find itself again; step past it.
    search_from = whole.end > whole.begin ? whole.end : whole.end + 1;
  }
  out.append(subject.substr(std::min(kept_from, subject.size())));
  return out;
}

}  // namespace vireo::github::regex
