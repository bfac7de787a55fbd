/*
 * Checks the words after `mcp`, installs the server's assets for the configured graph and prints
 * what came of it. The configuration supplies the graph path and the home directory, and a failure
 * to get either returns before the installer is called. The report is printed only after a
 * successful install.
 */
#include "cadentia/cli/mcp_command.hpp"

#include <string>

#include "cadentia/cli/output.hpp"
#include "cadentia/config/config.hpp"
#include "cadentia/mcp/command_quote.hpp"
#include "cadentia/mcp/install.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::cli {
namespace {

using error::CadentiaError;

// Path bytes need not be valid UTF-8, so they are converted lossily: the result is for showing and
// must not be used to open the file.
std::string path_text(const std::filesystem::path& path) { return common::text::lossy_utf8(path.native()); }

std::string report_text(const mcp::InstallReport& report) {
  std::string out = "installed Cadentia MCP assets\n";
  out += "  graph:     " + path_text(report.graph) + "\n";
  out += "  manifest:  " + path_text(report.manifest) + "\n";
  out += "  skills:    " + path_text(report.skills) + "\n";
  out += "  sandbox:   " + path_text(report.sandbox) + "\n";
  out += "  env:       " + path_text(report.env_file) + (report.env_created ? " (created)\n" : " (kept)\n");
  if (report.server) out += "  server:    " + path_text(*report.server) + "\n";
  out += "  changed:   " + std::to_string(report.changed) + "\n";
  out += "  unchanged: " + std::to_string(report.unchanged) + "\n";
  // With a known server path the closing line is a command to run, so both paths are quoted for
  // it. Without one there is no command to give, and the line tells the user what to configure
  // instead.
  if (report.server) {
    out += "RUN: " + mcp::command_quote(path_text(*report.server)) + " --graph " +
           mcp::command_quote(path_text(report.graph)) + "\n";
  } else {
    out += "NEXT: configure your MCP client with an absolute path to `cadentia-mcp-server` and --graph " +
           path_text(report.graph) + "\n";
  }
  return out;
}

std::expected<void, CadentiaError> install(bool force) {
  const auto config = config::Config::load();
  if (!config) return std::unexpected(config.error());
  const auto graph = config->resolved_graph();
  if (!graph) return std::unexpected(graph.error());
  const auto home = config::cadentia_home();
  if (!home) return std::unexpected(home.error());
  const auto report = mcp::install_for_graph(*graph, *home, force);
  if (!report) return std::unexpected(report.error());
  print_out(report_text(*report));
  return {};
}

}  // namespace

std::expected<void, CadentiaError> cmd_mcp(Args args) {
  if (args.empty()) return config_error("mcp: pass `install [--force]`");
  if (args[0] != "install") return config_error("mcp: unknown subcommand '" + args[0] + "' — try `install`");
  for (const std::string& word : args.subspan(1)) {
    if (word != "--force") return config_error("mcp install: unexpected argument '" + word + "' — try [--force]");
  }
  // The loop has refused any later word but `--force`, so more than one argument means that it was
  // given; repeating it changes nothing.
  return install(args.size() > 1);
}

}  // namespace cadentia::cli
