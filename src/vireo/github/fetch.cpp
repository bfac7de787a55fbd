/*
 * Gets one thread and turns it into compacted text. The token and the repository name are checked
 * first, then the issue request decides the path: an answer becomes a record that further parallel
 * requests fill, and a "Not found:" failure leads to the Discussion lookup. Worker threads only
 * run requests and keep their own outcome; the calling thread joins them in a fixed order and
 * alone writes the record. Both paths pass through select_related_refs and then compacted, while
 * failures of the parallel requests travel inside the record instead of ending the fetch.
 */
#include "vireo/github/fetch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <thread>

#include "vireo/github/auth.hpp"
#include "vireo/github/client.hpp"
#include "vireo/github/compact/discussion.hpp"
#include "vireo/github/discussions.hpp"
#include "vireo/github/fetch_records.hpp"
#include "vireo/github/json_read.hpp"
#include "vireo/github/refs.hpp"
#include "vireo/github/repo_name.hpp"
#include "vireo/github/reviews.hpp"

namespace vireo::github {
namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, std::string>;
using Compacted = std::pair<std::string, std::optional<std::string>>;

constexpr std::string_view kNoToken =
    "No GitHub token found. A token is required for fetching issues/PRs (cross-references, higher rate limits).\n\n"
    "Set the GITHUB_TOKEN or GH_TOKEN environment variable, or set it in the manifest's env_file.\n\n"
    "The token needs no special scopes \u2014 a classic PAT with default (no) permissions works for public repos.";
// Each compaction here starts from this same text, so no element of an earlier fetch is carried
// in. Its one key begins with "_", the kind that ElementCache::store_fetch leaves out.
constexpr std::string_view kFreshElementMap = R"({"_n":0})";

// One request on a thread of its own, joined at the latest when the worker goes. A thread that
// cannot start, or a request that ends by an exception, gives a failure text like a failed request.
class Worker {
 public:
  explicit Worker(std::string_view name) : name_(name) {}
  // The running thread holds `this`, so a worker must stay at its address; deleting the copy
  // operations also keeps it from being moved.
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  std::string_view name() const { return name_; }

  void start(std::function<Outcome()> request) {
    try {
      thread_ = std::jthread([this, request = std::move(request)] {
        // An exception that left the thread's function would end the whole process through
        // std::terminate, so it stops here and result_ stays empty.
        try {
          result_ = request();
        } catch (...) {
          // Left without a result; the joiner reports that.
        }
      });
    } catch (const std::exception& error) {
      // No thread runs when this is reached, so the calling thread may write result_ without a
      // race.
      result_ = std::unexpected(fmt::format("the request could not be started: {}", error.what()));
    }
  }

  // Call it once per worker: the outcome is moved out, yet result_ still counts as filled, so a
  // second call would return a moved-from value. Joining before the read is what makes the other
  // thread's write to result_ visible without a lock. A worker that was never started has no
  // thread to join and gives the failure text.
  Outcome join() {
    if (thread_.joinable()) thread_.join();
    if (!result_) return std::unexpected(std::string("the request ended without a result"));
    return std::move(*result_);
  }

 private:
  // A view, not a copy: the text must outlive the worker, as the string literals in Workers do.
  std::string_view name_;
  std::optional<Outcome> result_;
  // Must stay the last member. Members are destroyed in reverse order, so the jthread joins while
  // result_ still exists for the request to write to.
  std::jthread thread_;
};

// The workers of one detail fetch, in the order they start and are joined.
struct Workers {
  Worker comments{"comments"};
  Worker timeline{"timeline"};
  Worker pull_request{"pull_request"};
  Worker reviews{"reviews"};
  Worker review_comments{"review_comments"};
  Worker files{"files"};
};

// Joins workers and keeps the failure texts of those whose request failed.
class Joiner {
 public:
  std::optional<Json> take(Worker& worker) {
    Outcome outcome = worker.join();
    if (outcome) return std::move(*outcome);
    // The failure is filed under the worker's name, so a failed files request ends up as {"files":
    // "<text>"}.
    errors_[std::string(worker.name())] = std::move(outcome.error());
    return std::nullopt;
  }
  // A failed request reads as an empty list here, so only `_fetch_errors` tells it from a thread
  // that has no such entries.
  Json list_of(Worker& worker) { return take(worker).value_or(Json::array()); }
  // Comes after the last take, because it moves the collected texts out. Without a failure the key
  // is not written at all.
  void report(Json& record) {
    if (!errors_.empty()) record["_fetch_errors"] = std::move(errors_);
  }

