#include "cadentia/mcp_server/entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "cadentia/mcp_server/server_extensions.hpp"
#include "ombrel_mcp/boot/cli.hpp"
#include "ombrel_mcp/boot/modes.hpp"
#include "ombrel_mcp/boot/server_run.hpp"
#include "ombrel_mcp/selftest/run.hpp"

namespace cadentia::mcp_server {
namespace {

using error::CadentiaError;

constexpr std::string_view kGraphOption = "--graph";
constexpr std::string_view kGraphPrefix = "--graph=";
constexpr std::string_view kReadOnlyRefusal =
    "cadentia-mcp-server is intentionally read-only; --writable is unsupported. `extensions.writable: true` in the "
    "manifest says the same thing and is equally inert here — this build pins the server read-only";

CadentiaError config_error(std::string text) { return CadentiaError(error::Config{std::move(text)}); }

// True when an argument after the program name asks for help or the version.
bool asks_for_help(std::span<const std::string> args) {
  for (const auto& arg : args.subspan(1)) {
    if (arg == "-h" || arg == "-V" || arg == "--help" || arg == "--version") return true;
  }
  return false;
}

// The one graph path of `args`, scanned left to right; the first fault met ends the scan.
std::expected<std::string, CadentiaError> graph_argument(std::span<const std::string> args) {
  const CadentiaError needs_path = config_error("cadentia-mcp-server: --graph requires a path");
  std::optional<std::string> graph;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string> found;
    if (arg == kGraphOption) {
      if (i + 1 == args.size()) return std::unexpected(needs_path);
      found = args[++i];
    } else if (arg.starts_with(kGraphPrefix)) {
      found = arg.substr(kGraphPrefix.size());
      if (found->empty()) return std::unexpected(needs_path);
    } else if (arg == "--writable" || arg.starts_with("--writable=")) {
      return std::unexpected(config_error(std::string(kReadOnlyRefusal)));
    }
    if (!found) continue;
    if (graph) return std::unexpected(config_error("cadentia-mcp-server accepts exactly one --graph argument"));
    graph = std::move(found);
  }
  if (!graph) return std::unexpected(config_error("cadentia-mcp-server requires static --graph <music.omb> mode"));
  return std::move(*graph);
}

// Proves that the graph path exists; the server still receives the path as given.
std::expected<void, CadentiaError> check_graph_exists(const std::string& graph) {
  std::error_code failure;
  (void)std::filesystem::canonical(graph, failure);
  if (failure) {
    return std::unexpected(config_error(fmt::format(
        "no music graph at {}: {} — run `cadentia build` to write it, or pass the graph it wrote with --graph <path>",
        graph, failure.message())));
  }
  return {};
}

// The boot refuses a manifest workspace section, valid or not; the self-test refuses it the same
// way before it starts a child, so that it never reports on a server that serves no graph. A
// manifest that does not load for another reason is left to the child, which reports it as it boots.
std::expected<void, ombrel_mcp::boot::BootError> refuse_workspace_manifest(const ombrel_mcp::boot::Cli& cli) {
  return ombrel_mcp::boot::refuse_declared_workspace(
      ombrel_mcp::boot::load_manifest(cli, ombrel_mcp::boot::pick_mode(cli)));
}

}  // namespace

std::expected<void, CadentiaError> check_arguments(std::span<const std::string> args) {
  if (!asks_for_help(args)) {
    auto graph = graph_argument(args);
    if (!graph) return std::unexpected(std::move(graph.error()));
    if (auto exists = check_graph_exists(*graph); !exists) return exists;
  }
  // The server needs no GitHub credentials; its tools must not reach them.
  ::unsetenv("GITHUB_TOKEN");
  ::unsetenv("GH_TOKEN");
  return {};
}

int run(std::span<const std::string> args, const ombrel_mcp::selftest::SelftestChild& host) {
  auto parsed = ombrel_mcp::boot::parse_cli(args, ombrel_mcp::boot::CliSurface::kOneReadOnlyGraph);
  if (const auto* exit = std::get_if<ombrel_mcp::boot::CliExit>(&parsed)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(exit->err.c_str(), stderr);
    return exit->status;
  }
  auto cli = std::get<ombrel_mcp::boot::Cli>(std::move(parsed));
  if (cli.selftest) {
    auto checked = refuse_workspace_manifest(cli);
    if (checked) checked = ombrel_mcp::selftest::run_selftest(cli, args, host);
    if (!checked) {
      print_error_line(checked.error().render());
      return 1;
    }
    return 0;
  }
  if (auto served = ombrel_mcp::boot::run_async(std::move(cli), server_extensions()); !served) {
    print_error_line(served.error().render());
    return 1;
  }
  return 0;
}

void print_error_line(std::string_view text) {
  fmt::print(stderr, "{}: {}\n", kProgramName, text);
  std::fflush(stderr);
}

}  // namespace cadentia::mcp_server
