/*
 * Follows the cypher_query tool from registration to its answers: which tools are added, how the
 * description changes with the CSV and write-scope settings, the argument schemas, the conversion
 * of parameters, and queries run through a server. Graph-reading tests use a ServedChain, whose
 * file can be rewritten between calls to bring about a reload. Where it matters whether or when
 * the engine runs, a test hooks the execute_read seam. Most answers are compared as full text,
 * since wording, row count and footer are what the client gets.
 */
#include "ombrel_mcp/tools/cypher_query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel_mcp/extensions/domain_tools.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/json_bridge.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "test_data_dir.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/tool_call.hpp"

namespace ombrel_mcp::tools {
namespace {

using JsonValue = common::json::Value;
using vireo::server::server::CallToolResult;
using vireo::server::server::McpServer;

using testing::description_of;
using testing::graph_server;
using testing::json;
using testing::kNoCsvServer;

// Calls `cypher_query` with `arguments` (none: no argument object), as sent on `line` when given.
CallToolResult call_query(const McpServer& server, std::optional<JsonValue> arguments,
                          std::optional<std::string> line = std::nullopt) {
  // `line` is the raw message as the client wrote it. It is passed beside the parsed arguments so
  // that a test can make the two disagree.
  return testing::call_tool(server, "cypher_query", std::move(arguments), std::move(line));
}

using vireo::test_support::text_of;

// The engine calls of cypher_query while it lives.
struct CountingEngine {
  std::atomic<int> calls{0};
  // Declared after `calls`, so the hook is removed before the counter it increments is destroyed.
  ScopedSeam<ombrel::graph::session::ExecuteOptions> seam{
      execute_read_seam(), [this](const ombrel::graph::session::ExecuteOptions&) { ++calls; }};
};

// The enabled tools of `server` beyond the server core's own, sorted.
std::vector<std::string> added_tools(const McpServer& server) {
  // A bare server supplies the names to subtract, so the expected lists hold no core tools and
  // need no change when the core's own set does.
  const auto core = *McpServer::create(vireo::server::server::ServerOptions::from_manifest(nullptr, "core"));
  const std::vector<std::string> own = core->tools().enabled_names();
  std::vector<std::string> added;
  for (const std::string& name : server.tools().enabled_names()) {
    if (std::ranges::find(own, name) == own.end()) added.push_back(name);
  }
  // Sorted so that a comparison does not depend on the order of registration.
  std::ranges::sort(added);
  return added;
}

// The description is put together from the settings at registration: one of two CSV endings, then
// a sentence on the pinned write scope if there is one.
TEST(Register, ToolSets) {
  const GraphState state = GraphState::create(std::nullopt);
  const std::string inline_sentence = "append FORMAT CSV for a CSV body capped at 200 rows, with a notice naming the "
                                      "true total — narrow the query to fit, or ask the operator to enable "
                                      "extensions.csv_http_server for a fetch URL carrying the complete result.";
  // No CSV server and one that failed are described alike, since in both cases the client can get
  // only the capped inline body.
  for (const auto& csv : {kNoCsvServer, std::make_shared<const csv_http::CsvHttpState>(csv_http::Failed{"x"})}) {
    const auto server = graph_server(state, {}, csv);
    EXPECT_EQ(added_tools(*server), (std::vector<std::string>{"cypher_query", "graph_overview"}));
    EXPECT_TRUE(description_of(*server, "cypher_query").ends_with(inline_sentence));
  }
  const auto serving = std::make_shared<const csv_http::CsvHttpState>(
      csv_http::Serving{std::make_shared<const csv_http::CsvHttpConfig>()});
  EXPECT_TRUE(description_of(*graph_server(state, {}, serving), "cypher_query")
                  .ends_with("this server has csv_http_server enabled, so the full result is written to its "
                             "directory and returned as a fetch URL."));

  const std::string pinned_tail = ": a write_scope you pass is intersected with it and can only narrow it, omitting "
                                  "write_scope leaves the pinned scope in force, and a write with nothing left in "
                                  "scope is refused.";
  // With a pinned scope, the sentence about it follows the CSV ending, and the labels are listed
  // as [Plan, Task].
  Builtins pinned{.pinned_write_scope = std::vector<std::string>{"Plan", "Task"}};
  EXPECT_TRUE(description_of(*graph_server(state, pinned), "cypher_query")
                  .ends_with(inline_sentence + " This server's operator has pinned write_scope to [Plan, Task]" +
                             pinned_tail));
  // An empty list is not the same as no pin: it forbids writes altogether and is worded that way.
  pinned.pinned_write_scope = std::vector<std::string>{};
  EXPECT_TRUE(description_of(*graph_server(state, pinned), "cypher_query")
                  .ends_with("pinned write_scope to an empty list — this server permits NO writes at all" + pinned_tail));

  // The route is protected: a parameter the client wrote beyond the signed range never runs.
  CountingEngine engine;
  const auto server = graph_server(state);
  // 9223372036854775808 is one more than the largest signed 64-bit integer.
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"cypher_query","arguments":{"query":"RETURN $n","params":{"n":9223372036854775808}}}})";
  // The parsed arguments hold a harmless 1, so the refusal can come only from the number written
  // in `line`.
  const CallToolResult refused = call_query(*server, json(R"({"query":"RETURN $n","params":{"n":1}})"), line);
  EXPECT_TRUE(refused.is_error);
  // The path `$.n` tells this check apart from params_from_json, which would name the parameter
  // plainly as `n`.
  EXPECT_EQ(text_of(refused), "Query parameter $.n integer is outside the signed 64-bit range");
  EXPECT_EQ(engine.calls, 0);
}

