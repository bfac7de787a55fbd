#pragma once
// The adopter search of a screening run: code search for manifests that name the seed package,
// read in the screened people's own repositories.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vireo::screening::detail {

// The first line of manifest `body` whose first occurrence of `name` (both lower-cased) has no
// letter, decimal digit, "-" or "_" beside it: its first 80 scalar values as written, trimmed.
std::optional<std::string> naming_line(std::string_view body, std::string_view name);

// The evidence "{full_name}/{path}: {line}" of each owner in `logins` (lower-cased) with a
// manifest naming `name`, from 4 code searches and one download per candidate; failures skip.
std::map<std::string, std::string> find_adopters(std::string_view name, const std::set<std::string>& logins);

}  // namespace vireo::screening::detail
