#include "ombrel_mcp/tools/args.hpp"

#include <gtest/gtest.h>

#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/runners.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"

namespace ombrel_mcp::tools {
namespace {

template <class A>
std::expected<A, std::string> decoded(std::string_view text) {
  auto result = common::json::decode_value<A>(testing::json(text));
  if (!result) return std::unexpected(result.error().description());
  return std::move(*result);
}

TEST(GraphArgs, Readers) {
  const auto overview = decoded<OverviewArgs>(R"({"types": ["Track"], "connections": true, "cypher": ["MATCH"]})");
  ASSERT_TRUE(overview.has_value()) << overview.error();
  EXPECT_EQ(overview->types, std::vector<std::string>{"Track"});
  EXPECT_EQ(std::get<bool>(overview->connections->selection), true);
  EXPECT_EQ(std::get<std::vector<std::string>>(overview->cypher->selection), std::vector<std::string>{"MATCH"});
  EXPECT_FALSE(decoded<OverviewArgs>(R"({"connections": 3})").has_value());
  EXPECT_FALSE(decoded<OverviewArgs>(R"({"connections": null})")->connections.has_value());

  EXPECT_EQ(decoded<CreateGraphArgs>(R"({"path": "g.omb", "storage": "disk"})")->storage, StorageArg::kDisk);
  EXPECT_FALSE(decoded<CreateGraphArgs>(R"({"path": "g.omb", "storage": null})")->storage.has_value());
  const auto wrong_storage = decoded<CreateGraphArgs>(R"({"path": "g.omb", "storage": "Disk"})");
  ASSERT_FALSE(wrong_storage.has_value());
  EXPECT_NE(wrong_storage.error().find("`memory`, `mapped`, `disk`"), std::string::npos) << wrong_storage.error();
  EXPECT_EQ(decoded<LoadGraphArgs>("{}").error(), "missing field `path`");

  const auto cypher = decoded<CypherArgs>(R"({"query": "q", "write_scope": ["Plan"], "git_sha": "abc", "timeout_ms": 0})");
  ASSERT_TRUE(cypher.has_value()) << cypher.error();
  EXPECT_EQ(cypher->write_scope, std::vector<std::string>{"Plan"});
  EXPECT_EQ(cypher->timeout_ms, 0u);
  EXPECT_FALSE(decoded<ReadCypherArgs>(R"({"query": "q", "timeout_ms": -1})").has_value());
}

TEST(GraphArgs, SaveGraphRegistration) {
  const GraphState state = GraphState::create(std::nullopt);
  EXPECT_EQ(testing::graph_server(state)->tools().find("save_graph"), nullptr);
  EXPECT_TRUE(testing::description_of(*testing::graph_server(state, {.save_graph = true}), "save_graph")
                  .ends_with("force=true is refused on this server, which is not write-enabled."));
  EXPECT_TRUE(testing::description_of(*testing::graph_server(state, {.save_graph = true, .writable = true}), "save_graph")
                  .ends_with("pass force=true to rewrite it anyway."));
}

TEST(RunCypherTemplate, JsonParameters) {
  testing::ServedChain served;
  const common::json::Value params = testing::json(R"({"title": "B"})");
  EXPECT_EQ(run_cypher_template(served.state, "MATCH (t:Track {title: $title}) RETURN t.title AS t", &params, nullptr),
            std::string("1 row(s):\nt\n\"B\"\n"));
  const common::json::Value beyond =
      common::json::Value::object({{"n", common::json::Value::number_text("9223372036854775808")}});
  EXPECT_EQ(run_cypher_template(served.state, "RETURN $n", &beyond, nullptr),
            std::unexpected(std::string("Query parameter n integer is outside the signed 64-bit range")));
  const common::json::Value not_object = testing::json("[1]");
  EXPECT_FALSE(run_cypher_template(served.state, "RETURN 1", &not_object, nullptr).has_value());
}

}  // namespace
}  // namespace ombrel_mcp::tools