// The text of the golden schema file `name`.
std::string golden(std::string_view name) {
  return testing::file_bytes(std::filesystem::path(CADENTIA_TEST_DATA_DIR) / "ombrel_mcp" / "schemas" /
                             (std::string(name) + ".json"));
}

template <class A>
JsonValue schema_of() {
  common::json::SchemaContext context;
  JsonValue object = A::json_schema(context);
  // Comes last because it uses up both the context, which json_schema has been given first, and
  // the object itself.
  return std::move(context).document(A::kTypeName, std::move(object));
}

// The two argument records are held to golden files, and their property names are checked as well,
// so that a mix-up between the read-only and the fuller record is easy to see.
TEST(Register, Schemas) {
  EXPECT_EQ(schema_of<ReadCypherArgs>(), json(golden("ReadCypherArgs")));
  EXPECT_EQ(schema_of<CypherArgs>(), json(golden("CypherArgs")));
  const auto names = [](const JsonValue& schema) {
    std::vector<std::string> keys;
    // Each schema passed in must have a `properties` object, because the result of the lookup is
    // used unchecked.
    for (const auto& [key, member] : *schema.find("properties")->as_object()) keys.push_back(key);
    return keys;
  };
  EXPECT_EQ(names(schema_of<ReadCypherArgs>()), (std::vector<std::string>{"params", "query", "timeout_ms"}));
  EXPECT_EQ(names(schema_of<CypherArgs>()).size(), 6u);
  // The schema the tool lists is the read-only record's.
  const auto server = graph_server(GraphState::create(std::nullopt));
  // Three properties mean ReadCypherArgs; the fuller CypherArgs would show six.
  EXPECT_EQ(server->tools().find("cypher_query")->tool.input_schema->find("properties")->as_object()->size(), 3u);
}

