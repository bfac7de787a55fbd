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

std::unexpected<CadentiaError> config_error(std::string message) {
  return std::unexpected(CadentiaError{error::Config{std::move(message)}});
}

// The n-th argument unless it is missing or an option.
std::optional<std::string> value_argument(Args args, std::size_t n) {
  if (args.size() <= n || is_option(args[n])) return std::nullopt;
  return args[n];
}

std::string display(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

// "<path> (<exists|missing>)" and the default mark when the value is not configured.
std::string location_line(const std::filesystem::path& path, bool configured) {
  return fmt::format("{} ({}){}\n", display(path), exists_note(path), configured ? "" : " [default]");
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
  std::string out = fmt::format("config file: {} ({})\n", display(config_file), exists_note(config_file));
  out += fmt::format("sources ({}):\n", config->sources.size());
  for (const std::string& source : config->sources) out += "  " + source + "\n";
  out += "graph:         " + location_line(*graph, config->graph.has_value());
  out += "playlists_dir: " + location_line(*playlists, config->playlists_dir.has_value());
  const auto key_source = enrich::api_key_source();
  out += key_source ? "lastfm_key:    configured (via " + *key_source + ")\n" : "lastfm_key:    not configured\n";
  print_out(out);
  return {};
}

Result set_config(Args args) {
  const auto key = value_argument(args, 1);
  if (!key) return config_error("config set: missing <key> (graph|playlists_dir)");
  const auto path = value_argument(args, 2);
  if (!path) return config_error("config set: missing <path>");
  auto config = config::Config::load();
  if (!config) return std::unexpected(config.error());
  if (*key == "graph") {
    config->graph = *path;
  } else if (*key == "playlists_dir") {
    config->playlists_dir = *path;
  } else {
    return config_error("config set: unknown key '" + *key + "' (expected graph|playlists_dir)");
  }
  if (auto saved = config->save(); !saved) return saved;
  print_out("set " + *key + " = " + *path + "\n");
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
