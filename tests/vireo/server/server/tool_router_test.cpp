/*
 * Checks that a ToolRouter keeps one route per name, leaves disabled routes out of the enabled
 * listings while still finding them, and warns about odd names without refusing them.
 */
#include "vireo/server/server/tool_router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "vireo/log/testing/scoped_capture.hpp"

namespace vireo::server::server {
namespace {

ToolRoute route_named(std::string name, std::string description = "d") {
  Tool tool;
  tool.name = std::move(name);
  tool.description = std::move(description);
  return ToolRoute{std::move(tool), [](const ToolCallContext&) { return CallToolResult::text("ok"); }};
}

TEST(ToolRouter, NamesDisableAndRemove) {
  ToolRouter router;
  router.add_route(route_named("b"));
  router.add_route(route_named("a", "first"));
  router.add_route(route_named("a", "second"));
  router.add_route(route_named("C"));
  // Disabling leaves the route registered: `b` still appears in route_names and find, and drops
  // out of enabled_tools.
  router.disable_route("b");
  auto names = router.route_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b"}));
  const auto tools = router.enabled_tools();
  ASSERT_EQ(tools.size(), 2u);
  // Unlike route_names above, this result is not sorted first, so the test relies on enabled_tools
  // ordering by byte value, where `C` precedes `a`.
  EXPECT_EQ(tools[0]->name, "C");
  EXPECT_EQ(tools[1]->description, "second");
  EXPECT_TRUE(router.is_disabled("b"));
  ASSERT_NE(router.find("b"), nullptr);
  router.remove_route("a");
  EXPECT_EQ(router.find("a"), nullptr);
  EXPECT_EQ(router.enabled_names(), std::vector<std::string>{"C"});
}

TEST(ToolRouter, NameFormatWarnsButRegisters) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {{"ok_name-1.x", true}, {"", false}, {std::string(128, 'a'), true},
               {std::string(129, 'a'), false}, {"has space", false}, {"\xc3\xa9t\xc3\xa9", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture per row keeps the counts apart, so the warning for the 129-character name cannot
    // be counted against another row.
    log::testing::ScopedCapture capture;
    ToolRouter router;
    router.add_route(route_named(c.name));
    EXPECT_NE(router.find(c.name), nullptr);
    EXPECT_EQ(capture.count(log::Level::kWarn, "tool name does not follow the MCP tool-name format"),
              c.valid ? 0u : 1u);
  }
}

}  // namespace
}  // namespace vireo::server::server
