#pragma once
// The self-test's checks that only read what the child already answered, and the readers of
// its answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel_mcp/selftest/run.hpp"

namespace vireo::server::manifest {
struct Manifest;
}

namespace ombrel_mcp::selftest::detail {

// Whether `names` is present and holds `name`.
bool lists(const std::optional<std::vector<std::string>>& names, std::string_view name);

// The names of the tools or prompts a list answer holds under `array`: the string `name` of each
// element; nothing when the answer has no such array.
std::optional<std::vector<std::string>> listed_names(const common::json::Value& answer, std::string_view array);

// "graph tools registered": cypher_query and graph_overview among `tools` (absent: neither).
Check graph_tools_check(const std::optional<std::vector<std::string>>& tools);

// "recipe catalog tools": both recipe tools for a non-empty `cypher_recipes` catalog of
// `manifest` (may be null), neither without one; nothing when there is no catalog and no tool.
std::optional<Check> recipe_tools_check(const vireo::server::manifest::Manifest* manifest,
                                        const std::optional<std::vector<std::string>>& tools);

// "manifest source roots": whether the declared roots resolve; nothing when none is declared.
std::optional<Check> source_roots_check(const vireo::server::manifest::Manifest& manifest);

// "github tools": which of the GitHub tools are among `tools`.
Check github_tools_check(const std::optional<std::vector<std::string>>& tools);

// Whether the first non-blank line of a set_root_dir answer reports an activation.
bool reports_activation(std::string_view text);

// The node count of a "MATCH (n) RETURN count(n) AS n" answer: the lines "1 row(s):", "n" and
// an unsigned decimal, blank lines skipped; nothing for any other text.
std::optional<std::uint64_t> node_count(std::string_view text);

}  // namespace ombrel_mcp::selftest::detail
