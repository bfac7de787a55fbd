/*
 * Answers the `profile` and `policy` subcommands. Each parses its arguments completely before
 * doing any work, so a bad argument fails before a graph is loaded or a policy built. `profile`
 * then loads the configured graph and computes statistics over it, while `policy` needs no graph
 * and derives its output from the preset alone. Failures travel back as values, and output is
 * printed once, as the last step, so a failed command prints nothing here.
 */
#include "cadentia/cli/profile_commands.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "cadentia/cli/curation_options.hpp"
#include "cadentia/cli/output.hpp"
#include "cadentia/curation/profile/library_profile.hpp"
#include "common/json/writer.hpp"

namespace cadentia::cli {
namespace {

using curation::profile::LibraryProfile;
using curation::types::PlaylistPolicy;
using curation::types::PlaylistPreset;
using error::CadentiaError;

// The output form `profile` was asked for: no arguments, "--json", or "--format" and a value.
std::expected<bool, CadentiaError> profile_json_switch(Args args) {
  // False selects the human lines, true the JSON text.
  if (args.empty()) return false;
  if (args.size() == 1 && args[0] == "--json") return true;
  // Whole argument lists are matched, so `--json --format human` is rejected here, whereas
  // `policy` accepts repeated options and lets the last one win.
  if (args.size() == 2 && args[0] == "--format") return parse_format("profile", args[1]);
  return playlist_error("profile: expected only [--format json|human]");
}

// A statistic without a median shows "?"; 0.5 shows as "0.500".
std::string median_text(const std::optional<double>& median) {
  return median ? fmt::format("{:.3f}", *median) : "?";
}

std::string profile_lines(const LibraryProfile& p) {
  std::string out = fmt::format(
      "{} tracks ({} music, {} canonical), {} artists, {} albums, {} Songs, {} styles\n", p.tracks, p.music_tracks,
      p.canonical_tracks, p.unique_artists, p.unique_albums, p.unique_songs, p.unique_styles);
  for (const auto& [name, stat] : p.stats) {
    out += fmt::format("  {}: {}/{} present, median {}\n", name, stat.present, stat.total, median_text(stat.median));
  }
  return out;
}

struct PolicyRequest {
  PlaylistPreset preset = PlaylistPreset::kGeneral;
  bool json = false;
};

std::expected<PolicyRequest, CadentiaError> parse_policy_request(Args args) {
  PolicyRequest request;
  for (std::size_t at = 0; at < args.size(); ++at) {
    // A reference to the word itself, so it still names the option after `at` has moved on to the
    // value.
    const std::string& option = args[at];
    if (option == "--json") {
      request.json = true;
      continue;
    }
    if (option != "--preset" && option != "--format") {
      return playlist_error("policy: unexpected argument '" + option + "'");
    }
    // Passes the option's index, then steps onto the value so that the loop does not read it as an
    // option. For `--preset x --json`, `at` goes from 0 to 1 here and to 2 in the loop header.
    const auto value = option_value(args, at++);
    if (!value) return std::unexpected(value.error());
    if (option == "--preset") {
      const auto preset = parse_preset(*value);
      if (!preset) return std::unexpected(preset.error());
      request.preset = *preset;
    } else {
      const auto json = parse_format("policy", *value);
      if (!json) return std::unexpected(json.error());
      request.json = *json;
    }
  }
  return request;
}

}  // namespace

std::expected<void, CadentiaError> cmd_profile(Args args) {
  const auto json = profile_json_switch(args);
  if (!json) return std::unexpected(json.error());
  const auto loaded = load_configured_graph();
  if (!loaded) return std::unexpected(loaded.error());
  const auto profile = curation::profile::profile_library(*loaded->graph);
  if (!profile) return std::unexpected(profile.error());
  // The encoded JSON gets its line feed here; profile_lines() already ends each of its lines with
  // one.
  print_out(*json ? common::json::encode(*profile, common::json::Layout::kCompact) + "\n" : profile_lines(*profile));
  return {};
}

std::expected<void, CadentiaError> cmd_policy(Args args) {
  const auto request = parse_policy_request(args);
  if (!request) return std::unexpected(request.error());
  const PlaylistPolicy policy = PlaylistPolicy::for_preset(request->preset);
  print_out((request->json ? policy.to_json() : policy.to_json_pretty()) + "\n");
  return {};
}

}  // namespace cadentia::cli
