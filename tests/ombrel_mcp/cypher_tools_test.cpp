/*
 * Runs the Cypher entries of a manifest as tools on a server and checks their listing, results and
 * errors. The fixture writes a small graph file, opens it read-only and builds a server whose host
 * appends a marker to decorated results; the manifest tools are registered in a later step. Calls
 * then go through the server, so that argument handling, query execution and the absence of the
 * marker are seen together. The remaining tests cover the raw request line, a server without a
 * graph and manifests that hold no Cypher entry.
 */
#include "ombrel_mcp/cypher_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel_mcp/tools/args.hpp"
#include "ombrel_mcp/tools/cypher_exec.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"
#include "test_data_dir.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/tool_call.hpp"
#include "vireo/tooling/typed_tool.hpp"

namespace ombrel_mcp {
namespace {

namespace fs = std::filesystem;
using vireo::log::Level;
using vireo::server::server::CallToolResult;
using vireo::server::server::McpServer;

// The expected rows follow from these tempi: a minimum of 120 keeps 128 and 140, a minimum of 130
// keeps only 140, and counting gives 3.
constexpr std::string_view kTempoTracks =
    "CREATE (:Track {title: 'Slow', bpm: 90}), (:Track {title: 'Fast', bpm: 128}), (:Track {title: 'Faster', bpm: "
    "140})";
// Run directly by the table test, whose output must equal that of the `by_bpm` tool. The ordering
// by title keeps the rows comparable.
constexpr std::string_view kBpmQuery = "MATCH (t:Track) WHERE t.bpm >= $min RETURN t.title AS title ORDER BY title";
// Three Cypher entries (one of them writing) and a Python one.
const fs::path kToolsManifest = fs::path(CADENTIA_TEST_DATA_DIR) / "ombrel_mcp" / "cypher_tools.yaml";

const char* kMarkedFooter = "FOOTER";

// Uses EXPECT because a function returning a value cannot use ASSERT; after a failure the caller
// goes on with an empty manifest.
vireo::server::manifest::Manifest loaded_manifest(const fs::path& path) {
  auto loaded = vireo::server::manifest::load(path);
  EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().message());
  return loaded ? std::move(*loaded) : vireo::server::manifest::Manifest{};
}

// The manifest `yaml` as the loader reads it from a file in `dir`.
vireo::server::manifest::Manifest manifest_from(const ombrel::graph::storage::testing::TempDir& dir,
                                                std::string_view yaml) {
  const fs::path path = dir / "mcp.yaml";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the loader opens the file. A second call with the same `dir` overwrites the first text.
  std::ofstream(path) << yaml;
  return loaded_manifest(path);
}

// A server whose host marks every decorated result, with the graph tools over `state`.
std::shared_ptr<McpServer> decorated_server(const tools::GraphState& state) {
  auto options = vireo::server::server::ServerOptions::from_manifest(nullptr, "cypher-tools-test");
  // Ignores its inputs and answers with the marker for whatever it is asked about, so a result
  // without the marker did not get the host's footer.
  options.result_decorator = [](std::string_view, const common::json::Value&, std::string_view,
                                const vireo::server::server::ResultCtx&) {
    return std::optional<std::string>(kMarkedFooter);
  };
  auto server = *McpServer::create(std::move(options));
  tools::register_graph_tools(*server, state, {}, {}, tools::testing::kNoCsvServer);
  return server;
}

// The track file with tempi, served read-only, and the manifest's tools on a decorated server.
struct ManifestServed {
  // Declared first because `file` is initialised from it. Members are destroyed in reverse order,
  // so the directory outlasts the state and the server.
  ombrel::graph::storage::testing::TempDir dir;
  fs::path file = dir / "tempo.omb";
  tools::GraphState state = tools::GraphState::create(std::nullopt);
  vireo::server::manifest::Manifest manifest = loaded_manifest(kToolsManifest);
  std::shared_ptr<McpServer> server;
  ManifestServed() {
    state.set_read_only(true);
    // Writes the file without going through `state`, so the read-only mode set above does not
    // stand in the way.
    tools::testing::write_graph_file(file, kTempoTracks);
    EXPECT_TRUE(tools::open_or_create(state, file, std::nullopt).has_value());
    server = decorated_server(state);
  }
  // Kept apart from the constructor so that a test can first add a clashing route or start a log
  // capture.
  void register_tools() { register_cypher_tools(*server, manifest.tools, state, tools::testing::kNoCsvServer); }
  // Requires an open graph, since the active slot is dereferenced unchecked. Comparing two
  // readings shows whether a call changed the graph.
  std::uint64_t generation() const {
    return state.active().read([](const auto& active) { return active->graph.graph->generation; });
  }
};

// Without `arguments` the call carries none at all, which differs from passing "{}". `line` is the
// raw request text, which a test may make disagree with the parsed arguments.
CallToolResult call(const McpServer& server, std::string_view tool, std::optional<std::string_view> arguments,
                    std::optional<std::string> line = std::nullopt) {
  return tools::testing::call_tool(server, tool,
                                   arguments ? std::optional(tools::testing::json(*arguments)) : std::nullopt,
                                   std::move(line));
}

std::string text_of(const CallToolResult& result) { return vireo::test_support::text_of(result); }

TEST(ManifestTools, Table) {
  ManifestServed served;
  // A route registered before under a manifest tool's name is replaced.
  const auto earlier = [](const tools::SaveGraphArgs&) { return std::string("old"); };
  served.server->register_typed_tool<tools::SaveGraphArgs>("count_tracks", "Earlier.", earlier);
  {
    // Starts after the earlier route is in place and ends with this block, so only the events of
    // the manifest registration are looked at.
    const vireo::log::testing::ScopedCapture log;
    served.register_tools();
    const auto events = log.events();
    const auto registered = std::ranges::find(events, "manifest cypher tools registered", &vireo::log::Event::message);
    ASSERT_NE(registered, events.end());
    EXPECT_EQ(registered->level, Level::kInfo);
    ASSERT_EQ(registered->fields.size(), 1u);
    EXPECT_EQ(registered->fields[0].name, "count");
    // Only the Cypher entries count; the Python entry `scripted` is left out here and has no route
    // either, as checked below.
    EXPECT_EQ(registered->fields[0].text, "3");
  }
  const McpServer& server = *served.server;
  EXPECT_EQ(server.tools().find("scripted"), nullptr);
  struct Listed {
    const char* name;
    std::optional<std::string> description;
    const char* schema;
  };
  const Listed listed[] = {
      {"count_tracks", "How many tracks the library holds.", R"({"properties":{},"type":"object"})"},
      // An empty mapping names no type, which clients refuse in a listing; it is given one.
      {"by_bpm", "Tracks at or above a tempo.", R"({"type":"object"})"},
      {"bad", std::nullopt, R"({"properties":{"x":{"type":"integer"}},"required":["x"],"type":"object"})"},
  };
  for (const Listed& l : listed) {
    SCOPED_TRACE(l.name);
    const auto* route = server.tools().find(l.name);
    ASSERT_NE(route, nullptr);
    EXPECT_FALSE(server.tools().is_disabled(l.name));
    EXPECT_EQ(route->tool.description, l.description);
    // Compared as parsed JSON, not as text.
    EXPECT_EQ(*route->tool.input_schema, tools::testing::json(l.schema));
    EXPECT_FALSE(route->tool.title || route->tool.annotations || route->tool.output_schema);
  }

  // Arguments are the query's parameters, unused ones ignored; no footer of any kind follows.
  const CallToolResult fast = call(server, "by_bpm", R"({"min": 120, "unused": "x"})");
  EXPECT_FALSE(fast.is_error);
  // Leaves out `unused`; the equal output below shows that the extra argument has no influence on
  // the result.
  const common::json::Value min_only = tools::testing::json(R"({"min": 120})");
  EXPECT_EQ(text_of(fast), tools::run_cypher_template(served.state, kBpmQuery, &min_only, nullptr).value());
  EXPECT_TRUE(text_of(fast).starts_with("2 row(s):\ntitle\n\"Fast\"\n\"Faster\"\n")) << text_of(fast);
  EXPECT_FALSE(text_of(fast).ends_with(kMarkedFooter));
  EXPECT_EQ(text_of(fast).find("— active graph"), std::string::npos);
  // The graph tools on the same server do get the host's footer.
  EXPECT_TRUE(text_of(call(server, "graph_overview", std::nullopt)).ends_with(kMarkedFooter));

  const CallToolResult counted = call(server, "count_tracks", std::nullopt);
  EXPECT_FALSE(counted.is_error);
  EXPECT_TRUE(text_of(counted).starts_with("1 row(s):\nn\n3\n")) << text_of(counted);
  // Without arguments the query has no parameters: naming one is the engine's error.
  const CallToolResult unbound = call(server, "by_bpm", std::nullopt);
  EXPECT_TRUE(unbound.is_error);
  EXPECT_TRUE(text_of(unbound).starts_with("Cypher ")) << text_of(unbound);
  EXPECT_FALSE(text_of(unbound).ends_with(kMarkedFooter));

  // Taken before the writing query so that its refusal can be shown to leave the graph as it was,
  // not merely to return an error.
  const std::uint64_t before = served.generation();
  const CallToolResult bad = call(server, "bad", "{}");
  EXPECT_TRUE(bad.is_error);
  EXPECT_TRUE(text_of(bad).starts_with("Cypher error: mutation Cypher (CREATE/SET/")) << text_of(bad);
  EXPECT_EQ(served.generation(), before);
}

TEST(ManifestTools, ParametersAreReadFromTheRequestLine) {
  ManifestServed served;
  served.register_tools();
  // Declared before the seam, whose callback holds a reference to it, so it also outlives the
  // seam. Being atomic, it counts correctly whichever thread runs the callback.
  std::atomic<int> engine_calls{0};
  const tools::ScopedSeam<ombrel::graph::session::ExecuteOptions> seam(
      tools::execute_read_seam(), [&](const ombrel::graph::session::ExecuteOptions&) { ++engine_calls; });
  // The number is 2^63, one above the largest signed 64-bit integer, 9223372036854775807. The
  // parsed arguments of the call below say 1, which would be valid, so the refusal can only come
  // from this text.
  const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"by_bpm",)"
                           R"("arguments":{"min":9223372036854775808}}})";
  const CallToolResult refused = call(*served.server, "by_bpm", R"({"min": 1})", line);
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(text_of(refused), "Query parameter $.min integer is outside the signed 64-bit range");
  // The parameter is refused before the engine is asked to execute anything.
  EXPECT_EQ(engine_calls, 0);
  // The same call written exactly runs.
  const std::string exact =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"by_bpm","arguments":{"min":130}}})";
  EXPECT_TRUE(
      text_of(call(*served.server, "by_bpm", R"({"min": 130})", exact)).starts_with("1 row(s):\ntitle\n\"Faster\"\n"));
  // Exactly one execution in total: the second call ran and the refused one added nothing.
  EXPECT_EQ(engine_calls, 1);
}

