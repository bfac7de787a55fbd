/*
 * Turns the arguments of the curation commands into checked values and loads the graph they work
 * on. For an ordered playlist, a scan first collects the options, and only then are brief, preset
 * and policy parsed and compared, so their order on the command line does not matter. The preset
 * ties them together: those given must agree. Loading goes from the configuration to the graph's
 * path to the graph, stopping at the first failure.
 */
#include "cadentia/cli/curation_options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "ombrel/graph/io/load_file.hpp"

namespace cadentia::cli {
namespace {

using curation::types::PlaylistBrief;
using curation::types::PlaylistPolicy;
using curation::types::PlaylistPreset;
using error::CadentiaError;

constexpr std::uint32_t kPolicyVersion = 1;

// Changes only A to Z, so the result does not depend on the locale, and the bytes of multi-byte
// UTF-8 characters pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The texts of the options, held until the scan is over.
struct OrderOptions {
  // Unset when --ids was not given, but possibly an empty list when it was, as with `--ids ,`.
  std::optional<std::vector<std::string>> ids;
  std::optional<PlaylistPreset> preset;
  std::optional<std::string> brief_json;
  std::optional<std::string> policy_json;
  bool json = false;
};

std::expected<OrderOptions, CadentiaError> scan_order_options(std::string_view command, Args args) {
  OrderOptions options;
  for (std::size_t at = 0; at < args.size(); ++at) {
    const std::string& option = args[at];
    if (option == "--json") {
      options.json = true;
      continue;
    }
    if (option != "--ids" && option != "--preset" && option != "--format" && option != "--brief-json" &&
        option != "--policy-json") {
      return playlist_error(fmt::format("{}: unexpected argument '{}'", command, option));
    }
    // The postfix step leaves `at` on the value, so the loop goes on with the argument after it
    // and never takes a value for an option.
    auto value = option_value(args, at++);
    if (!value) return std::unexpected(value.error());
    if (option == "--ids") {
      options.ids = parse_ids(*value);
    } else if (option == "--preset") {
      auto preset = parse_preset(*value);
      if (!preset) return std::unexpected(preset.error());
      options.preset = *preset;
    } else if (option == "--format") {
      auto json = parse_format(command, *value);
      if (!json) return std::unexpected(json.error());
      options.json = *json;
    } else if (option == "--brief-json") {
      options.brief_json = std::move(*value);
    } else {
      options.policy_json = std::move(*value);
    }
  }
  return options;
}

}  // namespace

std::expected<PlaylistPreset, CadentiaError> parse_preset(std::string_view text) {
  // Only the exact lower-case name is accepted; a match that differs in case still fails.
  if (const auto preset = curation::types::preset_named(text)) return *preset;
  // The lowered copy serves the hint alone: "Focus" fails with a pointer to 'focus', while "jazz"
  // is no preset in either form and gets no hint.
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(), ascii_lower);
  // The names are lower case, as the MCP tools and every JSON brief take them.
  const std::string hint = curation::types::preset_named(lowered) ? fmt::format(" — did you mean '{}'?", lowered) : "";
  return playlist_error(
      fmt::format("unknown preset '{}' (expected general|focus|party|workout|chill|discovery){}", text, hint));
}

std::expected<PlaylistPolicy, CadentiaError> parse_policy(std::optional<std::string_view> text,
                                                          std::optional<PlaylistPreset> preset,
                                                          std::string_view command) {
  if (!text) return PlaylistPolicy::for_preset(preset.value_or(PlaylistPreset::kGeneral));
  auto policy = PlaylistPolicy::from_json(*text);
  if (!policy) return playlist_error(fmt::format("{}: invalid --policy-json: {}", command, policy.error().message()));
  // Without a preset from the caller this check is passed over, and the policy's own preset
  // stands.
  if (preset && *preset != policy->preset) {
    return playlist_error(fmt::format("{}: --preset does not match --policy-json", command));
  }
  // The other front ends run version 1 only; an unknown version must not run as if it were 1.
  if (policy->version != kPolicyVersion) {
    return playlist_error(
        fmt::format("{}: unsupported policy version {}; expected {}", command, policy->version, kPolicyVersion));
  }
  return std::move(*policy);
}

