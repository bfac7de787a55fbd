/*
 * Shows the resolved configuration or stores one location in it, as the first argument selects.
 * Both ways load the saved configuration first and hand any failure back as an error value.
 * Showing resolves each location before it prints, so a failure leaves no partial report. Storing
 * changes one member of the loaded configuration and then saves that whole object.
 */
#include "cadentia/cli/config_command.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cadentia/cli/output.hpp"
#include "cadentia/config/config.hpp"
#include "cadentia/enrich/api_key.hpp"
#include "cadentia/text/utf8.hpp"

namespace cadentia::cli {
namespace {

using error::CadentiaError;
using Result = std::expected<void, CadentiaError>;

// The n-th argument unless it is missing or an option.
std::optional<std::string> value_argument(Args args, std::size_t n) {
  // An option standing where a value belongs counts as missing, so it is reported as such and not
  // stored as a path.
  if (args.size() <= n || is_option(args[n])) return std::nullopt;
  return args[n];
}


// "<path> (<exists|missing>)" and the default mark when the value is not configured.
std::string location_line(const std::filesystem::path& path, bool configured) {
  return fmt::format("{} ({}){}\n", shown_path(path), exists_note(path), configured ? "" : " [default]");
}

Result show_config() {
  const auto config = config::Config::load();
  if (!config) return std::unexpected(config.error());
  const auto home = config::cadentia_home();
  if (!home) return std::unexpected(home.error());
  const auto graph = config->resolved_graph();
  if (!graph) return std::unexpected(graph.error());
  const auto playlists = config->resolved_playlists_dir();
  if (!playlists) return std::unexpected(playlists.error());

  const std::filesystem::path config_file = *home / "config.json";
  std::string out = fmt::format("config file: {} ({})\n", shown_path(config_file), exists_note(config_file));
  out += fmt::format("sources ({}):\n", config->sources.size());
  for (const std::string& source : config->sources) out += "  " + source + "\n";
  // The path is printed as resolved, while has_value() tells whether it was configured: an unset
  // graph shows its default path with the [default] mark.
  out += "graph:         " + location_line(*graph, config->graph.has_value());
  out += "playlists_dir: " + location_line(*playlists, config->playlists_dir.has_value());
  const auto key_source = enrich::api_key_source();
  out += key_source ? "lastfm_key:    configured (via " + *key_source + ")\n" : "lastfm_key:    not configured\n";
  print_out(out);
  return {};
}

// The configuration member a `config set` key names; null for any other key.
std::optional<std::string>* setting_slot(config::Config& config, std::string_view key) {
  // The pointer leads into `config`, so it is usable only while that object lives, and a write
  // through it is what a later save() stores.
  if (key == "graph") return &config.graph;
  if (key == "playlists_dir") return &config.playlists_dir;
  return nullptr;
}

Result set_config(Args args) {
  const auto key = value_argument(args, 1);
  if (!key) return config_error("config set: missing <key> (graph|playlists_dir)");
  const auto path = value_argument(args, 2);
  if (!path) return config_error("config set: missing <path>");
  auto config = config::Config::load();
  if (!config) return std::unexpected(config.error());
  // Checked before the path is resolved or anything is saved, so an unknown key leaves the stored
  // configuration as it was.
  std::optional<std::string>* slot = setting_slot(*config, *key);
  if (slot == nullptr) return config_error("config set: unknown key '" + *key + "' (expected graph|playlists_dir)");
  // Stored absolute, so every front end resolves the same file whatever its working folder.
  std::error_code failed;
  // Normalizing works on the text alone and does not need the file to exist: from /home/u,
  // `../m/./g.omb` becomes /home/m/g.omb.
  const std::filesystem::path absolute = std::filesystem::absolute(*path, failed).lexically_normal();
  if (failed) return std::unexpected(error::io_error(failed));
  *slot = absolute.string();
  // The confirmation comes after the save, so it is not printed for a value that failed to be
  // stored.
  if (auto saved = config->save(); !saved) return saved;
  print_out("set " + *key + " = " + **slot + "\n");
  return {};
}

}  // namespace

std::expected<void, CadentiaError> cmd_config(Args args) {
  if (args.empty() || args[0] == "show") return show_config();
  if (args[0] == "set") return set_config(args);
  return config_error("config: unknown subcommand '" + args[0] +
                      "' — try `config` or `config set <key> <path>`");
}

}  // namespace cadentia::cli
