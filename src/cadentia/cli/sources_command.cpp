/*
 * Lists, adds or removes source folders in the stored configuration. Each subcommand loads a
 * Config of its own; the two that change it call its member and then save, printing success only
 * once the save went through. A failure at any step returns before the later ones.
 */
#include "cadentia/cli/sources_command.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "cadentia/cli/output.hpp"
#include "cadentia/config/config.hpp"

namespace cadentia::cli {
namespace {

using error::CadentiaError;
using Result = std::expected<void, CadentiaError>;

// The folder argument after `add` or `remove`: none when absent or an option.
std::optional<std::string> folder_argument(Args args) {
  // args[0] is the subcommand, so `add --x` counts as having no folder; arguments past the second
  // are not looked at.
  if (args.size() < 2 || is_option(args[1])) return std::nullopt;
  return args[1];
}

Result list_sources() {
  const auto config = config::Config::load();
  if (!config) return std::unexpected(config.error());
  if (config->sources.empty()) {
    print_out("no configured sources — add one with `cadentia sources add <dir>`\n");
    return {};
  }
  std::string listing = fmt::format("configured sources ({}):\n", config->sources.size());
  for (const std::string& source : config->sources) listing += "  " + source + "\n";
  print_out(listing);
  return {};
}

Result add_source(const std::string& folder) {
  auto config = config::Config::load();
  if (!config) return std::unexpected(config.error());
  const auto added = config->add_source(folder);
  if (!added) return std::unexpected(added.error());
  // Runs for a folder already listed too, so the file is written again even when `added` is false.
  if (auto saved = config->save(); !saved) return saved;
  print_out(fmt::format("{}: {}\n", added->added ? "added source" : "already a source", added->path));
  return {};
}

Result remove_source(const std::string& folder) {
  auto config = config::Config::load();
  if (!config) return std::unexpected(config.error());
  // Leaves before the save, so a folder that matches nothing leaves the file untouched.
  if (!config->remove_source(folder)) return config_error("not a configured source: " + folder);
  if (auto saved = config->save(); !saved) return saved;
  print_out("removed source: " + folder + "\n");
  return {};
}

}  // namespace

std::expected<void, CadentiaError> cmd_sources(Args args) {
  if (args.empty() || args[0] == "list") return list_sources();
  const std::string& word = args[0];
  if (word != "add" && word != "remove") {
    return config_error("sources: unknown subcommand '" + word + "' — try add/remove/list");
  }
  const auto folder = folder_argument(args);
  if (!folder) return config_error("sources " + word + ": missing <dir>");
  // Only the two words let through above arrive here.
  return word == "add" ? add_source(*folder) : remove_source(*folder);
}

}  // namespace cadentia::cli