TEST(ManifestTools, WithoutAnActiveGraph) {
  const tools::GraphState empty = tools::GraphState::create(std::nullopt);
  const auto server = decorated_server(empty);
  // Registering needs no open graph; the lack of one shows only when a tool is called.
  register_cypher_tools(*server, loaded_manifest(kToolsManifest).tools, empty, tools::testing::kNoCsvServer);
  const CallToolResult none = call(*server, "count_tracks", "{}");
  EXPECT_TRUE(none.is_error);
  EXPECT_EQ(text_of(none), tools::kNoActiveGraph);
}

TEST(ManifestTools, AManifestWithoutCypherEntries) {
  const ombrel::graph::storage::testing::TempDir dir;
  const tools::GraphState state = tools::GraphState::create(std::nullopt);
  // The first manifest has a tool, but a Python one; the second has no `tools` key at all. Both
  // must leave the server untouched.
  for (const char* yaml : {"tools:\n  - {name: scripted, python: tools.py, function: run}\n", "name: plain\n"}) {
    SCOPED_TRACE(yaml);
    const auto server = decorated_server(state);
    std::vector<std::string> before = server->tools().route_names();
    // Started after the server is built, so that only the manifest registration could log here.
    // With nothing to register it stays silent instead of reporting a count of 0.
    const vireo::log::testing::ScopedCapture log;
    register_cypher_tools(*server, manifest_from(dir, yaml).tools, state, tools::testing::kNoCsvServer);
    std::vector<std::string> after = server->tools().route_names();
    // Sorted on both sides, so the comparison is about the set of names and not about their order.
    std::ranges::sort(before);
    std::ranges::sort(after);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(log.events().empty());
  }
}

}  // namespace
}  // namespace ombrel_mcp
