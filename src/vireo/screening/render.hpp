#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vireo/screening/records.hpp"

// The short lines a screen is rendered with for an AI agent: "·" between fields, "—" for a
// missing value, "…" for a cut text and "★" after star counts.
namespace vireo::screening {

// `text` whole when it has at most `max` scalar values, else its first max - 1 and "…".
std::string trunc(std::string_view text, std::size_t max);
// " · contributes: " and the first three entries joined with ", "; "" for none.
std::string contrib_tag(const std::vector<std::string>& active_elsewhere);
// " · {n} followers" when the count was looked up, else "".
std::string followers_tag(const UserProfile& profile);
// 1000 followers, 1000 stars on one repository, or 2500 stars in all.
bool is_legend(const UserProfile& profile);
// The most-starred repository that is not a fork, the last of equals; null when there is none.
// Points into `profile`.
const RepoLite* top_starred_repo(const UserProfile& profile);
// "{name} {stars}★ ({language}) \"{description}\"" and up to four topics.
std::string repo_line(const RepoLite& repo);
// One line on a person: the flagship of an author, the portfolio figures of anyone else.
std::string user_overview_line(const UserProfile& profile);
// The profile of one repository of `owner`, ending with the README drill hint.
std::string render_repo(std::string_view owner, const RepoLite& repo);

}  // namespace vireo::screening
