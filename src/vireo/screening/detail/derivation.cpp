/*
 * Derives search keywords and a language stack from a repository's metadata. Keywords are
 * collected in order from topics and then the description into one list that also serves as the
 * duplicate check; the stack comes from ranking languages by size. Missing or mistyped fields add
 * nothing instead of failing.
 */
#include "vireo/screening/detail/derivation.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "vireo/github/json_read.hpp"
#include "vireo/screening/scoring.hpp"

namespace vireo::screening::detail {
namespace {

constexpr std::size_t kMaxKeywords = 14;
constexpr std::size_t kMaxStack = 2;
// Lengths count UTF-8 bytes, not characters. A token "cli" is therefore long enough from a topic
// but not from a description, where 4 bytes are needed.
constexpr std::size_t kTopicTokenBytes = 3;
constexpr std::size_t kDescriptionTokenBytes = 4;

constexpr std::array<std::string_view, 45> kStopWords{
    "a",      "an",     "the",       "and",     "or",          "of",     "to",      "in",    "on",
    "for",    "with",   "is",        "it",      "its",         "via",    "using",   "used",  "based",
    "written", "powered", "support", "library", "lib",         "tool",   "tools",   "framework",
    "simple", "lightweight", "fast",  "high",    "performance", "easy",   "small",   "modern",
    "minimal", "your",  "you",       "this",    "that",        "from",   "by",      "as",    "at",
    "be",     "are"};

bool is_stop_word(std::string_view token) { return std::ranges::find(kStopWords, token) != kStopWords.end(); }

// Appends tokens in reading order and checks for repeats against the whole list, so a description
// token already taken from a topic is not added again.
void add_tokens(std::vector<std::string>& keywords, std::string_view text, std::size_t min_bytes) {
  for (const std::string& token : tokenize(text)) {
    if (token.size() < min_bytes || is_stop_word(token) || std::ranges::find(keywords, token) != keywords.end()) continue;
    keywords.push_back(token);
  }
}

}  // namespace

std::vector<std::string> derived_keywords(const nlohmann::json& repository) {
  std::vector<std::string> keywords;
  if (const nlohmann::json* topics = github::member_of(repository, "topics"); topics != nullptr && topics->is_array()) {
    for (const auto& topic : *topics) {
      if (topic.is_string()) add_tokens(keywords, topic.get_ref<const std::string&>(), kTopicTokenBytes);
    }
  }
  if (const nlohmann::json* description = github::member_of(repository, "description");
      description != nullptr && description->is_string()) {
    add_tokens(keywords, description->get_ref<const std::string&>(), kDescriptionTokenBytes);
  }
  // The cut follows both sources, so it drops from the end: topics that already give 14 keywords
  // leave no room for the description.
  if (keywords.size() > kMaxKeywords) keywords.resize(kMaxKeywords);
  return keywords;
}

std::vector<std::string> derived_stack(const nlohmann::json& languages) {
  if (!languages.is_object()) return {};
  std::vector<std::pair<std::uint64_t, std::string>> sized;
  for (const auto& [name, bytes] : languages.items()) {
    // Only entries with a readable unsigned count take part in the ranking.
    if (auto count = github::unsigned_of(languages, name)) sized.emplace_back(*count, name);
  }
  // The name breaks ties because this sort is not stable; without it, equal sizes could come out
  // in either order. Go 900, Rust 500 and C 500 give Go, then C.
  std::ranges::sort(sized, [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<std::string> stack;
  for (std::size_t i = 0; i < sized.size() && i < kMaxStack; ++i) stack.push_back(std::move(sized[i].second));
  return stack;
}

}  // namespace vireo::screening::detail
