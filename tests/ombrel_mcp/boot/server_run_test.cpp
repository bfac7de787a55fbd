/*
 * Starts whole servers through serve_input, hands each a string as the client's complete input,
 * and checks the boot's outcome and the lines it wrote. A test lays out a temporary directory,
 * points Cli values into it, and may add ServerExtensions callbacks that the boot calls back into.
 * The outcome and the output are kept apart, so a boot that failed can be told from one that had
 * nothing to answer. Where several requests go in at once, answer_to picks an answer by its
 * request id.
 */
#include "ombrel_mcp/boot/server_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "ombrel_mcp/boot/boot_session.hpp"
#include "ombrel_mcp/extensions/domain_tools.hpp"
#include "ombrel_mcp/support/scripted_hooks.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/support/scoped_current_directory.hpp"

namespace ombrel_mcp::boot {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;

using testing::answer_to;
using testing::graph_cli;
using testing::serve_input;
using testing::stateless_request;

// Each case spoils one input and expects the exact rendered error. The client sends nothing here,
// so the error must come from the boot itself, and the empty output shows that nothing was written
// before it gave up.
TEST(Boot, Errors) {
  TempDir temp;
  const fs::path graph = temp.path() / "g.omb";
  tools::testing::write_graph_file(graph);
  // The graph with the bad manifest gets its own directory because a manifest is found by sitting
  // beside its graph: g.omb goes with g_mcp.yaml. In the shared directory it would also break the
  // cases that use the good graph.
  const fs::path broken_dir = temp.path() / "broken";
  fs::create_directory(broken_dir);
  const fs::path broken_graph = broken_dir / "g.omb";
  tools::testing::write_graph_file(broken_graph);
  const fs::path broken_manifest = broken_dir / "g_mcp.yaml";
  cadentia::testing::write_file(broken_manifest, "source_roots: [unclosed\n");

  Cli weird = graph_cli(graph);
  weird.storage = "weird";
  ServerExtensions failing;
  // The callback's bare "boom" must come back behind the boot's own prefix, which tells a host
  // which stage refused.
  failing.domain_tools = [](extensions::DomainToolRegistry&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("boom"));
  };
  // The loader is run here for its own message, so the last case pins the prefix the boot adds
  // without fixing the YAML parser's wording.
  const auto manifest_error = vireo::server::manifest::load(broken_manifest);
  ASSERT_FALSE(manifest_error.has_value());
  struct Case {
    const char* name;
    Cli cli;
    ServerExtensions extensions;
    std::string error;
  };
  // The file exists, so a boot that tested only for existence would accept it as a root.
  const fs::path file = temp.path() / "plain.txt";
  cadentia::testing::write_file(file, "text");
  Cli file_root;
  file_root.source_root = file;
  Cli missing_watch;
  missing_watch.watch = temp.path() / "missing";
  const fs::path local_manifest = temp.path() / "local_mcp.yaml";
  // The root is relative and the working directory is left alone, so the canonical path in the
  // expected error shows that it is resolved against the manifest's directory.
  cadentia::testing::write_file(local_manifest, "workspace:\n  kind: local\n  root: plain.txt\n");
  Cli file_local;
  file_local.mcp_config = local_manifest;
  const Case cases[] = {
      {"unknown storage word", weird, {}, ombrel::graph::storage::parse_storage_mode("weird").error()},
      {"source root that is a file", file_root, {}, "path does not exist or is not a directory: " + file.string()},
      {"watch directory that is missing", missing_watch, {},
       "path does not exist or is not a directory: " + (temp.path() / "missing").string()},
      {"local workspace root that is a file", file_local, {},
       "local-workspace init failed: local workspace root does not exist or is not a directory: " +
           fs::canonical(file).string()},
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

// Running out of input is a normal end: the boot returns success after answering what it read,
// with no lines for no input and one line for one request.
TEST(Boot, EndsWithTheClientsInput) {
  TempDir temp;
  const fs::path graph = temp.path() / "g.omb";
  tools::testing::write_graph_file(graph);
  // Shared by all four cases and counted by reference, so the total at the end shows one
  // registration per boot, bare mode and the boot without input included.
  int registrations = 0;
  ServerExtensions counting;
  counting.domain_tools = [&](extensions::DomainToolRegistry& registry) -> std::expected<void, std::string> {
    ++registrations;
    // Domain tools are registered after the graph tools, so a host's callback can already look up
    // cypher_query, even in bare mode where no graph was named.
    EXPECT_NE(registry.server.tools().find("cypher_query"), nullptr);
    return {};
  };
  // The line break that ends the message stands in an ordinary literal, since a raw string would
  // send a backslash and an n instead.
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
      // The closing quote is part of the search text. Without it, the bare-mode name "Ombrel"
      // would also match "Ombrel (single-graph)".
      EXPECT_NE(served.output[0].find(R"("name":")" + c.server_name + "\""), std::string::npos) << served.output[0];
    }
  }
  EXPECT_EQ(registrations, 4);
}