TEST(ParamsFromJson, Table) {
  // A null pointer stands for no parameters and gives an empty map, not an error.
  EXPECT_TRUE(params_from_json(nullptr).value().empty());
  const JsonValue object = json(R"({"n": 1, "s": "x", "l": [1, 2.5], "m": {"k": null}})");
  const auto converted = params_from_json(&object);
  ASSERT_TRUE(converted.has_value()) << converted.error();
  // Ties the result to the engine's own conversion of the same JSON, so the two routes cannot
  // drift apart.
  EXPECT_EQ(*converted, ombrel::param::json_object_to_query_value_map(to_engine_json(object)).value());
  EXPECT_EQ(converted->at("n"), ombrel::datatypes::Value::int64(1));
  EXPECT_EQ(converted->at("s"), ombrel::datatypes::Value::string("x"));
  EXPECT_EQ(converted->at("l").kind(), ombrel::datatypes::Kind::List);
  EXPECT_EQ(converted->at("m").kind(), ombrel::datatypes::Kind::Map);

  // Numbers as written; the float literals beyond range are kept as their text.
  const auto one = [](std::string key, JsonValue value) { return JsonValue::object({{std::move(key), std::move(value)}}); };
  // Built from text so that digits such as 1e400 reach the conversion as written, without first
  // passing through a double.
  const auto number = [](const char* text) { return JsonValue::number_text(text); };
  struct Case {
    JsonValue object;
    std::optional<std::int64_t> n;   // the Int64 it gives
    const char* refusal = nullptr;  // else its refusal
  };
  // The parameter is named as the caller wrote it, whatever lies below it.
  const char* kSigned = "Query parameter n integer is outside the signed 64-bit range";
  // Both ends of the signed 64-bit range are accepted and the next integer above is refused. In
  // the array case the bad number is the second element, yet the message names just `a`, with no
  // index; the key `a b` keeps its space.
  const Case cases[] = {
      {one("n", number("9223372036854775807")), INT64_MAX},
      {one("n", number("-9223372036854775808")), INT64_MIN},
      {one("n", number("9223372036854775808")), std::nullopt, kSigned},
      {one("n", number("99999999999999999999")), std::nullopt, kSigned},
      {one("a", JsonValue::array({number("0"), number("1e400")})), std::nullopt,
       "Query parameter a number is outside the finite 64-bit float range"},
      {one("a b", number("1e999")), std::nullopt, "Query parameter a b number is outside the finite 64-bit float range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object.to_text(common::json::Layout::kCompact));
    const auto result = params_from_json(&c.object);
    if (c.n) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->at("n"), ombrel::datatypes::Value::int64(*c.n));
    } else {
      EXPECT_EQ(result, std::unexpected(std::string(c.refusal)));
    }
  }

  for (const char* text : {R"("tab\t quote\" slash\\ \u00e9 \ud83c\udfb5")", R"([[1, [2, {"a": [true, null]}]], {}])",
                           R"({"nested": {"deeper": {"s": "x\ny", "n": -1.5}}, "list": []})"}) {
    const JsonValue value = json(text);
    // Key order need not survive the round trip, so the expected value is sorted: `nested` before
    // `list` comes back as `list` before `nested`.
    EXPECT_EQ(from_engine_json(to_engine_json(value)), value.sorted()) << text;
  }
}

// The steps build on one another: cypher_query is taken at first, becomes free once its route is
// disabled, and is registered again by the last line.
TEST(DomainNames, Table) {
  const auto server = graph_server(GraphState::create(std::nullopt));
  // The registry works on this same server, which is why disabling a route there changes what it
  // reports as available.
  extensions::DomainToolRegistry registry{*server, GraphState::create(std::nullopt)};
  EXPECT_EQ(registry.ensure_name_available("cypher_query"),
            std::unexpected(std::string("downstream domain tool \"cypher_query\" conflicts with an already-registered "
                                        "Ombrel or manifest tool")));
  EXPECT_TRUE(registry.ensure_name_available("never_registered").has_value());
  server->tools().disable_route("cypher_query");
  EXPECT_TRUE(registry.ensure_name_available("cypher_query").has_value());

  // SaveGraphArgs serves merely as an argument record for the typed registration; the handler
  // ignores it and no test here calls it.
  const auto answer = [](const SaveGraphArgs&) { return std::string("domain"); };
  EXPECT_TRUE(registry.register_typed_tool<SaveGraphArgs>("domain_tool", "A domain tool.", answer).has_value());
  EXPECT_NE(server->tools().find("domain_tool"), nullptr);
  EXPECT_FALSE(registry.register_typed_tool<SaveGraphArgs>("domain_tool", "Again.", answer).has_value());
  // The refused second registration must leave the first one untouched, so the description is
  // still the old one.
  EXPECT_EQ(description_of(*server, "domain_tool"), "A domain tool.");
  // Disabled names are free, so a domain tool may take over a route switched off.
  EXPECT_TRUE(registry.register_typed_tool<SaveGraphArgs>("cypher_query", "Taken over.", answer).has_value());
}

