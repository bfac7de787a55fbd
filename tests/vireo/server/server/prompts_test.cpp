/*
 * Runs serve_prompts against a real McpServer and checks its two effects: skills served as
 * prompts, and hint blocks appended to the descriptions of the tools they reference. The tests
 * register tools, and disable them where a case needs it, before the call, because both effects
 * depend on the routes. Descriptions are then read straight from the server's routes, while
 * prompts are listed and fetched through a client session. Expected blocks are spelled out in
 * full, so a change to the marker, a heading or a blank line fails here.
 */
#include "vireo/server/server/prompts.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/server/skills/registry.hpp"
#include "vireo/support/scripted_client.hpp"
#include "vireo/support/served_session.hpp"

namespace vireo::server::server {
namespace {

using common::json::Value;
using test_support::canonical;
using test_support::json;

// Sets only what these tests vary; a caller that needs `applies_when` sets it on the returned
// skill. `inject` decides whether the skill's text goes into tool descriptions, not whether it is
// served: `quiet` turns it off and is still listed as a prompt.
skills::Skill prompt_skill(std::string name, std::string description, std::string body,
                           std::vector<std::string> tools, bool inject = true) {
  skills::Skill skill;
  skill.frontmatter.name = std::move(name);
  skill.frontmatter.description = std::move(description);
  skill.frontmatter.references_tools = std::move(tools);
  skill.frontmatter.auto_inject_hint = inject;
  skill.body = std::move(body);
  return skill;
}

// Adds a tool `name` with `description` (none when absent) that answers nothing useful.
void add_prompt_test_tool(McpServer& server, std::string name, std::optional<std::string> description) {
  Tool tool;
  tool.name = std::move(name);
  tool.description = std::move(description);
  tool.input_schema = std::make_shared<const Value>(json(R"({"type":"object"})"));
  // None of these tests calls the tool, so the handler only completes the route.
  server.tools().add_route(ToolRoute{std::move(tool), [](const ToolCallContext&) {
                                       return std::expected<CallToolResult, protocol::ErrorObject>(
                                           CallToolResult::text(""));
                                     }});
}

// The registry of the table: skills over ping, a disabled tool, a bare tool and no tool.
skills::ResolvedRegistry prompt_registry() {
  skills::ResolvedRegistry registry;
  auto add = [&](skills::Skill skill) {
    // Copied out first, so that the key does not depend on a skill the same call moves from.
    const std::string name = skill.frontmatter.name;
    registry.by_name.emplace(name, std::move(skill));
  };
  // Added ahead of a-ping, yet its block and its prompt must come second, in name order. No test
  // registers `missing`, and the reference to it must be passed over.
  add(prompt_skill("b-ping", "Second.", "body b", {"ping", "missing"}));
  // The whitespace around this body tells the two uses apart: the hint block trims it, prompts/get
  // returns it as written.
  add(prompt_skill("a-ping", "", "  body a\n", {"ping", "bare"}));
  add(prompt_skill("quiet", "No hint.", "quiet body", {"ping"}, false));
  // Its predicate asks for `hidden`, which the table test registers and then disables. The skill
  // is therefore suppressed: no prompt, no block on ping, one log event.
  auto gated = prompt_skill("gated", "Gated.", "gated body", {"ping"});
  gated.frontmatter.applies_when = skills::AppliesWhen{};
  gated.frontmatter.applies_when->tool_registered = "hidden";
  add(std::move(gated));
  return registry;
}

// The tool must have a route, since the result of the lookup is dereferenced at once. A disabled
// route is still found, which lets the table read `hidden`.
std::string description_of(const McpServer& server, std::string_view tool) {
  const auto& description = server.tools().find(tool)->tool.description;
  return description.value_or("(none)");
}

TEST(ServePrompts, Table) {
  auto created = McpServer::create(ServerOptions::from_manifest(nullptr, "srv"));
  ASSERT_TRUE(created.has_value());
  auto server = *created;
  add_prompt_test_tool(*server, "hidden", "h");
  add_prompt_test_tool(*server, "bare", std::nullopt);
  server->tools().disable_route("hidden");
  const std::string ping_before = description_of(*server, "ping");
  const auto registry = prompt_registry();
  {
    // Lives only in this block, so the second serve_prompts further down does not add to the
    // count.
    log::testing::ScopedCapture capture;
    serve_prompts(*server, registry);
    std::size_t suppressed = 0;
    for (const auto& event : capture.events()) {
      if (event.message != "skill suppressed by applies_when predicates") continue;
      ++suppressed;
      // Ends the test on an empty list, as the next line reads element 0.
      ASSERT_FALSE(event.fields.empty());
      EXPECT_EQ(event.fields[0].text, "gated");
    }
    EXPECT_EQ(suppressed, 1U);
  }
  const std::string a_block = "\n\n<!-- mcp-skill:a-ping -->\n\n## Methodology\n\nbody a";
  const std::string b_block = "\n\n<!-- mcp-skill:b-ping -->\n\n## When to use\n\nSecond.\n\n## Methodology\n\nbody b";
  EXPECT_EQ(description_of(*server, "ping"), ping_before + a_block + b_block);
  // `bare` had no description to separate from, so its block starts at the marker; substr(2) drops
  // the two leading newlines. b-ping does not reference it.
  EXPECT_EQ(description_of(*server, "bare"), a_block.substr(2));
  // `hidden` is named only in a predicate, not in any skill's tool list, so its text stays.
  EXPECT_EQ(description_of(*server, "hidden"), "h");

  serve_prompts(*server, registry);  // the markers are there: nothing is appended twice
  EXPECT_EQ(description_of(*server, "ping"), ping_before + a_block + b_block);
  EXPECT_EQ(description_of(*server, "bare"), a_block.substr(2));

  test_support::ServedSession session(server);
  const Value init = session.initialize(test_support::initialize_params("2025-06-18"));
  EXPECT_EQ(canonical(*init.find("result")->find("capabilities")), R"({"prompts":{},"tools":{}})");
  auto& client = session.client();
  client.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  const Value listed = client.call(R"({"jsonrpc":"2.0","id":1,"method":"prompts/list"})");
  // `quiet` is listed although it injects no hint; `gated` is absent.
  EXPECT_EQ(canonical(*listed.find("result")),
            R"({"prompts":[{"description":"","name":"a-ping"},{"description":"Second.","name":"b-ping"},)"
            R"({"description":"No hint.","name":"quiet"}]})");
  // Both requests below must yield this same message, so arguments have no influence on the
  // prompt.
  const std::string message =
      R"({"messages":[{"content":{"text":"  body a\n","type":"text"},"role":"assistant"}]})";
  const Value with_arguments = client.call(
      R"({"jsonrpc":"2.0","id":2,"method":"prompts/get","params":{"name":"a-ping","arguments":{"a":1}}})");
  EXPECT_EQ(canonical(*with_arguments.find("result")), message);
  const Value without = client.call(R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":{"name":"a-ping"}})");
  EXPECT_EQ(canonical(*without.find("result")), message);
}

// With no skill to serve, the capabilities lack the prompts member altogether instead of holding
// an empty one.
TEST(ServePrompts, NoServedSkillAdvertisesNoPrompts) {
  auto created = McpServer::create(ServerOptions::from_manifest(nullptr, "srv"));
  ASSERT_TRUE(created.has_value());
  serve_prompts(**created, skills::ResolvedRegistry{});
  EXPECT_EQ(canonical((*created)->capabilities()), R"({"tools":{}})");
}

// Checks the same padded texts directly and through serve_prompts. The block brings its own
// leading blank line, so "old" and the marker need no separator added.
TEST(HintBlock, Golden) {
  const InjectSkill skill{"s", " Use it. ", "\nSteps\n", {"t"}};
  EXPECT_EQ(hint_block(skill), "\n\n<!-- mcp-skill:s -->\n\n## When to use\n\nUse it.\n\n## Methodology\n\nSteps");
  auto created = McpServer::create(ServerOptions::from_manifest(nullptr, "srv"));
  ASSERT_TRUE(created.has_value());
  add_prompt_test_tool(**created, "t", "old");
  skills::ResolvedRegistry registry;
  registry.by_name.emplace("s", prompt_skill("s", " Use it. ", "\nSteps\n", {"t"}));
  serve_prompts(**created, registry);
  EXPECT_EQ(description_of(**created, "t"),
            "old\n\n<!-- mcp-skill:s -->\n\n## When to use\n\nUse it.\n\n## Methodology\n\nSteps");
}

// A skill's hint reaches the tools it references, once each, and no tool merely for sharing the
// skill's name.
TEST(ServePrompts, ASkillReachesOnlyTheToolsItReferences) {
  auto created = McpServer::create(ServerOptions::from_manifest(nullptr, "srv"));
  ASSERT_TRUE(created.has_value());
  add_prompt_test_tool(**created, "own", "o");
  add_prompt_test_tool(**created, "other", "t");
  add_prompt_test_tool(**created, "alone", "a");
  add_prompt_test_tool(**created, "named", "n");
  skills::ResolvedRegistry registry;
  registry.by_name.emplace("own", prompt_skill("own", "Own.", "own body", {"other", "own"}));
  registry.by_name.emplace("alone", prompt_skill("alone", "Alone.", "alone body", {}));
  registry.by_name.emplace("named", prompt_skill("named", "Named.", "named body", {"other"}));
  serve_prompts(**created, registry);
  const std::string block = "\n\n<!-- mcp-skill:own -->\n\n## When to use\n\nOwn.\n\n## Methodology\n\nown body";
  const std::string named = "\n\n<!-- mcp-skill:named -->\n\n## When to use\n\nNamed.\n\n## Methodology\n\nnamed body";
  EXPECT_EQ(description_of(**created, "own"), "o" + block);
  // Blocks follow the skills' names, "named" before "own", although "own" was inserted first.
  EXPECT_EQ(description_of(**created, "other"), "t" + named + block);
  EXPECT_EQ(description_of(**created, "alone"), "a");
  EXPECT_EQ(description_of(**created, "named"), "n");
}

}  // namespace
}  // namespace vireo::server::server
