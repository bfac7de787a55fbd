/*
 * Calls the curation policy tool with no arguments and with three named presets, and checks that
 * the reply text is sorted, that chosen members hold the expected values, and that the whole
 * result equals a stored JSON file. Those members are looked up by dotted path. A last check
 * compares the tool's reply with the handler called directly on default arguments.
 */
#include "cadentia/mcp_server/policy_tool.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cadentia/mcp_server/music_server_fixture.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "test_data_dir.hpp"

namespace cadentia::mcp_server {
namespace {

using common::json::Layout;
using common::json::Value;

// The compact text of the member at `path` (names separated by '.') of `value`.
std::string member_text(const Value& value, const std::string& path) {
  const Value* at = &value;
  std::size_t start = 0;
  // One name is looked up per pass, until a member is missing or the path ends. For
  // "transition.arc" (14 characters) the first pass cuts at 10 and moves start to 11. The second
  // finds no dot, so std::min turns npos into 14, "arc" is looked up, and start becomes 15.
  while (at != nullptr && start <= path.size()) {
    const std::size_t dot = std::min(path.find('.', start), path.size());
    at = at->find(std::string_view(path).substr(start, dot - start));
    start = dot + 1;
  }
  return at != nullptr ? at->to_text(Layout::kCompact) : "(missing)";
}

TEST(PolicyTool, Presets) {
  const auto server = testing::music_server(testing::served(testing::music_graph()));
  const struct {
    const char* preset;  // null: no arguments
    const char* golden;
    std::vector<std::pair<std::string, std::string>> members;
  } cases[] = {
      {nullptr, "preset_general.json",
       {{"version", "1"}, {"preset", "\"general\""}, {"eligibility.max_duration_sec", "600.0"},
        {"transition.arc", "\"flat\""}}},
      {"discovery", "preset_discovery.json",
       {{"diversity.max_per_artist", "1"}, {"audit.max_artist_share", "0.08"}, {"transition.arc", "\"none\""}}},
      {"focus", "preset_focus.json",
       {{"eligibility.max_duration_sec", "900.0"}, {"eligibility.min_duration_sec", "60.0"}}},
      {"chill", "preset_chill.json", {{"transition.arc", "\"fall\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    // Stays empty for the null preset, so that call sends no arguments object and must answer with
    // the general preset.
    std::optional<Value> arguments;
    if (c.preset != nullptr) arguments = Value::object({{"preset", Value::string(c.preset)}});
    const testing::Reply reply = testing::call_music_tool(*server, "music_curation_policy", arguments);
    EXPECT_FALSE(reply.is_error);
    const auto parsed = Value::parse(reply.text);
    ASSERT_TRUE(parsed.has_value()) << reply.text;
    EXPECT_EQ(parsed->sorted().to_text(Layout::kCompact), reply.text);  // sorted at every level
    EXPECT_EQ(member_text(*parsed, "ok"), "true");
    const Value& result = *parsed->find("result");
    // Expected texts are compact JSON, so strings keep their quotes.
    for (const auto& [path, text] : c.members) EXPECT_EQ(member_text(result, path), text) << path;
    const auto golden =
        Value::parse(cadentia::testing::read_file(std::string(CADENTIA_TEST_DATA_DIR) + "/curation/" + c.golden));
    ASSERT_TRUE(golden.has_value());
    // Sorting the stored value keeps its own member order from mattering.
    EXPECT_EQ(result, golden->sorted());
  }
  EXPECT_EQ(music_curation_policy(PolicyArgs{}),
            testing::call_music_tool(*server, "music_curation_policy", std::nullopt).text);
}

}  // namespace
}  // namespace cadentia::mcp_server