using testing::footer_of;

// Runs one server through good and bad input. The order matters near the end: the reload failure
// set by hand changes the answers that follow, so the exact comparisons with `counted` come before
// it.
TEST(ReadCypher, Table) {
  testing::ServedChain served;
  const auto server = graph_server(served.state);

  // A call without an argument object is treated as an empty query, so the caller gets a syntax
  // error from Cypher and not a complaint about a missing field.
  const CallToolResult no_arguments = call_query(*server, std::nullopt);
  EXPECT_TRUE(no_arguments.is_error);
  EXPECT_TRUE(text_of(no_arguments).starts_with("Cypher syntax error")) << text_of(no_arguments);

  const CallToolResult bad_type = call_query(*server, json(R"({"query": 5})"));
  EXPECT_TRUE(bad_type.is_error);
  EXPECT_EQ(text_of(bad_type), "invalid arguments: invalid type: integer `5`, expected a string");

  const CallToolResult counted = call_query(*server, json(R"({"query": "MATCH (t:Track) RETURN count(t) AS n"})"));
  EXPECT_FALSE(counted.is_error);
  EXPECT_EQ(text_of(counted), "1 row(s):\nn\n3\n" + footer_of(served.state));
  // The graph has been read from its file once and has no unsaved changes.
  EXPECT_TRUE(text_of(counted).ends_with(" · load 1 · clean")) << text_of(counted);
  // An explicit null timeout behaves like one left out.
  EXPECT_EQ(text_of(call_query(*server, json(R"({"query": "MATCH (t:Track) RETURN count(t) AS n", "timeout_ms": null})"))),
            text_of(counted));

  const CallToolResult missing = call_query(*server, json(R"({"query": "MATCH (t:Track) WHERE t.title = $missing RETURN t"})"));
  EXPECT_TRUE(missing.is_error);
  EXPECT_NE(text_of(missing).find("Cypher "), std::string::npos);
  // An unset parameter must be reported as an error; "No results." would make the caller believe
  // the query had run and matched nothing.
  EXPECT_EQ(text_of(missing).find("No results."), std::string::npos);

  // Reads the graph's generation before and after the refused CREATE; an equal number shows that
  // the graph was not changed.
  const auto generation = [&] { return served.state.active().read([](const auto& a) { return a->graph.graph->generation; }); };
  const std::uint64_t before = generation();
  const CallToolResult created = call_query(*server, json(R"j({"query": "CREATE (x:T)"})j"));
  EXPECT_TRUE(created.is_error);
  EXPECT_TRUE(text_of(created).starts_with("Cypher error: mutation Cypher (CREATE/SET/")) << text_of(created);
  EXPECT_EQ(generation(), before);

  const CallToolResult wrong_params = call_query(*server, json(R"({"query": "RETURN 1", "params": [1]})"));
  EXPECT_EQ(text_of(wrong_params), "invalid arguments: invalid type: sequence, expected a map");

  // An option the record does not have is refused, not dropped: a "limit" would otherwise be
  // believed while every row comes back. An integral timeout is an integer.
  const CallToolResult limited = call_query(*server, json(R"({"query": "MATCH (t:Track) RETURN t", "limit": 1})"));
  EXPECT_TRUE(limited.is_error);
  EXPECT_EQ(text_of(limited), "invalid arguments: unknown field `limit`, expected one of `query`, `params`, `timeout_ms`");
  // 6e4 is written as a float but equals 60000, so it is accepted, and the answer is the same as
  // without a timeout.
  EXPECT_EQ(text_of(call_query(*server, json(R"({"query": "MATCH (t:Track) RETURN count(t) AS n", "timeout_ms": 6e4})"))),
            text_of(counted));

  // A failed re-read is reported after the answer.
  served.state.reload_status().update([&](GraphReloadStatus& status) {
    // Sets the failure directly, so no broken file is needed to see how it is reported.
    status.last_error = "broken file";
    status.failed_at = served.state.now();
  });
  const std::string warned = text_of(call_query(*server, json(R"({"query": "RETURN 1 AS one"})")));
  // The warning follows the footer after a blank line, and the query still gives its answer from
  // the graph already loaded.
  EXPECT_NE(warned.find(" · clean\n\nWARNING: graph reload failed "), std::string::npos) << warned;
  EXPECT_TRUE(warned.ends_with("Error: broken file.")) << warned;

  const auto empty_server = graph_server(GraphState::create(std::nullopt));
  const CallToolResult empty = call_query(*empty_server, json(R"({"query": "RETURN 1"})"));
  EXPECT_TRUE(empty.is_error);
  // Just the bare text: there is no graph whose identity a footer could give.
  EXPECT_EQ(text_of(empty), kNoActiveGraph);
}

