/*
 * Builds REST requests for a repository's issues and pull requests and turns each answer into one
 * text with a heading and a line per item. Listing goes through gh_get, while search builds its
 * own URL and words its own failures. Both ask for a single page, escape the caller's values with
 * query_value and share the small formatters, which read absent fields as empty or zero. Empty and
 * failed requests also end as text, so a caller can tell them apart only by wording.
 */
#include "vireo/github/listing.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "vireo/github/client.hpp"
#include "vireo/github/detail/listing_text.hpp"
#include "vireo/github/detail/rest.hpp"
#include "vireo/github/discussions.hpp"
#include "vireo/github/json_read.hpp"
#include "vireo/github/repo_name.hpp"
#include "vireo/github/search_qualifiers.hpp"

namespace vireo::github {
namespace {

using Json = nlohmann::json;

// The largest page GitHub serves. No second page is requested, so a limit of 500 yields 100 items
// at most.
constexpr std::uint64_t kMostPerPage = 100;
// The length of the date in a timestamp: "2024-05-01T12:00:00Z" becomes "2024-05-01".
constexpr std::size_t kDateBytes = 10;
constexpr std::string_view kSearchRateLimit =
    "GitHub API rate limit exceeded. Set GITHUB_TOKEN or GH_TOKEN for higher limits.";

// `text` as a query value: ASCII letters, digits, "_", ".", "-" and "," stand as written, every
// other byte as "%XX".
std::string query_value(std::string_view text) {
  std::string out;
  for (const char byte : text) {
    // char may be signed; without the cast a byte above 0x7F could be formatted as a negative
    // number. A space becomes "%20" and "é" in UTF-8 becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(byte);
    const bool stands = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-' || c == ',';
    if (stands) {
      out.push_back(byte);
    } else {
      fmt::format_to(std::back_inserter(out), "%{:02X}", c);
    }
  }
  return out;
}

// GitHub's issue endpoints return pull requests as well and mark them with this key. Its presence
// alone decides, whatever its value.
bool is_pull_request(const Json& item) { return member_of(item, "pull_request") != nullptr; }

// The first 10 bytes of `created_at` when a character starts after them, else the whole text.
std::string date_of(const Json& item) {
  std::string created = text_or(item, "created_at", "");
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so a cut before one would split it.
  if (created.size() > kDateBytes && (static_cast<unsigned char>(created[kDateBytes]) & 0xC0) != 0x80) {
    created.resize(kDateBytes);
  }
  return created;
}

std::string comments_part(const Json& item) {
  // A missing or malformed count reads as 0, and 0 adds nothing to the line.
  const std::uint64_t count = unsigned_of(item, "comments").value_or(0);
  return count == 0 ? std::string() : fmt::format(", {} comment{}", count, detail::plural_suffix(count));
}

// Gives an empty text when the branch object or its name is missing, which makes branch_part leave
// out the whole arrow.
std::string ref_of(const Json& item, std::string_view branch) {
  const auto* side = member_of(item, branch);
  return side == nullptr ? std::string() : text_or(*side, "ref", "");
}

// " {head} -> {base}" when both branches are named.
std::string branch_part(const Json& item) {
  const std::string head = ref_of(item, "head");
  const std::string base = ref_of(item, "base");
  return head.empty() || base.empty() ? std::string() : fmt::format(" {} -> {}", head, base);
}

std::string draft_part(const Json& item) {
  const auto* draft = member_of(item, "draft");
  // Only a boolean true counts; the type is tested first because get<bool> throws on other types.
  return draft != nullptr && draft->is_boolean() && draft->get<bool>() ? " [draft]" : "";
}

// The line of a pull request in the pull-request listing, without a newline.
std::string pull_listing_line(const Json& item) {
  return fmt::format("  #{}{}{} {} \u2014 {} ({}{}){}", unsigned_of(item, "number").value_or(0),
                     format_label_tags(item), draft_part(item), text_or(item, "title", ""), author_of(item, "user"),
                     date_of(item), comments_part(item), branch_part(item));
}

// The line of a pull request among issues and in search results, with its newline.
std::string marked_pull_line(const Json& item) {
  return fmt::format("  #{}{} [PR] {} \u2014 {} ({}{})\n", unsigned_of(item, "number").value_or(0),
                     format_label_tags(item), text_or(item, "title", ""), author_of(item, "user"), date_of(item),
                     comments_part(item));
}

// A 403 gets the rate limit text as a hint, and a 422, GitHub's answer to a query it cannot
// accept, passes on the body so that the caller can correct the query.
std::string search_failure(const HttpResponse& response) {
  if (response.status == 403) return detail::forbidden_text(response, kSearchRateLimit);
  if (response.status == 422) return fmt::format("GitHub search validation error: {}", detail::body_text(response));
  return fmt::format("GitHub search error: HTTP status {}", response.status);
}

// The search's answer body, or the failure text.
std::expected<Json, std::string> search_answer(const std::string& url) {
  // No outcome means that there was no HTTP answer at all; a status outside the success range is
  // worded separately by search_failure.
  const HttpOutcome outcome = detail::rest_get_with_retry(url);
  if (!outcome) return std::unexpected(fmt::format("GitHub search error: {}", outcome.error()));
  if (!detail::is_success(*outcome)) return std::unexpected(search_failure(*outcome));
  return detail::parse_json(outcome->body);
}

}  // namespace

std::string format_label_tags(const Json& item) {
  std::vector<std::string> names;
  const auto* labels = member_of(item, "labels");
  if (labels != nullptr && labels->is_array()) {
    for (const Json& label : *labels) {
      // Labels without a text name are skipped, so a list made up only of those gives no brackets.
      if (const auto* name = member_of(label, "name"); name != nullptr && name->is_string()) {
        names.push_back(name->get<std::string>());
      }
    }
  }
  return names.empty() ? std::string() : fmt::format(" [{}]", fmt::join(names, ", "));
}

std::string format_issue_line(const Json& item) {
  return fmt::format("  #{}{} {} \u2014 {} ({}{})", unsigned_of(item, "number").value_or(0), format_label_tags(item),
                     text_or(item, "title", ""), author_of(item, "user"), date_of(item), comments_part(item));
}

std::string list_issues_internal(std::string_view repo, std::string_view kind, std::string_view state,
                                 std::string_view sort, std::uint64_t limit, const std::optional<std::string>& labels) {
  // Discussions come from GraphQL and leave before the check of the name, so callers check it
  // beforehand or rely on that operation.
  if (kind == "discussion") return list_discussions_graphql(repo, state, sort, limit);
  if (auto valid = validate_repo(repo); !valid) return std::move(valid.error());
  const bool pulls = kind == "pr";
  // State and sort come from the caller's arguments and are escaped, so that a "&" in them cannot
  // start another parameter.
  std::string path = fmt::format("repos/{}/{}?state={}&sort={}&direction=desc&per_page={}", repo_path(repo),
                                 pulls ? "pulls" : "issues", query_value(state), query_value(sort),
                                 std::min(limit, kMostPerPage));
  // GitHub's pull request listing has no label filter, so labels are sent for issues only.
  if (!pulls && labels && !labels->empty()) path += "&labels=" + query_value(*labels);
  auto answer = gh_get(path);
  if (!answer) return std::move(answer.error());
  // A successful answer may still be valid JSON of another shape, such as an object.
  if (!answer->is_array()) return "Unexpected response format.";
  std::string lines;
  std::uint64_t count = 0;
  // Kinds are told apart after the page has arrived, so the heading counts printed lines, not
  // received items: 20 items with 15 pull requests among them give "5 issues" for the kind
  // "issue".
  for (const Json& item : *answer) {
    if (pulls) {
      lines += pull_listing_line(item) + "\n";
    } else if (!is_pull_request(item)) {
      lines += format_issue_line(item) + "\n";
    } else if (kind != "issue") {
      lines += marked_pull_line(item);
    } else {
      continue;
    }
    ++count;
  }
  const std::string_view noun = pulls ? "pull request" : "issue";
  if (count == 0) return fmt::format("No {} {}s in {}.", state, noun, repo);
  // Removes the newline that the last line brought along.
  return detail::without_trailing_space(
      fmt::format("{} {}{} in {} ({}):\n{}", count, noun, detail::plural_suffix(count), repo, state, lines));
}

std::string search_issues_internal(std::string_view repo, std::string_view query, std::string_view kind,
                                   std::string_view state, const std::optional<std::string>& sort,
                                   std::uint64_t limit, const std::optional<std::string>& labels) {
  const std::string base = api_base();
  if (auto refused = detail::base_refusal(base)) return std::move(*refused);
  // The qualifiers belong to the search text itself, so they are joined to the query first and
  // escaped with it as one value: "a b&c" is sent as "a%20b%26c".
  const std::string sent = std::string(query) + build_search_qualifiers(repo, kind, state, labels);
  std::string url = fmt::format("{}/search/issues?q={}&per_page={}", base, query_value(sent),
                                std::min(limit, kMostPerPage));
  if (sort) url += "&sort=" + query_value(*sort);
  auto answer = search_answer(url);
  if (!answer) return std::move(answer.error());
  const auto* items = member_of(*answer, "items");
  // An answer without a list of items counts as an empty one. The text must keep starting with "No
  // results", because search_threads recognizes an empty search by it.
  if (items == nullptr || !items->is_array() || items->empty()) {
    return fmt::format("No results for \"{}\" in {}.", query, repo);
  }
  // The first number counts the items on this page and the second is GitHub's total, as in "20
  // results (of 135)".
  std::string text = fmt::format("{} result{} (of {}) for \"{}\" in {}:\n", items->size(),
                                 detail::plural_suffix(items->size()), unsigned_of(*answer, "total_count").value_or(0),
                                 query, repo);
  for (const Json& item : *items) text += is_pull_request(item) ? marked_pull_line(item) : format_issue_line(item) + "\n";
  return detail::without_trailing_space(text);
}

}  // namespace vireo::github
