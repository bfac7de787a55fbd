/*
 * Reshapes REST answers into the smaller records that compaction reads, without making requests or
 * keeping state. thread_record builds the base object from the issue, add_pull_request_keys writes
 * further keys into that same object, and the remaining public functions each turn one result list
 * into a new JSON array for the caller to attach. Values are read mostly through helpers that take
 * a default, so an incomplete answer still gives a record of the usual shape.
 */
#include "vireo/github/fetch_records.hpp"

#include <nlohmann/json.hpp>

#include "vireo/github/compact/detail/text_cut.hpp"
#include "vireo/github/json_read.hpp"
#include "vireo/github/refs.hpp"

namespace vireo::github {
namespace {

using Json = nlohmann::json;

// A full 40-digit commit hash is cut to its first 10 characters in `commit_sha`.
constexpr std::size_t kCommitShaLength = 10;

bool has_key(const Json& value, std::string_view key) { return member_of(value, key) != nullptr; }

// The `name` texts of the objects in `labels`, in order.
Json label_names(const Json& issue) {
  // Starts as an array, not null, so a thread without labels still gets []. Entries without a text
  // name are dropped: [{"name": "bug"}, {"name": 5}] gives ["bug"].
  Json names = Json::array();
  const auto* labels = member_of(issue, "labels");
  if (labels == nullptr || !labels->is_array()) return names;
  for (const Json& label : *labels) {
    if (const auto* name = member_of(label, "name"); name != nullptr && name->is_string()) names.push_back(*name);
  }
  return names;
}

Json comment_record(const Json& comment) {
  // Tested first, because the marker is no real comment and would otherwise become a record of
  // defaults. Its replacement has only `author` and `body`, so readers of these records can't
  // count on `created_at`.
  if (has_key(comment, "_skipped_middle")) {
    return {{"author", "[system]"}, {"body", "--- older comments omitted (middle pages skipped) ---"}};
  }
  return {{"author", author_of(comment, "user")},
          {"author_association", text_or(comment, "author_association", "")},
          {"body", trimmed_body(comment)},
          {"created_at", text_or(comment, "created_at", "")}};
}

// The repository of a web address on the code host, or `repo`.
std::string repo_of_address(const Json& issue, std::string_view repo) {
  const std::string address = text_or(issue, "html_url", "");
  const auto match = URL_RE().find(address);
  // Covers both a search that failed and one that found nothing; either way the reference is taken
  // to lie in the thread's own repository.
  if (!match || !*match) return std::string(repo);
  const auto& group = (*match)->groups.at(1);
  if (!group) return std::string(repo);
  // The group holds offsets into `address`, while substr wants a length: begin 19 and end 30 take
  // 11 characters from position 19.
  return address.substr(group->begin, group->end - group->begin);
}

// The cross-reference of a "cross-referenced" event, or null when its source has no number.
Json cross_reference(const Json& event, std::string_view repo) {
  // Each step down from event to source to issue to number may be missing, and a gap at any of
  // them ends in the null that timeline_references drops.
  const auto* source = member_of(event, "source");
  const auto* issue = source == nullptr ? nullptr : member_of(*source, "issue");
  const auto number = issue == nullptr ? std::nullopt : unsigned_of(*issue, "number");
  if (!number) return nullptr;
  // The source's own repository is stored beside its number, since the same number can exist in
  // several repositories.
  return {{"author", author_of(event, "actor")},
          {"created_at", text_or(event, "created_at", "")},
          {"event", "cross-reference"},
          {"source_number", *number},
          {"source_repo", repo_of_address(*issue, repo)},
          {"source_title", text_or(*issue, "title", "")},
          {"source_type", has_key(*issue, "pull_request") ? "pull_request" : "issue"}};
}

// Gives a record even when `commit_id` is missing, unlike cross_reference, which needs its number.
Json commit_reference(const Json& event) {
  const std::string commit = text_or(event, "commit_id", "");
  return {{"author", author_of(event, "actor")},
          {"commit_sha", compact::detail::first_chars(commit, kCommitShaLength)},
          {"created_at", text_or(event, "created_at", "")},
          {"event", "commit-reference"}};
}

// The value under `key` as it is, or `fallback` when missing.
Json copied_or(const Json& value, std::string_view key, Json fallback) {
  const auto* found = member_of(value, key);
  return found == nullptr ? std::move(fallback) : *found;
}

Json file_record(const Json& file) {
  return {{"additions", unsigned_of(file, "additions").value_or(0)},
          {"deletions", unsigned_of(file, "deletions").value_or(0)},
          {"filename", text_or(file, "filename", "")},
          {"patch", copied_or(file, "patch", nullptr)},
          {"status", text_or(file, "status", "")}};
}

}  // namespace

// `number` and `repo` are the caller's values, not read from the answer. The answer's `comments`
// is a count and is stored as `comment_count`, which leaves the key `comments` free for the list
// that fetch_single_discussion adds.
Json thread_record(const Json& issue, std::string_view repo, std::uint64_t number) {
  return {{"author", author_of(issue, "user")},
          {"author_association", text_or(issue, "author_association", "")},
          {"body", trimmed_body(issue)},
          {"comment_count", unsigned_of(issue, "comments").value_or(0)},
          {"created_at", text_or(issue, "created_at", "")},
          {"labels", label_names(issue)},
          {"number", number},
          {"repo", repo},
          {"state", text_or(issue, "state", "")},
          {"title", text_or(issue, "title", "")},
          {"type", has_key(issue, "pull_request") ? "pull_request" : "issue"},
          {"updated_at", text_or(issue, "updated_at", "")},
          {"url", text_or(issue, "html_url", "")}};
}

Json comment_records(const Json& comments) {
  Json records = Json::array();
  if (!comments.is_array()) return records;
  // Order is kept, so the omission notice stands exactly where the pages were skipped.
  for (const Json& comment : comments) records.push_back(comment_record(comment));
  return records;
}

Json timeline_references(const Json& events, std::string_view repo) {
  Json references = Json::array();
  if (!events.is_array()) return references;
  for (const Json& event : events) {
    const std::string kind = text_or(event, "event", "");
    // Other kinds of event become null and are left out: "labeled", "cross-referenced" with a
    // numbered source, "referenced" gives two records.
    Json reference = kind == "cross-referenced" ? cross_reference(event, repo)
                     : kind == "referenced"     ? commit_reference(event)
                                                : Json(nullptr);
    if (!reference.is_null()) references.push_back(std::move(reference));
  }
  return references;
}

void add_pull_request_keys(Json& record, const Json& pull) {
  const auto* merged = member_of(pull, "merged");
  // Only a JSON true counts as merged; a missing key, null or the text "true" gives false.
  const bool is_merged = merged != nullptr && merged->is_boolean() && merged->get<bool>();
  record["merged"] = is_merged;
  // An unmerged pull request gets neither key, so their absence is normal; on a merged one they
  // are present but may be null.
  if (is_merged) {
    const auto* merged_by = member_of(pull, "merged_by");
    record["merged_by"] = merged_by == nullptr ? Json(nullptr) : copied_or(*merged_by, "login", nullptr);
    record["merged_at"] = copied_or(pull, "merged_at", nullptr);
  }
  const auto* base = member_of(pull, "base");
  const auto* head = member_of(pull, "head");
  record["base"] = base == nullptr ? std::string() : text_or(*base, "ref", "");
  // The head uses `label`, which GitHub writes as owner and branch ("octo:fix"), so a branch from
  // a fork can be told apart; the base needs only its branch name.
  record["head"] = head == nullptr ? std::string() : text_or(*head, "label", "");
  // The totals are copied as they come, with 0 standing in only for a missing key.
  for (const char* total : {"additions", "deletions", "changed_files"}) record[total] = copied_or(pull, total, 0);
}

Json file_records(const Json& files) {
  Json records = Json::array();
  // Anything but an array gives an empty list, so callers can store the result without checking
  // it.
  if (!files.is_array()) return records;
  for (const Json& file : files) records.push_back(file_record(file));
  return records;
}

}  // namespace vireo::github
