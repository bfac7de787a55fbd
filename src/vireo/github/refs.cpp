/*
 * Finds the issues and pull requests that a thread mentions and stores a short list of them in its
 * record. The bodies of the thread, its comments, reviews and replies are gathered as views into
 * the JSON, and each is scanned with three patterns: full links, "owner/name#N" and plain "#N".
 * Cross-reference events add their sources, and everything lands in one set, so a repeated mention
 * counts once. The views and pointers need the JSON to stay unchanged until the scan is over.
 */
#include "vireo/github/refs.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <vector>

#include "vireo/github/json_read.hpp"
#include "vireo/github/repo_name.hpp"

namespace vireo::github {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMostRelated = 10;

// The code host's name with its dots escaped for a pattern.
std::string escaped_host() {
  // An unescaped dot in a pattern would match any character.
  std::string host;
  for (const char c : kGithubHost) {
    if (c == '.') host += '\\';
    host += c;
  }
  return host;
}

// Patterns are fixed texts of this file: a failure to compile is a programming error.
regex::Regex compiled(const std::string& pattern) {
  auto made = regex::Regex::compile(pattern);
  if (!made) std::abort();
  return std::move(*made);
}

// The decimal digits `digits` as a number; none for other digits or more than 64 bits.
std::optional<std::uint64_t> number_of(std::string_view digits) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// A group that took no part in the match gives an empty text, which number_of then rejects.
std::string_view group_text(std::string_view text, const regex::Match& match, std::size_t group) {
  const auto& span = match.groups.at(group);
  return span ? text.substr(span->begin, span->end - span->begin) : std::string_view();
}

// Adds a reference for every match of `pattern` in `text`, the repository from `repo_group`
// (0: `repo`) and the number from `number_group`. A failed match ends this pattern's scan.
void scan(const regex::Regex& pattern, std::string_view text, std::size_t repo_group, std::size_t number_group,
          std::string_view repo, std::set<Reference>& found) {
  for (std::size_t start = 0; start <= text.size();) {
    // Two layers: the search itself may fail, or it may succeed without a match. Both end the
    // scan, and references found so far are kept.
    const auto match = pattern.find(text, start);
    if (!match || !*match) return;
    const auto& whole = *(*match)->groups.front();
    if (const auto number = number_of(group_text(text, **match, number_group))) {
      const std::string_view owner = repo_group == 0 ? repo : group_text(text, **match, repo_group);
      found.insert(Reference{std::string(owner), *number});
    }
    // Moves one byte past an empty match, as the loop would otherwise find it again forever.
    start = whole.end > whole.begin ? whole.end : whole.end + 1;
  }
}

// Takes a view, not a copy, of a body that is a non-empty text.
void add_text(const Json& value, std::vector<std::string_view>& texts) {
  const auto* body = member_of(value, "body");
  if (body != nullptr && body->is_string() && !body->get_ref<const std::string&>().empty()) {
    texts.emplace_back(body->get_ref<const std::string&>());
  }
}

// The objects of the list under `key`.
std::vector<const Json*> objects_under(const Json& value, std::string_view key) {
  std::vector<const Json*> objects;
  const auto* list = member_of(value, key);
  if (list == nullptr || !list->is_array()) return objects;
  for (const Json& element : *list) {
    if (element.is_object()) objects.push_back(&element);
  }
  return objects;
}

void add_with_replies(const Json& entry, std::vector<std::string_view>& texts) {
  add_text(entry, texts);
  for (const Json* reply : objects_under(entry, "replies")) add_text(*reply, texts);
}

// The texts searched for references, in order.
std::vector<std::string_view> searched_texts(const Json& thread) {
  std::vector<std::string_view> texts;
  add_text(thread, texts);
  for (const char* list : {"comments", "reviews"}) {
    for (const Json* entry : objects_under(thread, list)) {
      add_with_replies(*entry, texts);
      // Inline comments are looked for under entries of both lists; where there are none,
      // objects_under gives an empty list.
      for (const Json* inline_comment : objects_under(*entry, "inline_comments")) add_with_replies(*inline_comment, texts);
    }
  }
  return texts;
}

}  // namespace

// Group 1 is the number. The look-behind rejects a letter, digit or slash before "#", so
// "org/repo#12" does not also count as number 12 of the current repository. The pattern is
// compiled on first use and then shared, as are the ones below.
const regex::Regex& SHORT_RE() {
  static const regex::Regex pattern = compiled(R"((?<![a-zA-Z0-9/])#(\d+)\b)");
  return pattern;
}

// Group 1 is the repository and group 2 the number: "org/repo#7" gives "org/repo" and 7. The final
// \b rejects "#7a".
const regex::Regex& CROSS_RE() {
  static const regex::Regex pattern = compiled(R"(([a-zA-Z0-9_.\-]+/[a-zA-Z0-9_.\-]+)#(\d+)\b)");
  return pattern;
}

// Both the issue and the pull request form count, over http or https, with the repository in group
// 1 and the number in group 2.
const regex::Regex& LINK_RE() {
  static const regex::Regex pattern =
      compiled("https?://" + escaped_host() + R"(/([a-zA-Z0-9_.\-]+/[a-zA-Z0-9_.\-]+)/(?:issues|pull)/(\d+))");
  return pattern;
}

// Anchored at the start and limited to https, unlike LINK_RE; group 1 is the repository, which a
// slash must follow.
const regex::Regex& URL_RE() {
  static const regex::Regex pattern = compiled("^https://" + escaped_host() + "/([^/]+/[^/]+)/");
  return pattern;
}

std::set<Reference> collect_refs_from_discussion(const Json& thread, std::string_view repo) {
  std::set<Reference> found;
  for (const std::string_view text : searched_texts(thread)) {
    // The group numbers must fit the patterns. SHORT_RE has no repository group, so 0 makes scan
    // use `repo`.
    scan(LINK_RE(), text, 1, 2, repo, found);
    scan(CROSS_RE(), text, 1, 2, repo, found);
    scan(SHORT_RE(), text, 0, 1, repo, found);
  }
  for (const Json* event : objects_under(thread, "referenced_by")) {
    const auto* kind = member_of(*event, "event");
    const auto number = unsigned_of(*event, "source_number");
    // Other events, and those without a usable number, are passed over. An event without a source
    // repository is taken to come from `repo`.
    if (kind == nullptr || *kind != "cross-reference" || !number) continue;
    found.insert(Reference{text_or(*event, "source_repo", repo), *number});
  }
  return found;
}

void select_related_refs(Json& record, std::string_view repo, std::uint64_t number) {
  std::set<Reference> found = collect_refs_from_discussion(record, repo);
  // A thread that mentions itself is not related to itself; this goes first so that it takes none
  // of the ten places.
  found.erase(Reference{std::string(repo), number});
  Json related = Json::array();
  for (const Reference& reference : found) {
    // Keeps the first ten in the set's sort order, not in the order of mention.
    if (related.size() == kMostRelated) break;
    related.push_back({{"number", reference.number}, {"repo", reference.repo}});
  }
  // The key is written only when there is something to list, so the record stays unchanged
  // otherwise.
  if (!related.empty()) record["related_refs"] = std::move(related);
}

}  // namespace vireo::github
