/*
 * Builds GraphQL documents for GitHub Discussions, sends them through the client and turns the
 * answers into either a JSON thread record or a plain text listing. Fetching one discussion keeps
 * failures typed, so the caller can tell an unknown number from a failed request, while search and
 * listing return their failures as the text itself. Search and listing ask for the same fields and
 * share one line format. The small readers in between tolerate missing or mistyped fields by
 * giving an empty or default value, so an incomplete answer still yields a result.
 */
#include "vireo/github/discussions.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "vireo/github/client.hpp"
#include "vireo/github/detail/listing_text.hpp"
#include "vireo/github/json_read.hpp"
#include "vireo/github/search_qualifiers.hpp"

namespace vireo::github {
namespace {

using Json = nlohmann::json;

// Comments and the replies to a comment are read as one page of at most 100, with no paging beyond
// it. totalCount covers the whole discussion, so "comment_count" in the record can be larger than
// the number of comments it holds.
constexpr std::string_view kDiscussionQuery = R"(query Discussion($owner: String!, $repo: String!, $number: Int!) {
  repository(owner: $owner, name: $repo) {
    discussion(number: $number) {
      number title body author { login } authorAssociation createdAt updatedAt url closed locked answer { id }
      labels(first: 20) { nodes { name } }
      category { name }
      comments(first: 100) {
        totalCount
        nodes {
          author { login } authorAssociation createdAt body isAnswer
          replies(first: 100) { nodes { author { login } authorAssociation createdAt body } }
        }
      }
    }
  }
})";

// The fields of a discussion in a search or list answer.
constexpr std::string_view kLineFields =
    "number title author { login } createdAt closed comments { totalCount } category { name } "
    "labels(first: 5) { nodes { name } } answer { id }";

// Formatted once, on first use; initialising a function-local static is thread-safe. The doubled
// braces are fmt's escapes for single ones in the GraphQL text.
const std::string& search_query() {
  static const std::string query = fmt::format(
      "query DiscussionSearch($q: String!, $first: Int!) {{\n"
      "  search(type: DISCUSSION, query: $q, first: $first) {{\n"
      "    discussionCount\n"
      "    nodes {{ ... on Discussion {{ {} }} }}\n"
      "  }}\n"
      "}}",
      kLineFields);
  return query;
}

// The list document with `order_field` ("CREATED_AT" or "UPDATED_AT") written in.
std::string list_query(std::string_view order_field) {
  // `order_field` becomes part of the document itself, not a variable, so it must be one of the
  // fixed enum words and not text from a caller. The braces inside kLineFields need no doubling
  // because fmt does not parse its arguments.
  return fmt::format(
      "query DiscussionList($owner: String!, $repo: String!, $first: Int!, $states: [DiscussionState!]) {{\n"
      "  repository(owner: $owner, name: $repo) {{\n"
      "    discussions(first: $first, states: $states, orderBy: {{field: {}, direction: DESC}}) {{\n"
      "      nodes {{ {} }}\n"
      "    }}\n"
      "  }}\n"
      "}}",
      order_field, kLineFields);
}

// GitHub refuses a larger `first`, so callers take the smaller of this and their limit: 250
// becomes 100, 30 stays 30.
constexpr std::uint64_t kMostPerRequest = 100;

// The list under `key`.`nodes`, or null when it is not a list.
const Json* nodes_of(const Json& value, std::string_view key) {
  // The result points into `value` and is good only as long as that document lives unchanged.
  const auto* holder = member_of(value, key);
  const auto* nodes = holder == nullptr ? nullptr : member_of(*holder, "nodes");
  return nodes != nullptr && nodes->is_array() ? nodes : nullptr;
}

// A missing or non-boolean member counts as false.
bool is_true(const Json& value, std::string_view key) {
  const auto* found = member_of(value, key);
  return found != nullptr && found->is_boolean() && found->get<bool>();
}

// GitHub sends null for an open question and for categories without answers, so both read as not
// answered.
bool is_answered(const Json& discussion) {
  const auto* answer = member_of(discussion, "answer");
  return answer != nullptr && !answer->is_null();
}

// Empty when there is no category, which callers take as the sign to leave the category out.
std::string category_of(const Json& discussion) {
  const auto* category = member_of(discussion, "category");
  return category == nullptr ? std::string() : text_or(*category, "name", "");
}

// Keeps the answer's order and skips a node whose name is missing or no text.
std::vector<std::string> discussion_label_names(const Json& discussion) {
  std::vector<std::string> names;
  if (const auto* nodes = nodes_of(discussion, "labels")) {
    for (const Json& node : *nodes) {
      if (const auto* name = member_of(node, "name"); name != nullptr && name->is_string()) {
        names.push_back(name->get<std::string>());
      }
    }
  }
  return names;
}

