#pragma once
// References to issues and pull requests found in the texts of a thread record.
#include <compare>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "vireo/github/regex/regex.hpp"

namespace vireo::github {

// "#N" to the fetched repository, not after an ASCII letter, digit or "/"; group 1 the number.
const regex::Regex& SHORT_RE();
// "owner/name#N"; group 1 the repository, group 2 the number.
const regex::Regex& CROSS_RE();
// The web address of an issue or pull request on the code host; group 1 the repository,
// group 2 the number.
const regex::Regex& LINK_RE();
// The start of a web address on the code host, "https://host/owner/name/"; group 1 the repository.
const regex::Regex& URL_RE();

// A repository text exactly as matched or given, and a number; ordered by repository bytes,
// then number.
struct Reference {
  std::string repo;
  std::uint64_t number = 0;
  auto operator<=>(const Reference&) const = default;
};

// The references in the texts of `thread` (its body; comments and reviews with their replies
// and inline comments) and its "cross-reference" entries of `referenced_by`; a short
// reference names `repo`.
std::set<Reference> collect_refs_from_discussion(const nlohmann::json& thread, std::string_view repo);

// Sets `related_refs` of `record` to the first ten references other than (`repo`, `number`)
// as {"number", "repo"} objects; leaves the key out when none remains.
void select_related_refs(nlohmann::json& record, std::string_view repo, std::uint64_t number);

}  // namespace vireo::github
