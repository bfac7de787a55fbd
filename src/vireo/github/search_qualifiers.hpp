#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vireo::github {

// The suffix that restricts a search: " repo:{repo}", " type:pr" or " type:issue" for those
// kinds, " state:open" or " state:closed" for those states, then " label:{}" per trimmed,
// non-empty piece of the comma-separated `labels` (quoted when it holds a space).
std::string build_search_qualifiers(std::string_view repo, std::string_view kind, std::string_view state,
                                    const std::optional<std::string>& labels);

}  // namespace vireo::github
