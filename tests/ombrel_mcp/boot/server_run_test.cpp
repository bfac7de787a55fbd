#include "ombrel_mcp/boot/server_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "ombrel_mcp/extensions/domain_tools.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/support/pipe_pair.hpp"

namespace ombrel_mcp::boot {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;

// Boots with `input` already written and ended; gives the result and the output lines.
struct Served {
  std::expected<void, BootError> result;
  std::vector<std::string> output;
};

Served serve_input(Cli cli, ServerExtensions extensions, const std::string& input) {
  vireo::test_support::PipePair pipes;
  pipes.write_input(input);
  pipes.end_input();
  auto result = run_async(std::move(cli), std::move(extensions), {pipes.to_server[0], pipes.from_server[1], 2});
  pipes.end_output();
  return {std::move(result), pipes.read_output_lines()};
}

Cli graph_cli(const fs::path& graph) {
  Cli cli;
  cli.graph = graph;
  return cli;
}

TEST(Boot, Errors) {
  TempDir temp;
  const fs::path graph = temp.path() / "g.omb";
  tools::testing::write_graph_file(graph);
  const fs::path broken_dir = temp.path() / "broken";
  fs::create_directory(broken_dir);
  const fs::path broken_graph = broken_dir / "g.omb";
  tools::testing::write_graph_file(broken_graph);
  const fs::path broken_manifest = broken_dir / "g_mcp.yaml";
  cadentia::testing::write_file(broken_manifest, "source_roots: [unclosed\n");

  Cli weird = graph_cli(graph);
  weird.storage = "weird";
  ServerExtensions failing;
  failing.domain_tools = [](extensions::DomainToolRegistry&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("boom"));
  };
  const auto manifest_error = vireo::server::manifest::load(broken_manifest);
  ASSERT_FALSE(manifest_error.has_value());
  struct Case {
    const char* name;
    Cli cli;
    ServerExtensions extensions;
    std::string error;
  };
  const fs::path file = temp.path() / "plain.txt";
  cadentia::testing::write_file(file, "text");
  Cli file_root;
  file_root.source_root = file;
  Cli dir_root;
  dir_root.source_root = temp.path();
  const Case cases[] = {
      {"unknown storage word", weird, {}, ombrel::graph::storage::parse_storage_mode("weird").error()},
      {"source root that is a file", file_root, {}, "path does not exist or is not a directory: " + file.string()},
      {"source root mode", dir_root, {}, "internal error: source-root mode is not built yet"},
      {"failing domain tools", graph_cli(graph), failing, "downstream domain-tool registration failed: boom"},
      {"broken manifest beside the graph", graph_cli(broken_graph), {},
       "manifest load failed: " + manifest_error.error().display()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto served = serve_input(c.cli, c.extensions, "");
    ASSERT_FALSE(served.result.has_value());
    EXPECT_EQ(served.result.error().render(), c.error);
    EXPECT_TRUE(served.output.empty());
  }
}

TEST(Boot, EndsWithTheClientsInput) {
  TempDir temp;
  const fs::path graph = temp.path() / "g.omb";
  tools::testing::write_graph_file(graph);
  int registrations = 0;
  ServerExtensions counting;
  counting.domain_tools = [&](extensions::DomainToolRegistry& registry) -> std::expected<void, std::string> {
    ++registrations;
    EXPECT_NE(registry.server.tools().find("cypher_query"), nullptr);
    return {};
  };
  const std::string discover =
      R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{"_meta":{)"
      R"("io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})"
      "\n";
  Cli named = graph_cli(graph);
  named.name = "music";
  struct Case {
    const char* name;
    Cli cli;
    std::string input;
    std::string server_name;  // empty: no answer expected
  };
  const Case cases[] = {
      {"no input at all", graph_cli(graph), "", ""},
      {"one server/discover", graph_cli(graph), discover, "Ombrel (single-graph)"},
      {"a name given", named, discover, "music"},
      {"bare mode", {}, discover, "Ombrel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto served = serve_input(c.cli, counting, c.input);
    ASSERT_TRUE(served.result.has_value()) << served.result.error().render();
    ASSERT_EQ(served.output.size(), c.server_name.empty() ? 0u : 1u);
    if (!c.server_name.empty()) {
      EXPECT_NE(served.output[0].find(R"("name":")" + c.server_name + "\""), std::string::npos) << served.output[0];
    }
  }
  EXPECT_EQ(registrations, 4);
}

}  // namespace
}  // namespace ombrel_mcp::boot
