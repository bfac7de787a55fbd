/*
 * Pins what a client sees of the two code tools when it lists them: the description word for word,
 * no title, and an input schema equal to a golden JSON file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json/value.hpp"
#include "ombrel_mcp/tools/code_source.hpp"
#include "ombrel_mcp/tools/code_tools_fixture.hpp"
#include "ombrel_mcp/tools/explore.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"
#include "test_data_dir.hpp"

namespace ombrel_mcp::tools {
namespace {

// Registration needs neither an active graph nor source roots, so the server is built with an
// empty state and default-made roots.
TEST(CodeTools, Registration) {
  const auto server = testing::code_tools_server(GraphState::create(std::nullopt), {});
  struct Case {
    const char* tool;
    std::string description;
  };
  const Case cases[] = {
      {"read_code_source",
       "Read source code by fully-qualified entity name. Resolves the name through the active graph's "
       "`graph.source()` (which uses the code-graph node attributes), then reads the corresponding file slice from "
       "the configured source root(s). Equivalent to cypher → graph.source → read_source in a single MCP call. Same "
       "line-range / grep / max_chars filters as `read_source`."},
      {"explore",
       "One-call codebase exploration. Lexically ranks Function / Class / Interface nodes against `query`, takes the "
       "top entries, 2-hop traverses CALLS / USES_TYPE / HAS_METHOD / DEFINES / REFERENCES_FN, and returns a "
       "markdown report with entry points, a relationship map, and grouped source slices. Designed to replace "
       "chains of grep + read calls when answering 'how does X work' over a code graph."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const auto* route = server->tools().find(c.tool);
    // Fatal, because the lines below read through the pointer.
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->tool.description, c.description);
    EXPECT_FALSE(route->tool.title.has_value());
    // The golden file is found by the tool's name, `explore` giving
    // ombrel_mcp/schemas/explore.json, so a new case needs a file of its own.
    const std::string golden = testing::file_bytes(std::filesystem::path(CADENTIA_TEST_DATA_DIR) / "ombrel_mcp" /
                                                   "schemas" / (std::string(c.tool) + ".json"));
    // Both sides are parsed values, so the golden file's indentation makes no difference.
    EXPECT_EQ(*route->tool.input_schema, testing::json(golden));
  }
}

}  // namespace
}  // namespace ombrel_mcp::tools