// The server's own count, not the number of comments in the answer. Listings ask for totalCount
// alone, so there it is the one source of the count.
std::optional<std::uint64_t> comment_total(const Json& discussion) {
  const auto* comments = member_of(discussion, "comments");
  return comments == nullptr ? std::nullopt : unsigned_of(*comments, "totalCount");
}

// Author, association, body and creation time, the fields of a reply.
Json discussion_reply_record(const Json& reply) {
  return {{"author", author_of(reply, "author")},
          {"author_association", text_or(reply, "authorAssociation", "")},
          {"body", trimmed_body(reply)},
          {"created_at", text_or(reply, "createdAt", "")}};
}

// Extends the reply record, so a shared field added there shows up here too. "is_answer" and
// "replies" are written only when they apply; a reader must take a missing key as false or none.
Json discussion_comment_record(const Json& comment) {
  Json record = discussion_reply_record(comment);
  if (is_true(comment, "isAnswer")) record["is_answer"] = true;
  Json replies = Json::array();
  if (const auto* nodes = nodes_of(comment, "replies")) {
    for (const Json& reply : *nodes) replies.push_back(discussion_reply_record(reply));
  }
  if (!replies.empty()) record["replies"] = std::move(replies);
  return record;
}

// `number` and `repo` come from the caller and not from the answer. "answered" and "category" are
// present only when they hold something, while the other keys are written each time with a default
// for what is missing.
Json discussion_record(const Json& discussion, std::string_view repo, std::uint64_t number) {
  Json comments = Json::array();
  if (const auto* nodes = nodes_of(discussion, "comments")) {
    for (const Json& comment : *nodes) comments.push_back(discussion_comment_record(comment));
  }
  Json record = {{"author", author_of(discussion, "author")},
                 {"author_association", text_or(discussion, "authorAssociation", "")},
                 {"body", trimmed_body(discussion)},
                 {"comment_count", comment_total(discussion).value_or(0)},
                 {"comments", std::move(comments)},
                 {"created_at", text_or(discussion, "createdAt", "")},
                 {"labels", discussion_label_names(discussion)},
                 {"number", number},
                 {"repo", repo},
                 {"state", is_true(discussion, "closed") ? "closed" : "open"},
                 {"title", text_or(discussion, "title", "")},
                 {"type", "discussion"},
                 {"updated_at", text_or(discussion, "updatedAt", "")},
                 {"url", text_or(discussion, "url", "")}};
  if (is_answered(discussion)) record["answered"] = true;
  if (const std::string category = category_of(discussion); !category.empty()) record["category"] = category;
  return record;
}

// Owner and name of "owner/name", split at the first "/".
std::optional<std::pair<std::string_view, std::string_view>> split_repo(std::string_view repo) {
  const auto slash = repo.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // The views point into `repo`. "a/b/c" gives "a" and "b/c"; the parts are not checked further,
  // so either may be empty.
  return std::pair{repo.substr(0, slash), repo.substr(slash + 1)};
}

// The first 10 bytes of `createdAt` when they end on a character boundary, else nothing.
std::string discussion_date(const Json& node) {
  const std::string created = text_or(node, "createdAt", "");
  constexpr std::size_t kDateBytes = 10;
  // The size tests come first so that byte 10 is read only if it exists. UTF-8 continuation bytes
  // have the form 10xxxxxx, so a masked value of 0x80 means the cut would split a character. In an
  // ISO timestamp that byte is "T", 0x54, which masks to 0x40, so the cut is good.
  const bool whole = created.size() == kDateBytes ||
                     (created.size() > kDateBytes && (static_cast<unsigned char>(created[kDateBytes]) & 0xC0) != 0x80);
  return whole ? created.substr(0, kDateBytes) : std::string();
}

// The markers after the number: category, labels, answered and, for a listing, closed.
std::string markers_of(const Json& node, bool with_closed) {
  // Each marker brings its own leading space, so absent ones leave no gap. Category "Ideas",
  // labels "ui" and "api" and an answer give " [Ideas] [ui, api] [answered]".
  std::string markers;
  if (const std::string category = category_of(node); !category.empty()) markers += fmt::format(" [{}]", category);
  if (const auto labels = discussion_label_names(node); !labels.empty()) markers += fmt::format(" [{}]", fmt::join(labels, ", "));
  if (is_answered(node)) markers += " [answered]";
  if (with_closed && is_true(node, "closed")) markers += " [closed]";
  return markers;
}

// The comment count is left out at zero: 1 gives ", 1 comment" and 3 gives ", 3 comments" after
// the date. The closing line break belongs to the line, and callers trim the last one.
std::string line_of(const Json& node, std::uint64_t number, bool with_closed) {
  const auto total = comment_total(node).value_or(0);
  const std::string comments =
      total > 0 ? fmt::format(", {} comment{}", total, detail::plural_suffix(total)) : std::string();
  return fmt::format("  #{}{} {} \u2014 {} ({}{})\n", number, markers_of(node, with_closed), text_or(node, "title", ""),
                     author_of(node, "author"), discussion_date(node), comments);
}

}  // namespace

