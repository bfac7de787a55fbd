#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github::compact {

// Compacts a fetched thread (JSON text) towards the size budget. Returns the thread as pretty
// JSON and the element map as compact JSON (absent when `elements_text` is not a JSON object;
// compaction then stores nothing and shows no ids). Fails only with "Invalid JSON: {}" when
// `thread_text` does not parse. A text that cannot be written comes back empty.
[[nodiscard]] std::expected<std::pair<std::string, std::optional<std::string>>, std::string> compact_discussion(
    std::string_view thread_text, std::string_view elements_text);

// Runs every compaction step on `thread` in place, storing hidden pieces in `elements` (may be
// null: no map), sets "_compaction" when a step applied, and returns the applied-step texts.
std::vector<std::string> compact_discussion_internal(nlohmann::json& thread, nlohmann::json* elements);

}  // namespace vireo::github::compact