// The directory modes serve their folder to the source tools as an agent meets them.
TEST(Boot, ServesTheBoundDirectory) {
  TempDir temp;
  const fs::path songs = temp.path() / "songs";
  cadentia::testing::write_file(songs / "setlist.txt", "one\n");
  const std::string canonical = fs::canonical(songs).string();
  const fs::path manifest = temp.path() / "local_mcp.yaml";
  cadentia::testing::write_file(manifest, "workspace:\n  kind: local\n  root: songs\n");
  // The source-root case passes the relative path "songs", which only resolves from here. Being
  // declared after temp, this guard is destroyed first, before the directory is removed.
  const vireo::test_support::ScopedCurrentDirectory here(temp.path());
  Cli source_root;
  source_root.source_root = "songs";
  Cli local;
  local.mcp_config = manifest;
  struct Case {
    const char* name;
    Cli cli;
    bool set_root_dir;  // the local workspace's root tool is listed
  };
  const Case cases[] = {{"source-root", source_root, false}, {"local-workspace", local, true}};
  // Both modes get the same three requests. The last one calls set_root_dir even where it is not
  // listed, to show that it has no effect there.
  const std::string input = stateless_request(1, "tools/list", "") +
                            stateless_request(2, "tools/call", R"("name":"list_source","arguments":{})") +
                            stateless_request(3, "tools/call", R"("name":"set_root_dir","arguments":{"path":"songs"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto served = serve_input(c.cli, {}, input);
    ASSERT_TRUE(served.result.has_value()) << served.result.error().render();
    // Comparing the search result with the flag checks presence in one mode and absence in the
    // other.
    EXPECT_EQ(answer_to(served.output, 1).find(R"("name":"set_root_dir")") != std::string::npos, c.set_root_dir);
    EXPECT_NE(answer_to(served.output, 2).find("setlist.txt"), std::string::npos) << answer_to(served.output, 2);
    const std::string swapped = answer_to(served.output, 3);
    EXPECT_EQ(swapped.find("Cloned 'local/songs' at " + canonical + ".") != std::string::npos, c.set_root_dir) << swapped;
  }
  EXPECT_TRUE(fs::is_directory(songs / ".mcp-workspace"));
}

// Watch mode builds its directory's graph through the host's hooks before serving, and an agent
// reads it at once; a build that fails or cannot run ends the boot.
TEST(Boot, Watch) {
  TempDir temp;
  const fs::path watched = temp.path() / "tree";
  fs::create_directories(watched);
  Cli watch;
  watch.watch = watched;
  // The hooks report to this object, so its call count and requests carry on through the later
  // boots that reuse hosted.
  tools::testing::ScriptedHooks script;
  ServerExtensions hosted;
  hosted.workspace_hooks = script.hooks();

  const auto served = serve_input(watch, hosted,
                                  stateless_request(1, "tools/call", R"("name":"graph_overview","arguments":{})"));
  ASSERT_TRUE(served.result.has_value()) << served.result.error().render();
  ASSERT_EQ(script.calls(), 1);
  // The host's hook receives the resolved directory, whatever spelling the Cli used.
  EXPECT_EQ(script.requests()[0].root, fs::canonical(watched));
  const std::string overview = answer_to(served.output, 1);
  // The backslashes are meant literally: the overview text has its own quotes, which are escaped
  // inside the JSON answer.
  EXPECT_NE(overview.find(R"(load=\"1\")"), std::string::npos) << overview;
  EXPECT_NE(overview.find("File"), std::string::npos) << overview;
  EXPECT_EQ(overview.find(R"("isError":true)"), std::string::npos) << overview;

  // The same hooks now fail once. The error keeps three layers: the boot stage, the hook, and the
  // hook's own text.
  script.fail_next(1, "boom");
  const auto failed = serve_input(watch, hosted, "");
  ASSERT_FALSE(failed.result.has_value());
  EXPECT_EQ(failed.result.error().render(),
            "initial workspace graph build failed: workspace-graph build hook failed: boom");
  // Without hooks the same Cli cannot build a graph, so the boot ends with advice rather than
  // serving an empty one.
  const auto unhosted = serve_input(watch, {}, "");
  ASSERT_FALSE(unhosted.result.has_value());
  EXPECT_EQ(unhosted.result.error().render(),
            "initial workspace graph build failed: workspace-graph building is not configured in this binary. Embed "
            "ombrel-mcp-server and inject WorkspaceGraphHooks through ServerExtensions::with_workspace_graph. For "
            "source-code graphs, use repomill-mcp. Reading existing .omb graphs with --graph remains available.");
}

}  // namespace
}  // namespace ombrel_mcp::boot