std::expected<Json, DiscussionError> fetch_discussion_graphql(std::string_view repo, std::uint64_t number) {
  const auto parts = split_repo(repo);
  if (!parts) {
    return std::unexpected(
        DiscussionError{DiscussionError::Kind::kRequestFailed, "Invalid repo format for GraphQL"});
  }
  // The JSON value copies both views, so the variables do not depend on `repo` afterwards.
  const Json variables = {{"owner", parts->first}, {"repo", parts->second}, {"number", number}};
  const std::string not_found = fmt::format("Discussion #{} not found in {}", number, repo);
  auto data = gh_graphql_call(kDiscussionQuery, variables);
  if (!data) {
    // GitHub answers an unknown number with "errors"; the caller tells that from a failed request.
    if (data.error().errors_answer) return std::unexpected(DiscussionError{DiscussionError::Kind::kNotFound, not_found});
    return std::unexpected(DiscussionError{DiscussionError::Kind::kRequestFailed, std::move(data.error().text)});
  }
  const auto* repository = member_of(*data, "repository");
  // A missing repository leads to the same "not found" outcome as a missing discussion.
  const auto* discussion = repository == nullptr ? nullptr : member_of(*repository, "discussion");
  if (discussion == nullptr || discussion->is_null()) {
    return std::unexpected(DiscussionError{DiscussionError::Kind::kNotFound, not_found});
  }
  return discussion_record(*discussion, repo, number);
}

std::string search_discussions_graphql(std::string_view repo, std::string_view query, std::string_view state,
                                       std::uint64_t limit, const std::optional<std::string>& labels) {
  // Nothing is put between the two parts here, so any separating space has to come from
  // build_search_qualifiers.
  const Json variables = {{"q", std::string(query) + build_search_qualifiers(repo, "discussion", state, labels)},
                          {"first", std::min(limit, kMostPerRequest)}};
  auto data = gh_graphql(search_query(), variables);
  if (!data) return std::move(data.error());
  const auto* search = member_of(*data, "search");
  const auto* nodes = search == nullptr ? nullptr : member_of(*search, "nodes");
  // An answer of an unexpected shape reads the same as one without hits.
  if (nodes == nullptr || !nodes->is_array() || nodes->empty()) {
    return fmt::format("No discussion results for \"{}\" in {}.", query, repo);
  }
  // Counts the matches on the server and may exceed the lines shown, as in "30 discussions (of
  // 412)".
  const std::uint64_t total = search == nullptr ? 0 : unsigned_of(*search, "discussionCount").value_or(0);
  std::string text = fmt::format("{} discussion{} (of {}) for \"{}\" in {}:\n", nodes->size(),
                                 detail::plural_suffix(nodes->size()), total, query, repo);
  for (const Json& node : *nodes) {
    const auto number = unsigned_of(node, "number");
    // The query selects fields only on Discussion, so a node of another type arrives without a
    // number and is passed over.
    if (node.is_object() && number && *number > 0) text += line_of(node, *number, false);
  }
  return detail::without_trailing_space(text);
}

std::string list_discussions_graphql(std::string_view repo, std::string_view state, std::string_view sort,
                                     std::uint64_t limit) {
  const auto parts = split_repo(repo);
  if (!parts) return fmt::format("Invalid repo format: {}", repo);
  // Stays null for a state other than "open" and "closed"; a null `states` argument means no
  // filter to GitHub, whereas an empty list would be a different request.
  Json states = nullptr;
  if (state == "open") states = Json::array({"OPEN"});
  if (state == "closed") states = Json::array({"CLOSED"});
  const Json variables = {{"owner", parts->first},
                          {"repo", parts->second},
                          {"first", std::min(limit, kMostPerRequest)},
                          {"states", std::move(states)}};
  // Sort words other than "updated" fall back to creation time.
  auto data = gh_graphql(list_query(sort == "updated" ? "UPDATED_AT" : "CREATED_AT"), variables);
  if (!data) return std::move(data.error());
  const auto* repository = member_of(*data, "repository");
  const Json* nodes = repository == nullptr ? nullptr : nodes_of(*repository, "discussions");
  if (nodes == nullptr || nodes->empty()) return fmt::format("No {} discussions in {}.", state, repo);
  std::string text =
      fmt::format("{} discussion{} in {} ({}):\n", nodes->size(), detail::plural_suffix(nodes->size()), repo, state);
  // Unlike the search, a node without a readable number is kept and shown as #0.
  for (const Json& node : *nodes) text += line_of(node, unsigned_of(node, "number").value_or(0), true);
  return detail::without_trailing_space(text);
}

}  // namespace vireo::github
