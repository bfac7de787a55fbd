#pragma once
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github::compact {

// Replaces every inline comment of the thread's `reviews` by its compact form: `path`, `line`,
// a `preview` of at most `max_lines` lines and `max_chars` characters, the reply count and, with
// a map, the `_element_id` of a "review_{n}" element holding the full comment. Entries already
// compact (no `body`, a numeric `replies`) keep their form and the element they name.
void compact_reviews(nlohmann::json& thread, std::uint64_t max_lines, std::uint64_t max_chars,
                     nlohmann::json* elements);

}  // namespace vireo::github::compact
