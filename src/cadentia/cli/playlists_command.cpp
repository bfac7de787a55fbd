/*
 * Lists, shows, updates and deletes the playlists in the configured directory. The directory is
 * resolved first for all forms, then the first word picks the handler; with no words the playlists
 * are listed. Updating and deleting get their arguments untouched, while listing and showing first
 * have the output options taken out. Stored names, slugs, requests and track texts are escaped on
 * their way into human output, and JSON output goes through the encoder instead.
 */
#include "cadentia/cli/playlists_command.hpp"

#include <cmath>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cadentia/cli/curation_options.hpp"
#include "cadentia/cli/output.hpp"
#include "cadentia/config/config.hpp"
#include "cadentia/curation/types/contract_enums.hpp"
#include "cadentia/playlist/playlist_summary.hpp"
#include "cadentia/playlist/store.hpp"
#include "common/json/writer.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
using error::CadentiaError;
using playlist::PlaylistMeta;
using Result = std::expected<void, CadentiaError>;

// A stored text shown whole: its line feeds kept, every other control character escaped.
std::string multi_line(std::string_view text) {
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t feed = text.find('\n', start);
    // When no feed is left, `feed` is `npos` and the length is far too large, but `substr` clamps
    // it to the end of the text. A text that ends in a line feed keeps it, as the last piece is
    // then empty.
    out += escape_controls(text.substr(start, feed - start));
    if (feed == std::string_view::npos) return out;
    out += '\n';
    start = feed + 1;
  }
}

std::string track_length(std::optional<float> seconds) {
  if (!seconds) return "?";
  // `std::round` takes halves away from zero, so 2.5 gives "3s"; the format alone would round the
  // tie to even and give "2s".
  return fmt::format("{:.0f}s", std::round(static_cast<double>(*seconds)));
}

// The arguments without the output options, and whether they asked for JSON.
struct Listing {
  std::vector<std::string> rest;
  bool json = false;
};

// Takes the output options out wherever they stand and keeps the other words in order, so `--json
// show x` and `show x --json` both leave `show x`. If the format is given more than once, the last
// one counts.
std::expected<Listing, CadentiaError> without_format(Args args) {
  Listing listing;
  for (std::size_t at = 0; at < args.size(); ++at) {
    if (args[at] == "--json") {
      listing.json = true;
    } else if (args[at] == "--format") {
      // `option_value` gets the index of the option itself; the increment then makes the loop pass
      // over the value, which would otherwise land in `rest`.
      auto value = option_value(args, at++);
      if (!value) return std::unexpected(value.error());
      auto json = parse_format("playlists", *value);
      if (!json) return std::unexpected(json.error());
      listing.json = *json;
    } else {
      listing.rest.push_back(args[at]);
    }
  }
  return listing;
}

Result list_json(const fs::path& dir) {
  const auto summaries = playlist::stored_summaries(dir);
  if (!summaries) return std::unexpected(summaries.error());
  print_out(common::json::encode(*summaries, common::json::Layout::kCompact) + "\n");
  return {};
}

// The order is the one `list_playlists` returns, as nothing is sorted here, so the "newest first"
// in the heading rests on that function.
Result list(const fs::path& dir, bool json) {
  if (json) return list_json(dir);
  const auto stored = playlist::list_playlists(dir);
  if (!stored) return std::unexpected(stored.error());
  if (stored->empty()) {
    print_out("no stored playlists in " + shown_path(dir) + "\n");
    return {};
  }
  std::string out = "stored playlists in " + shown_path(dir) + " (newest first):\n";
  for (const PlaylistMeta& meta : *stored) {
    out += fmt::format("  {}  [{} tracks, {}, {}]\n", escape_controls(meta.slug), meta.n_tracks,
                       duration_text(meta.total_duration_sec), escape_controls(meta.created_at));
    out += "      " + escape_controls(meta.name) + "\n";
    // The listing puts a request on one line to keep the entries compact; `shown_meta` prints the
    // same text with its line feeds.
    if (meta.request) out += "      request: " + escape_controls(one_line(*meta.request)) + "\n";
  }
  print_out(out);
  return {};
}

