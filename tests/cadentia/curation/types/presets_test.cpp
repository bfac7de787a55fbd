/*
 * Compares each preset policy with its stored text and reads it back from both the pretty and the
 * compact form, expecting an equal policy each time. The general policy is also taken through its
 * value form, where members are sorted by name instead of standing in declaration order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cadentia/curation/types/playlist_policy.hpp"
#include "common/json/writer.hpp"
#include "curation_golden.hpp"

namespace cadentia::curation::types {
namespace {

using common::json::Value;

// Kept by hand: a preset added to the enum is not covered until it is listed here and has a stored
// file.
constexpr PlaylistPreset kAllPresets[] = {PlaylistPreset::kGeneral, PlaylistPreset::kFocus,
                                          PlaylistPreset::kParty,   PlaylistPreset::kWorkout,
                                          PlaylistPreset::kChill,   PlaylistPreset::kDiscovery};

std::vector<std::string> member_names(const Value& object) {
  std::vector<std::string> names;
  for (const auto& [name, member] : *object.as_object()) names.push_back(name);
  return names;
}

// Fails the test for the first object, at any depth, whose members are not in name order.
void expect_sorted_at_every_level(const Value& value, const std::string& path) {
  // Only objects are entered, not lists. EXPECT does not stop the walk, so each unsorted object is
  // reported under its own path, such as "policy.audit".
  if (const auto* members = value.as_object()) {
    const auto names = member_names(value);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << path;
    for (const auto& [name, member] : *members) expect_sorted_at_every_level(member, path + "." + name);
  }
}

// Returns void because ASSERT_TRUE needs that; a failed assertion leaves this function only.
void check_general_value_form() {
  SCOPED_TRACE("value form of general");
  const auto general = PlaylistPolicy::for_preset(PlaylistPreset::kGeneral);
  const Value value = general.to_json_value();
  EXPECT_EQ(member_names(value), (std::vector<std::string>{"audit", "diversity", "eligibility", "preset", "targets",
                                                           "transition", "version"}));
  expect_sorted_at_every_level(value, "policy");
  const std::string compact = value.to_text(common::json::Layout::kCompact);
  // "max_album_share" comes before "max_artist_share" because "l" sorts before "r", which shows
  // the order inside a nested object.
  EXPECT_TRUE(compact.starts_with(R"({"audit":{"max_album_share":0.2,"max_artist_share":0.15,)")) << compact;
  EXPECT_TRUE(compact.ends_with(R"("transition":{"arc":"flat","embedding_weight":0.55,"feature_weight":0.25,)"
                                R"("key_weight":0.1,"same_artist_penalty":0.2,"tempo_weight":0.1},"version":1})"))
      << compact;
  // Reading the sorted form back shows that members are matched by name, whatever their order.
  auto back = PlaylistPolicy::from_json_value(value);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, general);
}

TEST(Presets, Golden) {
  for (const auto preset : kAllPresets) {
    const std::string name(json_name(preset));
    SCOPED_TRACE(name);
    const auto policy = PlaylistPolicy::for_preset(preset);
    EXPECT_EQ(policy.preset, preset);
    const std::string golden = testing::curation_golden("preset_" + name + ".json");
    EXPECT_EQ(policy.to_json_pretty() + "\n", golden);
    // The stored text still has its final newline, so the reader must accept white space after the
    // closing brace.
    auto from_golden = PlaylistPolicy::from_json(golden);
    ASSERT_TRUE(from_golden.has_value()) << from_golden.error().message();
    EXPECT_EQ(*from_golden, policy);
    auto from_compact = PlaylistPolicy::from_json(policy.to_json());
    ASSERT_TRUE(from_compact.has_value()) << from_compact.error().message();
    EXPECT_EQ(*from_compact, policy);
  }
  check_general_value_form();
}

}  // namespace
}  // namespace cadentia::curation::types