 private:
  Json errors_ = Json::object();
};

// A worker's request of every page of `path` between the book-ends (`head`, `tail`).
std::function<Outcome()> pages_of(std::string path, std::uint64_t head, std::uint64_t tail) {
  // The path is moved into the closure, since the request runs on another thread after this
  // function has returned.
  return [path = std::move(path), head, tail] { return gh_get_paginated_bookends(path, head, tail); };
}

// The conditions here must match those in fetch_single_discussion: joining a worker that was not
// started would record a failure for a request nobody made.
void start_workers(Workers& workers, std::string_view repo, std::uint64_t number, bool is_pull_request,
                   bool with_timeline, bool with_files) {
  const std::string issue = fmt::format("repos/{}/issues/{}", repo_path(repo), number);
  const std::string pull = fmt::format("repos/{}/pulls/{}", repo_path(repo), number);
  // A pull request has its conversation and timeline under its issue path as well, so these two
  // requests serve both kinds; `pull + "/comments"` below is the separate list of review comments.
  workers.comments.start(pages_of(issue + "/comments", 5, 5));
  if (with_timeline) workers.timeline.start(pages_of(issue + "/timeline", 3, 2));
  if (!is_pull_request) return;
  workers.pull_request.start([pull] { return gh_get(pull); });
  workers.reviews.start(pages_of(pull + "/reviews", 0, 0));
  workers.review_comments.start(pages_of(pull + "/comments", 0, 0));
  if (with_files) workers.files.start(pages_of(pull + "/files", 0, 0));
}

// The record as compact JSON, compacted with a fresh element map; the failure text otherwise.
std::expected<Compacted, std::string> compacted(const Json& record) {
  std::string text;
  try {
    // dump throws when a string in the record is not valid UTF-8; the catch turns that into a
    // failure text.
    text = record.dump();
  } catch (const Json::exception& error) {
    return std::unexpected(fmt::format("JSON error: {}", error.what()));
  }
  auto result = compact::compact_discussion(text, kFreshElementMap);
  if (!result) return std::unexpected(fmt::format("Compaction error: {}", result.error()));
  return std::move(*result);
}

// The branch of a number that REST does not know: Discussion `number` of `repo`.
std::expected<Compacted, std::string> fetch_as_discussion(std::string_view repo, std::uint64_t number) {
  const std::string not_found =
      fmt::format("#{} not found in {} (checked Issues, PRs, and Discussions).", number, repo);
  auto discussion = fetch_discussion_graphql(repo, number);
  if (!discussion) {
    // Only a definite "not found" may claim that all three kinds were checked.
    if (discussion.error().kind == DiscussionError::Kind::kNotFound) return std::unexpected(not_found);
    // A failed lookup says nothing about whether the Discussion exists.
    return std::unexpected(fmt::format("#{} is not an issue or pull request in {}, and the Discussion lookup failed: {}",
                                       number, repo, discussion.error().text));
  }
  select_related_refs(*discussion, repo, number);
  auto result = compacted(*discussion);
  if (!result) return std::unexpected(not_found);
  return result;
}

}  // namespace

void fetch_single_discussion(std::string_view repo, std::uint64_t number, bool is_pull_request, bool with_timeline,
                             bool with_files, Json& record) {
  // If anything below throws, the destructors of these workers still wait for every started
  // request, so no thread outlives the call.
  Workers workers;
  start_workers(workers, repo, number, is_pull_request, with_timeline, with_files);
  Joiner joiner;
  record["comments"] = comment_records(joiner.list_of(workers.comments));
  if (with_timeline) {
    // `referenced_by` is left out both when the timeline request failed and when no event gave a
    // reference.
    if (const auto events = joiner.take(workers.timeline)) {
      Json references = timeline_references(*events, repo);
      if (!references.empty()) record["referenced_by"] = std::move(references);
    }
  }
  if (is_pull_request) {
    // When this request failed, none of the merge, branch and total keys are written, rather than
    // defaults that would read as facts.
    if (const auto pull = joiner.take(workers.pull_request)) add_pull_request_keys(record, *pull);
    // Joined in a statement of its own because C++ does not fix the order in which the arguments
    // of one call are evaluated.
    const Json reviews = joiner.list_of(workers.reviews);
    record["reviews"] = build_reviews(reviews, joiner.list_of(workers.review_comments));
    if (with_files) record["files"] = file_records(joiner.list_of(workers.files));
  }
  joiner.report(record);
}

std::expected<Compacted, std::string> fetch_issue_internal(std::string_view repo, std::uint64_t number) {
  if (!auth_token()) return std::unexpected(std::string(kNoToken));
  if (auto valid = validate_repo(repo); !valid) return std::unexpected(std::move(valid.error()));
  auto issue = gh_get(fmt::format("repos/{}/issues/{}", repo_path(repo), number));
  if (!issue) {
    // The kind of failure is known only by the start of its text, so this prefix has to agree with
    // what gh_get writes. Other failures are returned unchanged and no Discussion is looked up.
    if (issue.error().starts_with("Not found:")) return fetch_as_discussion(repo, number);
    return std::unexpected(std::move(issue.error()));
  }
  Json record = thread_record(*issue, repo, number);
  // The issues endpoint also answers for pull requests and marks them with a `pull_request` key,
  // whose presence decides whether the pull-request workers run.
  fetch_single_discussion(repo, number, member_of(*issue, "pull_request") != nullptr, true, true, record);
  // Runs once the comments and references are in the record, and before compacted turns it into
  // text.
  select_related_refs(record, repo, number);
  return compacted(record);
}

}  // namespace vireo::github