std::string shown_meta(const PlaylistMeta& meta) {
  std::string out = fmt::format("playlist: {} ({})\n", escape_controls(meta.name), escape_controls(meta.slug));
  out += "  created:  " + escape_controls(meta.created_at) + "\n";
  if (meta.request) out += "  request:  " + multi_line(*meta.request) + "\n";
  if (meta.cypher) out += "  cypher:   " + multi_line(*meta.cypher) + "\n";
  out += fmt::format("  tracks:   {} ({} total)\n", meta.n_tracks, duration_text(meta.total_duration_sec));
  out += "  graph:    " + escape_controls(meta.graph) + "\n";
  if (meta.copy_to) out += "  copy_to:  " + escape_controls(*meta.copy_to) + "\n";
  if (meta.curation) {
    out += fmt::format("  preset:   {}\n", curation::types::display_name(meta.curation->policy.preset));
    out += fmt::format("  audit:    {} ({} repair attempt(s))\n", meta.curation->audit.passed ? "passed" : "failed",
                       meta.curation->repair_attempts);
  }
  for (const auto& track : meta.tracks) {
    out += fmt::format("  {:>3}. {} - {} ({})\n", track.position, escape_controls(track.artist.value_or("?")),
                       escape_controls(track.title.value_or("?")), track_length(track.duration_sec));
  }
  return out;
}

Result show(const fs::path& dir, Args args, bool json) {
  const auto slug = optional_positional(args);
  if (!slug) return playlist_error("playlists show: missing <slug>");
  const auto meta = playlist::load_playlist_meta(dir, *slug);
  if (!meta) return std::unexpected(meta.error());
  print_out(json ? common::json::encode(*meta, common::json::Layout::kCompact) + "\n" : shown_meta(*meta));
  return {};
}

// The first argument is taken as the slug whatever it looks like, and options are read from the
// second on.
Result update(const fs::path& dir, Args args) {
  if (args.empty()) return playlist_error("playlists update: missing <slug>");
  std::optional<std::string> description;
  bool clear = false;
  for (std::size_t at = 1; at < args.size(); ++at) {
    if (args[at] == "--description") {
      if (at + 1 == args.size()) return playlist_error("--description requires a value");
      description = args[++at];
    } else if (args[at] == "--clear-description") {
      clear = true;
    } else {
      return playlist_error("playlists update: unexpected argument '" + args[at] + "'");
    }
  }
  // Both sides true means both options were given, both false means neither; each case is refused.
  if (description.has_value() == clear) {
    return playlist_error("playlists update: pass exactly one of --description <text> or --clear-description");
  }
  // With `--clear-description` the description is still empty here, and passing it on empty is
  // what asks for the clearing.
  const auto meta = playlist::update_playlist_request(dir, args.front(), std::move(description));
  if (!meta) return std::unexpected(meta.error());
  print_out(fmt::format("updated playlist '{}' ({})\n", escape_controls(meta->name), escape_controls(meta->slug)));
  return {};
}

Result remove(const fs::path& dir, Args args) {
  if (args.empty()) return playlist_error("playlists delete: missing <slug>");
  if (args.size() > 1) return playlist_error("playlists delete: expected exactly one <slug>");
  const auto removed = playlist::delete_playlist(dir, args.front());
  if (!removed) return std::unexpected(removed.error());
  const std::string slug = escape_controls(args.front());
  // A slug that is not stored is reported but is not an error, so deleting it twice succeeds both
  // times.
  print_out(*removed ? "deleted stored playlist '" + slug + "'\n" : "stored playlist '" + slug + "' does not exist\n");
  return {};
}

}  // namespace

// Minutes are not carried into hours: 125 gives "2m05s" and 3725 gives "62m05s".
std::string duration_text(std::int64_t seconds) { return fmt::format("{}m{:02}s", seconds / 60, seconds % 60); }

Result cmd_playlists(Args args) {
  const auto config = config::Config::load();
  if (!config) return std::unexpected(config.error());
  const auto dir = config->resolved_playlists_dir();
  if (!dir) return std::unexpected(dir.error());
  const std::string_view first = args.empty() ? std::string_view("list") : std::string_view(args.front());
  // These two are handled before the output options are stripped, so a description whose text is
  // `--json` reaches `update` whole.
  if (first == "update" || first == "delete") {
    const Args rest = args.subspan(1);
    return first == "update" ? update(*dir, rest) : remove(*dir, rest);
  }
  // Listing and showing print JSON on request, the option before or after the subcommand word.
  const auto listing = without_format(args);
  if (!listing) return std::unexpected(listing.error());
  // `words` is a view into `listing->rest`, so `listing` has to outlive the handlers called below.
  const Args words(listing->rest);
  const std::string_view word = words.empty() ? std::string_view("list") : std::string_view(words.front());
  // `subspan(1)` on an empty span is undefined, hence the test before it.
  const Args rest = words.empty() ? words : words.subspan(1);
  if (word == "list") return list(*dir, listing->json);
  if (word == "show") return show(*dir, rest, listing->json);
  return playlist_error(fmt::format("playlists: unknown subcommand '{}' — try list|show|update|delete", word));
}

}  // namespace cadentia::cli
