// The graph server's whole boot on standard input and output, with workspace graph hooks for
// tests: a build makes one File node per regular file below the root, its `path` relative to the
// root (".git" and ".mcp-workspace" left out), and changes of "*.log" files do not matter. For
// tests that drive the workspace and watch modes with an independent MCP client. The first
// argument names a file that receives the exit status once the service has ended.
//
//   workspace_boot_test_server STATUS_FILE [server options...]
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel_mcp/boot/cli.hpp"
#include "ombrel_mcp/boot/server_extensions.hpp"
#include "ombrel_mcp/boot/server_run.hpp"

namespace {

namespace fs = std::filesystem;
using ombrel_mcp::tools::WorkspaceBuildRequest;
using ombrel_mcp::tools::WorkspaceBuildResult;

// `text` as a single-quoted Cypher string literal.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::expected<WorkspaceBuildResult, std::string> build_files(const WorkspaceBuildRequest& request) {
  auto graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(request.root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const auto name = it->path().filename();
    if (it->is_directory() && (name == ".git" || name == ".mcp-workspace")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    const std::string path = it->path().lexically_relative(request.root).string();
    auto written = ombrel::graph::session::execute_mut(*graph, "CREATE (:File {path: " + quoted(path) + "})", {});
    if (!written) return std::unexpected(written.error().message());
  }
  if (error) return std::unexpected(error.message());
  return WorkspaceBuildResult{std::move(graph), request.revisions};
}

// Boots the server for the options after the status file's path; gives the exit status.
int serve(std::vector<std::string> args) {
  auto parsed = ombrel_mcp::boot::parse_cli(args);
  if (const auto* exit = std::get_if<ombrel_mcp::boot::CliExit>(&parsed)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fputs(exit->err.c_str(), stderr);
    return exit->status;
  }
  ombrel_mcp::boot::ServerExtensions extensions;
  extensions.workspace_hooks = ombrel_mcp::tools::WorkspaceGraphHooks{
      build_files, [](const fs::path& path, ombrel_mcp::tools::WorkspaceKind) { return path.extension() != ".log"; }};
  auto served = ombrel_mcp::boot::run_async(std::get<ombrel_mcp::boot::Cli>(std::move(parsed)), std::move(extensions));
  if (!served) {
    std::fprintf(stderr, "workspace_boot_test_server: %s\n", served.error().render().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: workspace_boot_test_server STATUS_FILE [server options...]\n", stderr);
    return 2;
  }
  std::vector<std::string> args{argv[0]};
  args.insert(args.end(), argv + 2, argv + argc);
  const int status = serve(std::move(args));
  std::ofstream(argv[1]) << status << "\n";
  return status;
}