std::vector<std::string> parse_ids(std::string_view text) {
  std::vector<std::string> ids;
  // The bound includes text.size(), where substr still gives an empty piece, and the step past the
  // last comma or the end finishes the loop. For "a, b,," the pieces are "a", " b", "" and "",
  // which leaves the ids "a" and "b". Repeated ids are kept.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view piece = trim(text.substr(start, comma - start));
    if (!piece.empty()) ids.emplace_back(piece);
    start = comma + 1;
  }
  return ids;
}

std::expected<OrderPolicyArgs, CadentiaError> parse_order_policy_args(std::string_view command, Args args) {
  auto options = scan_order_options(command, args);
  if (!options) return std::unexpected(options.error());
  // Commas or blanks alone leave an empty list, which is refused like a missing option; this is
  // what keeps OrderPolicyArgs::ids filled.
  if (!options->ids || options->ids->empty()) {
    return playlist_error(fmt::format("{}: pass --ids <hash1,hash2,...>", command));
  }
  std::optional<PlaylistBrief> brief;
  if (options->brief_json) {
    auto read = PlaylistBrief::from_json(*options->brief_json);
    if (!read) return playlist_error(fmt::format("{}: invalid --brief-json: {}", command, read.error().message()));
    if (options->preset && *options->preset != read->preset) {
      return playlist_error(fmt::format("{}: --preset does not match --brief-json", command));
    }
    brief = std::move(*read);
  }
  // The brief's preset comes first, and an explicit one was just found equal to it. A policy read
  // from JSON is thus held to the brief even when --preset was not given.
  const std::optional<PlaylistPreset> preset = brief ? std::optional(brief->preset) : options->preset;
  auto policy = parse_policy(options->policy_json, preset, command);
  if (!policy) return std::unexpected(policy.error());
  return OrderPolicyArgs{std::move(*policy), std::move(brief), std::move(*options->ids), options->json};
}

std::expected<std::string, CadentiaError> option_value(Args args, std::size_t at) {
  if (at + 1 >= args.size()) return playlist_error(args[at] + " requires a value");
  return args[at + 1];
}

std::expected<bool, CadentiaError> parse_format(std::string_view command, std::string_view value) {
  if (value == "json") return true;
  if (value == "human") return false;
  return playlist_error(fmt::format("{}: --format expects json or human, got {}", command, value));
}

std::expected<ombrel::graph::io::SharedGraph, CadentiaError> load_graph_file(const std::filesystem::path& path) {
  // The path is turned into text before the load because the error message needs it, so a path
  // that is not UTF-8 fails without the file being read.
  const auto text = path_str(path);
  if (!text) return std::unexpected(text.error());
  auto graph = ombrel::graph::io::load_file_with(path, ombrel::graph::io::LoadOptions::from_environment());
  if (!graph) {
    return std::unexpected(CadentiaError{error::Graph{fmt::format("load {}: {}", *text, graph.error().message())}});
  }
  return std::move(*graph);
}

std::expected<ConfiguredGraph, CadentiaError> load_configured_graph() {
  auto config = config::Config::load();
  if (!config) return std::unexpected(config.error());
  auto path = config->resolved_graph();
  if (!path) return std::unexpected(path.error());
  auto graph = load_graph_file(*path);
  if (!graph) return std::unexpected(graph.error());
  // Everything is moved into the result, so the caller owns the configuration and path along with
  // the graph and can use them after this returns.
  return ConfiguredGraph{std::move(*config), std::move(*path), std::move(*graph)};
}

}  // namespace cadentia::cli
