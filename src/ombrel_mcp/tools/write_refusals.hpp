#pragma once
// The words of refused writes: a write-back of the served graph refused by the save tools, and
// a cypher_query write refused by the write scope, the writer lease or the file's identity.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/io/write_ownership.hpp"
#include "ombrel/graph/session/execute_options.hpp"

namespace ombrel_mcp::tools {

// The message of `tool` ("save_graph" or "save_graph_as") for `refusal`: the file changed on
// disk, the writer lease held by a named process, a disk graph directory locked by another
// engine, or another I/O error; `unsaved` says whether unsaved changes are still in memory.
std::string refused_save(std::string_view tool, const ombrel::graph::io::WriteRefusal& refusal, bool unsaved);

// The scope a write runs under, from the operator's `pinned` list and the call's `requested`
// one: none (unrestricted) when neither is given, else the requested names, narrowed to the
// pinned ones when both are. Under a pinned scope an empty result is refused with the text
// naming why: the pinned list is empty, the requested one is, or they share no name.
[[nodiscard]] std::expected<std::optional<ombrel::graph::session::TypeScope>, std::string> effective_write_scope(
    const std::optional<std::vector<std::string>>& pinned, const std::optional<std::vector<std::string>>& requested);

// The refusal of `tool`'s write when the writer lease could not be taken: the busy text
// naming the holder, or "{tool} error: {cause}" for any other failure.
std::string refused_write_lease(std::string_view tool, const ombrel::graph::io::LeaseRefusal& refusal);
// The refusal of `tool`'s write when the graph at `path` is no longer the one loaded.
std::string refused_write_changed(std::string_view tool, const std::filesystem::path& path);
// `engine_text` with a disk graph directory locked by another engine worded as `tool`'s busy
// refusal; any other text unchanged.
std::string with_write_lock_wording(std::string_view tool, std::string engine_text);

}  // namespace ombrel_mcp::tools
