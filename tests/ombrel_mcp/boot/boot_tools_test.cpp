// The boot's manifest tools, allow-list and summary, as a client over the pipes meets them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel_mcp/boot/boot_session.hpp"
#include "ombrel_mcp/boot/server_run.hpp"
#include "ombrel_mcp/extensions/domain_tools.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/support/scoped_current_directory.hpp"

namespace ombrel_mcp::boot {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;
using testing::answer_to;
using testing::graph_cli;
using testing::serve_input;
using testing::stateless_request;

// The two entries reach the tool list by different ways: the first takes over the name of a
// built-in tool, the second renames one. The literal in the query lets a test tell by the answer
// alone which cypher_query ran. The allow-list names search_text, not grep, so it matches only if
// it is applied after the rename.
constexpr std::string_view kCypherQueryTool =
    "tools:\n"
    "  - name: cypher_query\n"
    "    cypher: \"RETURN 'from the manifest' AS origin\"\n"
    "  - bundled: grep\n"
    "    rename: search_text\n"
    "extensions:\n"
    "  tools_allow: [cypher_query, search_text]\n";

// The member `name` of the result of the JSON-RPC answer `line`, as compact JSON; empty when absent.
std::string result_member(const std::string& line, std::string_view name) {
  // A line that does not parse and an answer without a result, such as a JSON-RPC error, both come
  // back as empty text. A check that some text is missing would pass on that, so callers pair it
  // with a check for text that must be there.
  const auto answer = common::json::Value::parse(line);
  if (!answer) return {};
  const auto* result = answer->find("result");
  const auto* member = result != nullptr ? result->find(name) : nullptr;
  return member != nullptr ? member->to_text(common::json::Layout::kCompact) : std::string();
}

// A graph file g.omb of three tracks in `dir`, with `yaml` beside it as its manifest (none when empty).
fs::path graph_with_manifest(const fs::path& dir, std::string_view yaml) {
  const fs::path graph = dir / "g.omb";
  tools::testing::write_graph_file(graph);
  // The command line gets only the graph's path, so the name ties the two files together: for
  // g.omb the boot picks up g_mcp.yaml in the same directory.
  if (!yaml.empty()) cadentia::testing::write_file(dir / "g_mcp.yaml", std::string(yaml));
  return graph;
}

// Graph mode on `graph`, which the boot creates empty.
Cli new_graph_cli(const fs::path& graph) {
  Cli cli = graph_cli(graph);
  // With this storage the graph file need not exist beforehand, and the summary then counts 0
  // nodes and 0 edges.
  cli.storage = "memory";
  return cli;
}

TEST(CypherTools, Boot) {
  TempDir temp;
  const fs::path graph = graph_with_manifest(temp.path(), kCypherQueryTool);
  // The ids 1 and 2 are what answer_to later uses to pick each answer out of the shared output.
  const std::string input = stateless_request(1, "tools/list", "") +
                            stateless_request(2, "tools/call", R"("name":"cypher_query","arguments":{})");
  const auto served = serve_input(graph_cli(graph), {}, input);
  ASSERT_TRUE(served.result.has_value()) << served.result.error().render();
  // The manifest's tool took the built-in name (it needs no query) before the allow-list kept it
  // and the override's new name.
  const std::string tools = result_member(answer_to(served.output, 1), "tools");
  EXPECT_NE(tools.find(R"("name":"cypher_query")"), std::string::npos) << tools;
  EXPECT_EQ(tools.find(R"("required":["query"])"), std::string::npos) << tools;
  EXPECT_NE(tools.find(R"("name":"search_text")"), std::string::npos) << tools;
  // graph_overview is a built-in tool that the allow-list leaves out, so its absence shows that
  // the list filters and does not merely accept the names it holds.
  EXPECT_EQ(tools.find("graph_overview"), std::string::npos) << tools;
  // The call sends no query, yet the literal from the manifest comes back: calling, like listing,
  // reaches the manifest's tool.
  EXPECT_NE(answer_to(served.output, 2).find("from the manifest"), std::string::npos) << answer_to(served.output, 2);
}

TEST(CypherTools, BootRegistersThemBeforeTheDomainTools) {
  TempDir temp;
  const fs::path graph = graph_with_manifest(temp.path(), kCypherQueryTool);
  ServerExtensions claiming;
  // The boot runs this callback while it registers tools. Returning the registry's own refusal
  // makes the callback fail, and that stops the boot, so the input can stay empty.
  claiming.domain_tools = [](extensions::DomainToolRegistry& registry) -> std::expected<void, std::string> {
    EXPECT_NE(registry.server.tools().find("cypher_query"), nullptr);
    return registry.ensure_name_available("cypher_query");
  };
  const auto served = serve_input(graph_cli(graph), std::move(claiming), "");
  ASSERT_FALSE(served.result.has_value());
  // The text has two layers: the boot's prefix up to the first colon, then the message from
  // ensure_name_available unchanged.
  EXPECT_EQ(served.result.error().render(),
            "downstream domain-tool registration failed: downstream domain tool \"cypher_query\" conflicts with an "
            "already-registered Ombrel or manifest tool");
}

TEST(CypherTools, BootWithoutManifestRegistersNothing) {
  TempDir temp;
  const fs::path graph = graph_with_manifest(temp.path(), "");
  // The capture has to exist before serve_input runs, because the line it looks for would be
  // logged during the boot.
  const vireo::log::testing::ScopedCapture capture;
  const auto served = serve_input(graph_cli(graph), {}, stateless_request(1, "tools/list", ""));
  ASSERT_TRUE(served.result.has_value()) << served.result.error().render();
  EXPECT_EQ(capture.count(vireo::log::Level::kInfo, "manifest cypher tools registered"), 0u);
  // The built-in cypher_query, which needs a query.
  EXPECT_NE(result_member(answer_to(served.output, 1), "tools").find(R"("required":["query"])"), std::string::npos);
}

TEST(Allowlist, HiddenToolAnswersAsNeverRegistered) {
  TempDir temp;
  // The name nope belongs to no tool, and the boot still succeeds: an unknown name in the
  // allow-list is not fatal, unlike an unknown route in a bundled override.
  const fs::path graph = graph_with_manifest(temp.path(), "extensions:\n  tools_allow: [cypher_query, nope]\n");
  const std::string input = stateless_request(1, "tools/call", R"("name":"graph_overview","arguments":{})") +
                            stateless_request(2, "tools/call", R"("name":"never_registered","arguments":{})");
  const auto served = serve_input(graph_cli(graph), {}, input);
  ASSERT_TRUE(served.result.has_value()) << served.result.error().render();
  std::string hidden = answer_to(served.output, 1);
  const std::string unknown = answer_to(served.output, 2);
  ASSERT_FALSE(unknown.empty());
  // Apart from the id the two answers must match byte for byte, so the id of the first is
  // rewritten; 7 is the length of the text from the opening quote of id to the comma. As the
  // requests name different tools, equality also means that the answer does not repeat the
  // requested name, and a client cannot tell a hidden tool from one that never existed.
  hidden.replace(hidden.find(R"("id":1,)"), 7, R"("id":2,)");
  EXPECT_EQ(hidden, unknown);
}

TEST(Allowlist, BootFailsOnAHiddenRecipeRoute) {
  TempDir temp;
  // A configured recipe catalog brings two fixed routes, run_recipe_query and list_recipe_queries,
  // and the allow-list must keep both. Here it holds only the first, so the boot fails on the
  // second instead of serving recipes that a client could not list.
  const fs::path graph = graph_with_manifest(temp.path(),
                                             "extensions:\n"
                                             "  tools_allow: [run_recipe_query]\n"
                                             "  cypher_recipes:\n"
                                             "    r:\n"
                                             "      description: Tracks.\n"
                                             "      queries:\n"
                                             "        all:\n"
                                             "          description: Every track.\n"
                                             "          cypher: MATCH (t:Track) RETURN t.title AS title\n"
                                             "          parameters: {type: object, additionalProperties: false, "
                                             "required: [], properties: {}}\n");
  const auto served = serve_input(graph_cli(graph), {}, "");
  ASSERT_FALSE(served.result.has_value());
  EXPECT_EQ(served.result.error().render(),
            "extensions.tools_allow could not be applied: extensions.tools_allow omits fixed Cypher recipe route "
            "\"list_recipe_queries\": a configured recipe catalog cannot be hidden \u2014 add it to the list, or drop "
            "extensions.cypher_recipes");
}

TEST(Overrides, BootFailsOnAnUnknownRoute) {
  TempDir temp;
  // Hiding a route that does not exist would change nothing, but it is still an error, so a
  // misspelt name in a manifest shows up at boot.
  const fs::path graph = graph_with_manifest(temp.path(), "tools:\n  - bundled: nope\n    hidden: true\n");
  const auto served = serve_input(graph_cli(graph), {}, "");
  ASSERT_FALSE(served.result.has_value());
  EXPECT_EQ(served.result.error().render(),
            "manifest bundled-tool override failed: manifest bundled-tool override targets unknown route \"nope\"");
}

TEST(Summary, Lines) {
  TempDir temp;
  // The working directory decides where the relative graph.omb lies, and in this fresh directory
  // no .env file is found. The guard is declared after the temporary directory, so it is destroyed
  // first.
  const vireo::test_support::ScopedCurrentDirectory here(temp.path());
  const fs::path two_roots = temp.path() / "two";
  fs::create_directory(two_roots);
  // Only a is created. The b in both manifests stays missing, which gives one case with a partly
  // resolved list and one with nothing resolved.
  fs::create_directory(two_roots / "a");
  cadentia::testing::write_file(two_roots / "g_mcp.yaml", "source_roots: [a, b]\n");
  const fs::path no_root = temp.path() / "none";
  cadentia::testing::write_file(no_root / "g_mcp.yaml", "source_roots: [b]\n");
  // The expected line leaves out the program's prefix and the final newline, which the loop adds.
  struct Case {
    const char* name;
    Cli cli;
    std::string line;
  };
  // Parts of the summary appear only when they apply: the bare case has no graph part, and the new
  // graph without a manifest has neither a manifest nor a source tools part. In the third case a
  // resolves and b does not, giving "1 root(s) serving" and then b with the path that was tried,
  // taken relative to the manifest's directory.
  const Case cases[] = {
      {"a new graph", new_graph_cli("graph.omb"),
       "mode: graph [graph.omb]; env: (no .env found); graph: 0 nodes, 0 edges"},
      {"bare", {}, "mode: bare; env: (no .env found)"},
      {"one of two roots", new_graph_cli(two_roots / "g.omb"),
       fmt::format("mode: graph [{0}/g.omb]; env: (no .env found); manifest: {0}/g_mcp.yaml; graph: 0 nodes, 0 "
                   "edges; source tools: 1 root(s) serving, unresolved: \"b\" \u2192 {0}/b",
                   two_roots.string())},
      {"no root", new_graph_cli(no_root / "g.omb"),
       fmt::format("mode: graph [{0}/g.omb]; env: (no .env found); manifest: {0}/g_mcp.yaml; graph: 0 nodes, 0 "
                   "edges; source tools: unavailable (unresolved: \"b\" \u2192 {0}/b)",
                   no_root.string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto served = serve_input(c.cli, {}, "");
    ASSERT_TRUE(served.result.has_value()) << served.result.error().render();
    // Comparing the whole text means that a boot with no requests writes this one line to the
    // error stream and nothing else.
    EXPECT_EQ(served.errors, "ombrel-mcp-server: " + c.line + "\n");
  }
}

TEST(Summary, ShowsTheEnvFilesPathOnly) {
  TempDir temp;
  const vireo::test_support::ScopedCurrentDirectory here(temp.path());
  // The value is a marker to search for, so that the test notices if the summary prints the file's
  // contents along with its path.
  cadentia::testing::write_file(temp.path() / ".env", "CADENTIA_SUMMARY_PROBE=not-for-the-summary\n");
  const auto served = serve_input({}, {}, "");
  ASSERT_TRUE(served.result.has_value()) << served.result.error().render();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(served.errors.rfind("ombrel-mcp-server: mode: bare; env: ", 0), 0u) << served.errors;
  // In bare mode the env part comes last, so the path is followed directly by the newline.
  // Checking just the end of the path leaves the spelling of the temporary directory open.
  EXPECT_NE(served.errors.find("/.env\n"), std::string::npos) << served.errors;
  EXPECT_EQ(served.errors.find("not-for-the-summary"), std::string::npos) << served.errors;
}

TEST(Summary, UnresolvedRootsNoteInTheInstructions) {
  TempDir temp;
  cadentia::testing::write_file(temp.path() / "g_mcp.yaml", "source_roots: [b]\n");
  // The instructions are part of the answer to initialize, so this test sends that request itself.
  // The newline ends the message, as the transport takes one message per line.
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
      "\n";
  const auto served = serve_input(new_graph_cli(temp.path() / "g.omb"), {}, initialize);
  ASSERT_TRUE(served.result.has_value()) << served.result.error().render();
  const auto answer = common::json::Value::parse(answer_to(served.output, 1));
  ASSERT_TRUE(answer.has_value()) << answer_to(served.output, 1);
  const auto* instructions = answer->find("result")->find("instructions");
  ASSERT_NE(instructions, nullptr);
  // The note is compared as the whole of the instructions. This test leaves the working directory
  // alone, so the expected path also shows that b is resolved against the manifest's directory.
  EXPECT_EQ(*instructions->as_string(),
            "NOTE: source tools (`read_source`, `grep`, `list_source`) are unavailable on this server \u2014 no "
            "declared source root resolved: \"b\" \u2192 " +
                (temp.path() / "b").string() +
                ". They remain listed but every call reports no active source root. The graph tools are unaffected: "
                "use `cypher_query` / `graph_overview`.");
}

}  // namespace
}  // namespace ombrel_mcp::boot
