/*
 * Applies the manifest's overrides of built-in tools, which redescribe, rename or hide a route, to
 * a tool server and compares its routes before and after. Each table case gets its own server,
 * because the overrides change it in place, and its own log capture. A refused list of overrides
 * must leave the shown routes as they were; an accepted one may rename or disable routes but not
 * change how many there are. The last test checks that a manifest with no overrides leaves the
 * routes alone.
 */
#include "ombrel_mcp/boot/bundled_overrides.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "ombrel_mcp/boot/boot_fixtures.hpp"
#include "ombrel_mcp/boot/tool_server_fixture.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace ombrel_mcp::boot {
namespace {

using testing::shown_routes;
using vireo::server::manifest::BundledOverride;

constexpr std::string_view kRepoWarning =
    "manifest bundled-tool override targets `repo_management`, which is not registered in this mode (github "
    "workspaces only) \u2014 override ignored";

// A route that does not exist and a route without a description both give an empty optional. A
// case that expects a text therefore also fails when the route is missing under that name.
std::optional<std::string> description_of(const vireo::server::server::McpServer& server, std::string_view name) {
  const auto* route = server.tools().find(name);
  return route != nullptr ? route->tool.description : std::nullopt;
}

TEST(Overrides, Table) {
  // This server is never overridden. It supplies the description that read_source has at the
  // start, so that the last case can recognise the route after it has taken another name.
  const auto original = testing::boot_tool_server(true);
  const auto read_source_description = description_of(*original, "read_source");
  // An entry reads as route, new description, new name, hidden; empty braces leave that part
  // unchanged.
  struct Case {
    const char* name;
    std::vector<BundledOverride> entries;
    std::vector<std::string> errors;  // the error, or its accepted forms; empty: applied
    // After applying: routes shown as shown_routes does, that must be there and must not.
    std::vector<std::string> present;
    std::vector<std::string> absent;
    // Looked up by the name a route has after the overrides, not by the one in the entry.
    std::vector<std::pair<std::string, std::optional<std::string>>> descriptions;
  };
  // Entries name routes as they were before any override. After grep becomes search_text, a second
  // entry for grep is an error, yet read_source may take the freed name: grep then carries the old
  // read_source description. A later description does not undo an earlier hiding, and a rename
  // does not enable a disabled route. The clash over read_source lists two messages because the
  // two routes may be named in either order.
  const Case cases[] = {
      {"repo_management in graph mode is ignored", {{"repo_management", {}, {}, true}}, {}, {"grep"}, {}, {}},
      {"a recipe route redescribed",
       {{"run_recipe_query", "Run one stored query.", {}, false}},
       {},
       {"run_recipe_query"},
       {},
       {{"run_recipe_query", "Run one stored query."}}},
      {"a recipe route hidden",
       {{"run_recipe_query", {}, {}, true}},
       {"fixed Cypher recipe route \"run_recipe_query\" cannot be hidden or renamed"}, {}, {}, {}},
      {"a recipe route renamed",
       {{"list_recipe_queries", {}, "recipes", false}},
       {"fixed Cypher recipe route \"list_recipe_queries\" cannot be hidden or renamed"}, {}, {}, {}},
      {"a rename onto a recipe route",
       {{"grep", {}, "list_recipe_queries", false}},
       {"manifest bundled-tool route \"grep\" cannot be renamed onto fixed Cypher recipe route "
        "\"list_recipe_queries\""}, {}, {}, {}},
      {"an unknown route", {{"nope", {}, {}, true}},
       {"manifest bundled-tool override targets unknown route \"nope\""}, {}, {}, {}},
      {"a rename onto another route",
       {{"grep", {}, "read_source", false}},
       {"manifest bundled-tool rename \"read_source\" conflicts between routes \"grep\" and \"read_source\"",
        "manifest bundled-tool rename \"read_source\" conflicts between routes \"read_source\" and \"grep\""}, {}, {}, {}},
      {"a disabled route renamed stays disabled",
       {{"explore", {}, "code_explore", false}},
       {},
       {"code_explore (disabled)"},
       {"explore", "explore (disabled)"},
       {}},
      {"a route hidden", {{"graph_overview", {}, {}, true}}, {}, {"graph_overview (disabled)"}, {}, {}},
      {"a renamed route overridden again",
       {{"grep", {}, "search_text", false}, {"grep", "Again.", {}, false}},
       {"manifest bundled-tool route \"grep\" is overridden again after being renamed to \"search_text\""}, {}, {}, {}},
      {"two descriptions apply in order",
       {{"grep", "First.", {}, false}, {"grep", "Second.", {}, false}},
       {},
       {"grep"},
       {},
       {{"grep", "Second."}}},
      {"hidden, then redescribed",
       {{"grep", {}, {}, true}, {"grep", "Second.", {}, false}},
       {},
       {"grep (disabled)"},
       {},
       {{"grep", "Second."}}},
      {"a route renamed onto the old name of a renamed route",
       {{"grep", {}, "search_text", false}, {"read_source", {}, "grep", false}},
       {},
       {"grep", "search_text"},
       {"read_source"},
       {{"grep", read_source_description}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto server = testing::boot_tool_server(true);
    vireo::server::manifest::Manifest manifest;
    manifest.tools.assign(c.entries.begin(), c.entries.end());
    // Taken before the overrides, this snapshot serves both outcomes: full equality after an
    // error, and an equal count after success.
    const auto before = shown_routes(*server);
    const vireo::log::testing::ScopedCapture capture;
    const auto applied = apply_bundled_tool_overrides(*server, manifest);
    if (!c.errors.empty()) {
      ASSERT_FALSE(applied.has_value());
      // The case lists the accepted messages, so the actual error is looked up among them, not the
      // other way round.
      EXPECT_THAT(c.errors, ::testing::Contains(applied.error()));
      // Overrides apply as a whole or not at all. In the case where grep is overridden again, the
      // first rename is valid by itself, but it must not remain after the second entry fails.
      EXPECT_EQ(shown_routes(*server), before);
      continue;
    }
    ASSERT_TRUE(applied.has_value()) << applied.error();
    const auto after = shown_routes(*server);
    for (const auto& route : c.present) EXPECT_THAT(after, ::testing::Contains(route));
    for (const auto& route : c.absent) EXPECT_THAT(after, ::testing::Not(::testing::Contains(route)));
    // A hidden route stays in the list marked as disabled, and a renamed one is listed once, under
    // its new name, so the count does not move.
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [route, description] : c.descriptions) EXPECT_EQ(description_of(*server, route), description);
    // Looking at the first entry is enough, since the one case that targets repo_management has a
    // single entry, and no successful case has an empty list.
    const bool repo = c.entries.front().bundled == "repo_management";
    // The other successful cases must not log this warning, so the count is checked for them as
    // well.
    EXPECT_EQ(capture.count(vireo::log::Level::kWarn, kRepoWarning), repo ? 1u : 0u);
  }
}

TEST(Overrides, WithoutEntriesNothingChanges) {
  cadentia::testing::TempDir temp;
  const auto server = testing::boot_tool_server(false);
  const auto before = shown_routes(*server);
  // The manifest does declare a tool, but one of its own and not an override. Applying overrides
  // must pass over it without registering it, or the list of routes would grow.
  const auto manifest = testing::manifest_in(temp.path(), "tools:\n  - name: q\n    cypher: RETURN 1 AS one\n");
  ASSERT_TRUE(apply_bundled_tool_overrides(*server, manifest).has_value());
  EXPECT_EQ(shown_routes(*server), before);
}

}  // namespace
}  // namespace ombrel_mcp::boot
