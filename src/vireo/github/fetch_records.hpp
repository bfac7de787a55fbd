#pragma once
// The records that a thread fetch builds from GitHub's REST answers: the thread itself, its
// comments, its timeline references and its changed files. Every reader is lenient: a missing
// key or a value of another type gives the key's default.
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github {

// The keys that the issue answer `issue` gives the thread record of (`repo`, `number`):
// type, number, repo, title, state, author, author_association, created_at, updated_at, url,
// labels, body and comment_count.
nlohmann::json thread_record(const nlohmann::json& issue, std::string_view repo, std::uint64_t number);

// One record per element of the comments result `comments`; the book-ends skip marker becomes
// the "[system]" comment that says older comments were left out.
nlohmann::json comment_records(const nlohmann::json& comments);

// The cross-references and commit references among the timeline events `events`, in order; a
// cross-reference without a repository address names `repo`.
nlohmann::json timeline_references(const nlohmann::json& events, std::string_view repo);

// Sets merged (and, when merged, merged_by and merged_at), base, head, additions, deletions and
// changed_files from the pull-request object `pull`.
void add_pull_request_keys(nlohmann::json& record, const nlohmann::json& pull);

// One record per element of the files result `files`.
nlohmann::json file_records(const nlohmann::json& files);

}  // namespace vireo::github
