#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"

namespace ombrel::graph::core::pattern_matching {

// Parses the text of one path pattern, such as (a:Person {name: 'Ann'})-[:KNOWS*1..3]->(b).
// Fails with the first lexer or syntax error's message; bytes that are not UTF-8 fail with
// the standard UTF-8 fault text. Keeps no state between calls.
[[nodiscard]] std::expected<Pattern, std::string> parse_pattern(std::string_view text);

}  // namespace ombrel::graph::core::pattern_matching
