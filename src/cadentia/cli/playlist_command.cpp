/*
 * Turns a query or a list of track ids into playlist outputs: a portable folder, an .m3u8 file, a
 * stored playlist, or several of these. The arguments are parsed and checked first, then the graph
 * is loaded and the entries resolved once, and all outputs are written from those same entries.
 * The folder comes first, then the stored playlist if a name was given, then the .m3u8 file. A
 * signal is looked for between these steps, and outputs already written stay in place.
 */
#include "cadentia/cli/playlist_command.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cadentia/cli/curation_options.hpp"
#include "cadentia/cli/interrupts.hpp"
#include "cadentia/cli/output.hpp"
#include "cadentia/config/config.hpp"
#include "cadentia/playlist/folder_export.hpp"
#include "cadentia/playlist/m3u8.hpp"
#include "cadentia/playlist/store.hpp"
#include "common/text/display_path.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
using error::CadentiaError;
using playlist::PlaylistEntries;
using Result = std::expected<void, CadentiaError>;

// After parsing, the two paths are both set or both absent, exactly one of `cypher` and `ids` is
// set, and at least one of `name`, `out` and `copy_to` is set. The later steps dereference these
// fields on the strength of that.
struct PlaylistRequest {
  std::optional<fs::path> library_root;  // with the graph path: the explicit form
  std::optional<fs::path> graph_path;
  std::optional<std::string> cypher;
  std::optional<std::string> ids;
  std::optional<fs::path> out;
  std::optional<fs::path> copy_to;
  std::optional<std::string> name;
  std::optional<std::string> description;
};

// Gives the field an option writes to, or null if the option takes no plain text. Together with
// `path_slot` this is the list of options the command knows.
std::optional<std::string>* option_slot(PlaylistRequest& request, std::string_view option) {
  if (option == "--cypher") return &request.cypher;
  if (option == "--ids") return &request.ids;
  if (option == "--name") return &request.name;
  if (option == "--description") return &request.description;
  return nullptr;
}

std::optional<fs::path>* path_slot(PlaylistRequest& request, std::string_view option) {
  if (option == "--out") return &request.out;
  if (option == "--copy-to") return &request.copy_to;
  return nullptr;
}

std::expected<PlaylistRequest, CadentiaError> parse_playlist_request(Args args) {
  // Counts the words before the first option. Only 0 or 2 are accepted, so a root without a graph
  // is refused rather than guessed at.
  std::size_t positionals = 0;
  while (positionals < args.size() && !is_option(args[positionals])) ++positionals;
  if (positionals != 0 && positionals != 2) {
    return playlist_error("playlist: pass `<library_root> <graph.omb>` (explicit) or neither (config-driven)");
  }
  PlaylistRequest request;
  if (positionals == 2) {
    request.library_root = fs::path(args[0]);
    request.graph_path = fs::path(args[1]);
  }
  // Each option here takes one value, hence the step of two. A repeated option overwrites the
  // earlier value, so the last one counts.
  for (std::size_t at = positionals; at < args.size(); at += 2) {
    auto* text = option_slot(request, args[at]);
    auto* path = path_slot(request, args[at]);
    if (!text && !path) return playlist_error("unexpected argument '" + args[at] + "' to `playlist`");
    const auto value = option_value(args, at);
    if (!value) return std::unexpected(value.error());
    if (text) *text = *value;
    else *path = fs::path(*value);
  }
  // Equal means both or neither: true with true and false with false are refused alike.
  if (request.cypher.has_value() == request.ids.has_value()) {
    return playlist_error("playlist: pass exactly one of --cypher '<query>' or --ids <hashes>");
  }
  if (request.name) {
    // The name is checked now, so a bad one fails before the graph is loaded or a folder is
    // copied.
    if (auto named = playlist::check_playlist_name(*request.name); !named) return std::unexpected(std::move(named.error()));
  }
  if (!request.name && !request.out && !request.copy_to) {
    return playlist_error("playlist: pass --name <name>, --out <file.m3u8>, and/or --copy-to <dir>");
  }
  return request;
}

// The last component of `dir` that is not empty, so "mixes/road/" gives "road".
fs::path last_named_component(const fs::path& dir) {
  fs::path last;
  for (const fs::path& part : dir) {
    if (!part.empty()) last = part;
  }
  return last;
}

// Requires `copy_to`, which is dereferenced when neither the name nor the stem of `out` serves.
// With `--out sets/road.m3u8 --copy-to mixes` and no name, the folder's playlist is called "road";
// without `--out` it is called "mixes".
std::string folder_playlist_name(const PlaylistRequest& request) {
  if (request.name) return *request.name;
  if (request.out && !request.out->stem().empty()) return common::text::display_path(request.out->stem());
  const fs::path last = last_named_component(*request.copy_to);
  if (!last.empty()) return common::text::display_path(last);
  return "playlist";
}

