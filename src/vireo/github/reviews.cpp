/*
 * Joins a flat list of review comments to the reviews they belong to and emits JSON records. One
 * pass over the comments splits them into replies, keyed by parent comment id, and top-level
 * comments, grouped by review id. The reviews are then walked in order, each taking its group, and
 * the groups no review claimed follow as records of their own. Both tables hold pointers into the
 * input, which must stay alive and unmodified until the records are built.
 */
#include "vireo/github/reviews.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <unordered_set>

#include "vireo/github/json_read.hpp"

namespace vireo::github {
namespace {

using Json = nlohmann::json;
using ReviewKey = std::optional<std::uint64_t>;

// Top-level comments by the review they belong to (none: no review id), and the keys in the
// order of their first comment.
struct Groups {
  std::unordered_map<ReviewKey, std::vector<const Json*>> comments;
  std::vector<ReviewKey> order;

  // Only the first comment of a key appends it to `order`, so `order` lists each key once and find
  // succeeds for all of them; the hash map alone would lose the input order.
  void add(ReviewKey key, const Json& comment) {
    auto [entry, fresh] = comments.try_emplace(key);
    if (fresh) order.push_back(key);
    entry->second.push_back(&comment);
  }
  const std::vector<const Json*>* find(ReviewKey key) const {
    const auto found = comments.find(key);
    return found == comments.end() ? nullptr : &found->second;
  }
};

// `list` when it is an array, else an empty one.
const Json& elements_of(const Json& list) {
  static const Json empty = Json::array();
  return list.is_array() ? list : empty;
}

Json reply_record(const Json& reply) {
  return {{"author", author_of(reply, "user")},
          {"body", trimmed_body(reply)},
          {"created_at", text_or(reply, "created_at", "")}};
}

// Prefers "line", falls back to "original_line", and yields JSON null when neither is found.
Json line_of(const Json& comment) {
  if (const auto* line = member_of(comment, "line")) return *line;
  if (const auto* original = member_of(comment, "original_line")) return *original;
  return nullptr;
}

Json inline_comments(const std::vector<const Json*>* group, const ReplyTable& replies) {
  Json records = Json::array();
  if (group == nullptr) return records;
  for (const Json* comment : *group) records.push_back(build_inline_comment(*comment, replies));
  return records;
}

}  // namespace

Json build_inline_comment(const Json& comment, const ReplyTable& replies) {
  Json answers = Json::array();
  // A comment without a readable id looks up key 0.
  if (const auto found = replies.find(unsigned_of(comment, "id").value_or(0)); found != replies.end()) {
    for (const Json* reply : found->second) answers.push_back(reply_record(*reply));
  }
  return {{"author", author_of(comment, "user")},
          {"body", trimmed_body(comment)},
          {"created_at", text_or(comment, "created_at", "")},
          {"diff_hunk", text_or(comment, "diff_hunk", "")},
          {"line", line_of(comment)},
          {"path", text_or(comment, "path", "")},
          {"replies", std::move(answers)}};
}

Json build_reviews(const Json& reviews, const Json& comments) {
  ReplyTable replies;
  Groups groups;
  for (const Json& comment : elements_of(comments)) {
    if (const auto parent = unsigned_of(comment, "in_reply_to_id")) {
      replies[*parent].push_back(&comment);
    } else {
      groups.add(unsigned_of(comment, "pull_request_review_id"), comment);
    }
  }
  Json records = Json::array();
  std::unordered_set<std::uint64_t> seen;
  for (const Json& review : elements_of(reviews)) {
    const std::uint64_t id = unsigned_of(review, "id").value_or(0);
    // Recorded for every listed review, even one skipped below, so the last loop handles only
    // comments whose review is not in the list.
    seen.insert(id);
    Json body = trimmed_body(review);
    const std::string state = text_or(review, "state", "");
    const auto* group = groups.find(id);
    // Replies were filed under their parent comment, not their review, so a bodiless "COMMENTED"
    // review that holds only replies has no group and is dropped. Other states, such as an
    // approval without text, are kept.
    if (state == "COMMENTED" && body.is_null() && group == nullptr) continue;
    records.push_back({{"author", author_of(review, "user")},
                       {"author_association", text_or(review, "author_association", "")},
                       {"body", std::move(body)},
                       {"inline_comments", inline_comments(group, replies)},
                       {"state", state},
                       {"submitted_at", text_or(review, "submitted_at", "")}});
  }
  for (const ReviewKey& key : groups.order) {
    // Comments without a review id have an empty key, which never counts as seen. With `order` 7,
    // none, 9 and only review 7 listed, the comments of the empty key and of 9 each get their own
    // record.
    if (key && seen.contains(*key)) continue;
    for (const Json* comment : *groups.find(key)) {
      records.push_back({{"author", author_of(*comment, "user")},
                         {"author_association", text_or(*comment, "author_association", "")},
                         {"body", nullptr},
                         {"inline_comments", Json::array({build_inline_comment(*comment, replies)})},
                         {"state", "COMMENTED"},
                         {"submitted_at", text_or(*comment, "created_at", "")}});
    }
  }
  return records;
}

}  // namespace vireo::github