// Holds one query inside the engine while a second runs to its end. If queries excluded each
// other, the test would hang at the second call instead of failing.
TEST(ReadCypher, Concurrent) {
  testing::ServedChain served;
  const auto server = graph_server(served.state);
  // Two signals keep the order fixed: the latch says that the first query has reached the engine,
  // the promise lets it go on.
  std::latch first_inside(1);
  std::promise<void> release_first;
  std::shared_future<void> released = release_first.get_future().share();
  std::atomic<int> calls{0};
  const ScopedSeam<ombrel::graph::session::ExecuteOptions> seam(
      execute_read_seam(), [&](const ombrel::graph::session::ExecuteOptions&) {
        // Only the call that finds the counter at 0 waits; the second query sees 1 and passes
        // straight through.
        if (calls++ != 0) return;
        first_inside.count_down();
        released.wait();
      });
  std::thread first([&] { call_query(*server, json(R"({"query": "RETURN 1 AS one"})")); });
  // Without this wait the second query might reach the engine first and be the one held, with
  // nobody left to release it.
  first_inside.wait();
  // The first query holds the read lock inside the engine; the second still runs to its end.
  const CallToolResult second = call_query(*server, json(R"({"query": "MATCH (t:Track) RETURN count(t) AS n"})"));
  // Must not be a fatal check: returning here would destroy a thread that has not been joined,
  // which ends the program.
  EXPECT_TRUE(text_of(second).starts_with("1 row(s):\nn\n3\n")) << text_of(second);
  // Has to come before join, since the first thread is still waiting for it.
  release_first.set_value();
  first.join();
}

// Rewrites the served file between two identical queries. The server is not told of it, so the
// second call itself has to notice the change.
TEST(ReadCypher, FreshAfterRebuild) {
  testing::ServedChain served;
  const auto server = graph_server(served.state);
  const JsonValue count = json(R"({"query": "MATCH (t:Track) RETURN count(t) AS n"})");
  EXPECT_TRUE(text_of(call_query(*server, count)).starts_with("1 row(s):\nn\n3\n"));
  testing::write_graph_file(served.file, "CREATE (:Track {title: 'X'}), (:Track {title: 'Y'})");
  const std::string second = text_of(call_query(*server, count));
  EXPECT_TRUE(second.starts_with("1 row(s):\nn\n2\n")) << second;
  // The load count goes from 1 to 2, which shows a single re-read for the one rewrite.
  EXPECT_TRUE(second.ends_with(" · load 2 · clean")) << second;
}

}  // namespace
}  // namespace ombrel_mcp::tools