std::expected<void, CadentiaError> cancelled() {
  return playlist_error("playlist: cancelled before the next output was written");
}

// `config` is set when the graph path came from it or when a name was given; `library_root` stays
// empty in the config-driven form.
struct Resolved {
  fs::path graph_path;
  fs::path library_root;
  std::optional<config::Config> config;
  PlaylistEntries entries;
};

std::expected<Resolved, CadentiaError> resolve(const PlaylistRequest& request) {
  Resolved resolved;
  // The explicit form with only file outputs runs without reading the configuration. A name needs
  // it even there, because `store` takes the playlists directory from it.
  if (!request.graph_path || request.name) {
    auto config = config::Config::load();
    if (!config) return std::unexpected(config.error());
    resolved.config = std::move(*config);
  }
  if (request.graph_path) {
    resolved.graph_path = *request.graph_path;
    resolved.library_root = *request.library_root;
  } else {
    auto path = resolved.config->resolved_graph();
    if (!path) return std::unexpected(path.error());
    resolved.graph_path = std::move(*path);
  }
  const auto graph = load_graph_file(resolved.graph_path);
  if (!graph) return std::unexpected(graph.error());
  // The raw flag pointer stays valid after the temporary shared pointer is gone, since the flag
  // itself lives as long as the process.
  auto entries = request.cypher
                     ? playlist::entries_from_cypher(**graph, resolved.library_root, *request.cypher,
                                                                   interrupt_flag().get())
                     : playlist::entries_from_graph(**graph, resolved.library_root, parse_ids(*request.ids));
  if (!entries) return std::unexpected(entries.error());
  resolved.entries = std::move(*entries);
  return resolved;
}

// Called only with a name, so both `name` and `resolved.config` are set. The stored playlist is
// saved before the `--out` file is written: if that write fails or a signal comes in between, the
// error is returned but the stored playlist remains.
Result store(const PlaylistRequest& request, const Resolved& resolved,
             const std::optional<playlist::FolderExport>& exported) {
  const auto dir = resolved.config->resolved_playlists_dir();
  if (!dir) return std::unexpected(dir.error());
  std::optional<std::vector<std::string>> ids;
  if (request.ids) ids = parse_ids(*request.ids);
  const auto stored = playlist::save_playlist_inner(*dir, *request.name, request.description, request.cypher,
                                                    std::move(ids), resolved.entries, resolved.graph_path,
                                                    request.copy_to, std::nullopt);
  if (!stored) return std::unexpected(stored.error());
  if (request.out) {
    if (interrupted()) return cancelled();
    const auto written = playlist::write_m3u8(*request.out, resolved.entries);
    if (!written) return std::unexpected(written.error());
  }
  std::string out = fmt::format("stored playlist '{}' ({} tracks) → {}\n", escape_controls(stored->meta.name),
                                stored->meta.n_tracks, shown_path(stored->m3u8_path));
  out += "  metadata: " + shown_path(stored->meta_path) + "\n";
  if (exported) out += "  portable copy: " + shown_path(exported->m3u8_path) + "\n";
  if (request.out) out += "  also wrote: " + shown_path(*request.out) + "\n";
  out += "  retrieve: `cadentia playlists`  (details: `cadentia playlists show " + escape_controls(stored->slug) +
         "`)\n";
  print_out(out);
  return {};
}

}  // namespace

Result cmd_playlist(Args args) {
  const auto request = parse_playlist_request(args);
  if (!request) return std::unexpected(request.error());
  const auto resolved = resolve(*request);
  if (!resolved) return std::unexpected(resolved.error());
  std::optional<playlist::FolderExport> exported;
  if (request->copy_to) {
    if (interrupted()) return cancelled();
    auto folder = playlist::export_folder(resolved->entries, *request->copy_to, folder_playlist_name(*request));
    if (!folder) return std::unexpected(folder.error());
    exported = std::move(*folder);
  }
  if (interrupted()) return cancelled();
  // `store` also writes the `--out` file and reports the folder, so the code below serves only
  // requests without a name.
  if (request->name) return store(*request, *resolved, exported);
  if (request->out) {
    const auto written = playlist::write_m3u8(*request->out, resolved->entries);
    if (!written) return std::unexpected(written.error());
    print_out(fmt::format("wrote {} tracks → {}\n", resolved->entries.size(), shown_path(*request->out)));
  }
  if (exported) {
    print_out(fmt::format("copied {} tracks ({} bytes) → {}\n", exported->copied, exported->bytes,
                          shown_path(exported->m3u8_path)));
  }
  return {};
}

}  // namespace cadentia::cli
