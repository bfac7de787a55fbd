/*
 * Applies allow-lists to servers made by boot_tool_server and checks what is left enabled, the
 * error text and the log events. A list that leaves out a recipe route while recipes are
 * configured must be refused with no change to the server. An accepted list disables every other
 * route, but never enables one that was already disabled.
 */
#include "ombrel_mcp/boot/tools_allow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ombrel_mcp/boot/boot_fixtures.hpp"
#include "ombrel_mcp/boot/tool_server_fixture.hpp"
#include "vireo/log/testing/scoped_capture.hpp"

namespace ombrel_mcp::boot {
namespace {

using testing::enabled_routes;

// Builds the full refusal for one route. The comparison is exact, so the dash must stay the same
// character as in the message.
std::string omitted(std::string_view route) {
  return "extensions.tools_allow omits fixed Cypher recipe route \"" + std::string(route) +
         "\": a configured recipe catalog cannot be hidden \u2014 add it to the list, or drop "
         "extensions.cypher_recipes";
}

// The allow-list's own events.
std::vector<std::string> allowlist_events(const vireo::log::testing::ScopedCapture& capture) {
  // The capture may hold events from other code running in the same call, so they are filtered by
  // target before being compared.
  std::vector<vireo::log::Event> own;
  for (const auto& event : capture.events()) {
    if (event.target == "ombrel_mcp::tools_allow") own.push_back(event);
  }
  return testing::shown_events(own);
}

TEST(Allowlist, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> allowed;
    bool recipes;
    std::string error;             // empty: applied
    std::vector<std::string> served;  // the routes enabled afterwards
    std::string unregistered;         // the debug event's names; empty: no such event
  };
  // When both recipe routes are left out, only list_recipe_queries is named, so the check stops at
  // the first omission. Explore is registered but disabled by the fixture, which is why allowing
  // it leaves just grep.
  const Case cases[] = {
      {"empty without recipes", {}, false, "", {}, ""},
      {"empty with recipes", {}, true, omitted("list_recipe_queries"), {}, ""},
      {"only the run route", {"run_recipe_query"}, true, omitted("list_recipe_queries"), {}, ""},
      {"only the list route", {"list_recipe_queries"}, true, omitted("run_recipe_query"), {}, ""},
      {"both recipe routes", {"run_recipe_query", "list_recipe_queries"}, true, "",
       {"list_recipe_queries", "run_recipe_query"}, ""},
      {"a repeat and an unregistered name", {"cypher_query", "cypher_query", "nope"}, false, "", {"cypher_query"},
       "nope"},
      {"a hidden route allowed stays hidden", {"explore", "grep"}, false, "", {"grep"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto server = testing::boot_tool_server(c.recipes);
    // Taken before the call so that a refusal can be shown to leave the routes as they were.
    const auto before = enabled_routes(*server);
    const std::size_t routes = server->tools().route_names().size();
    // Starts after the server is built, which keeps events from registration out of the
    // comparison.
    const vireo::log::testing::ScopedCapture capture;
    const auto applied = apply_tool_allowlist(*server, c.allowed, c.recipes);
    if (!c.error.empty()) {
      ASSERT_FALSE(applied.has_value());
      EXPECT_EQ(applied.error(), c.error);
      EXPECT_EQ(enabled_routes(*server), before);
      EXPECT_TRUE(allowlist_events(capture).empty());
      continue;
    }
    ASSERT_TRUE(applied.has_value()) << applied.error();
    EXPECT_EQ(enabled_routes(*server), c.served);
    // Repeats must not be subtracted twice. For cypher_query, cypher_query and nope, the set holds
    // two names and one is registered, so the event reports routes - 1 as disabled, yet gives 3 as
    // allowed because that field counts the list as written.
    const std::set<std::string> allowed(c.allowed.begin(), c.allowed.end());
    const auto kept = routes - std::count_if(allowed.begin(), allowed.end(),
                                    [&](const std::string& name) { return server->tools().find(name) != nullptr; });
    std::vector<std::string> events = {testing::shown_event(
        vireo::log::Level::kInfo, "ombrel_mcp::tools_allow", "extensions.tools_allow applied",
        {{"allowed", std::to_string(c.allowed.size())}, {"disabled", std::to_string(kept)}})};
    // The debug event is expected after the info event, as the two lists are compared in order.
    if (!c.unregistered.empty()) {
      events.push_back(testing::shown_event(vireo::log::Level::kDebug, "ombrel_mcp::tools_allow",
                                            "extensions.tools_allow names routes that are not registered in this boot",
                                            {{"names", c.unregistered}}));
    }
    EXPECT_EQ(allowlist_events(capture), events);
  }
}

}  // namespace
}  // namespace ombrel_mcp::boot
