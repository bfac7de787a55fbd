#pragma once
// The options the curation commands share: presets, policies and briefs given as JSON text in
// the argument, comma-separated track ids, the output format, and the configured graph they
// all run on.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/config/config.hpp"
#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"
#include "cadentia/error/cadentia_error.hpp"
#include "ombrel/graph/io/portable_load.hpp"

namespace cadentia::cli {

// The preset named `text`, ASCII letters compared without case; fails with "unknown preset
// '{text}' (expected general|focus|party|workout|chill|discovery)".
std::expected<curation::types::PlaylistPreset, error::CadentiaError> parse_preset(std::string_view text);

// The policy read strictly from `text`, or without text the complete policy of `preset` (of
// general without one). A read policy must be of `preset` when one is given, and of version 1.
std::expected<curation::types::PlaylistPolicy, error::CadentiaError> parse_policy(
    std::optional<std::string_view> text, std::optional<curation::types::PlaylistPreset> preset,
    std::string_view command);

// The pieces of `text` between commas, trimmed, empty ones dropped, in order. Never fails.
std::vector<std::string> parse_ids(std::string_view text);

// What `audit` and `explain` were asked.
struct OrderPolicyArgs {
  curation::types::PlaylistPolicy policy;
  std::optional<curation::types::PlaylistBrief> brief;
  std::vector<std::string> ids;  // never empty
  bool json = false;
};

// The arguments of `command` ("audit" or "explain") after its word.
std::expected<OrderPolicyArgs, error::CadentiaError> parse_order_policy_args(std::string_view command, Args args);

// The value of the option at `args[at]`: the next argument, whatever it is; fails with
// "{option} requires a value" when there is none.
std::expected<std::string, error::CadentiaError> option_value(Args args, std::size_t at);

// True for "json", false for "human"; any other value fails with "{command}: --format expects
// json or human, got {value}".
std::expected<bool, error::CadentiaError> parse_format(std::string_view command, std::string_view value);

// The user configuration, the configured graph's path and the graph loaded from it.
struct ConfiguredGraph {
  config::Config config;
  std::filesystem::path path;
  ombrel::graph::io::SharedGraph graph;
};

// The graph in the file at `path`, read with the load options of the environment; fails with
// the Graph errors "non-UTF-8 path: {path}" and "load {path}: {error}".
std::expected<ombrel::graph::io::SharedGraph, error::CadentiaError> load_graph_file(const std::filesystem::path& path);

// Loads the configured graph with the load options of the environment; fails with the Graph
// errors "non-UTF-8 path: {path}" and "load {path}: {error}".
std::expected<ConfiguredGraph, error::CadentiaError> load_configured_graph();

}  // namespace cadentia::cli
