/*
 * Pins down how playlist briefs and policies are read from and written to JSON, including the
 * exact wording of refusals. Each refusal case goes through two roads: straight from text, where
 * faults carry a line and column, and through a parsed value, where they do not. Most policy
 * inputs are made by cutting a piece out of the general preset's written form and putting another
 * in its place, so these tests also depend on that text. Other tests cover positional lists, enums
 * written as objects, defaults, and round trips from object to JSON and back.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::types {
namespace {

using common::json::Value;

enum class Reads { kPolicy, kBrief };

// The outcome of from_json: "ok" or the fault's message.
std::string text_outcome(Reads reads, std::string_view text) {
  // The error may be read only when the result holds no value, so the message is taken in the
  // failing branch alone.
  if (reads == Reads::kPolicy) {
    auto policy = PlaylistPolicy::from_json(text);
    return policy ? "ok" : policy.error().message();
  }
  auto brief = PlaylistBrief::from_json(text);
  return brief ? "ok" : brief.error().message();
}

// The outcome of from_json_value on the parsed text, or "unparsed" when it is not JSON.
std::string value_outcome(Reads reads, std::string_view text) {
  // Text that is not JSON stops here, before any contract type sees it, so such cases check the
  // message only on the text road.
  auto parsed = Value::parse(text);
  if (!parsed) return "unparsed";
  if (reads == Reads::kPolicy) {
    auto policy = PlaylistPolicy::from_json_value(*parsed);
    return policy ? "ok" : policy.error().message();
  }
  auto brief = PlaylistBrief::from_json_value(*parsed);
  return brief ? "ok" : brief.error().message();
}

// The general policy's compact text with its first `from` replaced by `to`.
std::string general_with(std::string_view from, std::string_view to) {
  std::string text = PlaylistPolicy::for_preset(PlaylistPreset::kGeneral).to_json();
  const auto at = text.find(from);
  // EXPECT is used because the ASSERT macros need a function that returns void. The test therefore
  // runs on after a miss, and the check below keeps replace from being called with npos, which
  // would throw.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

constexpr std::string_view kPolicyMembers =
    "one of `version`, `preset`, `eligibility`, `diversity`, `targets`, `transition`, `audit`";
constexpr std::string_view kBriefMembers =
    "one of `preset`, `target_tracks`, `target_duration_sec`, `seed_ids`, `seed_role`, `unsupported_intents`";
constexpr std::string_view kPresetNames = "one of `general`, `focus`, `party`, `workout`, `chill`, `discovery`";

TEST(ContractJson, Refusals) {
  // The two messages can differ in more than the position. Text is read from left to right and
  // stops at its first fault, while the parsed value is visited in name order: with a bad
  // `target_tracks` written before a bad `preset`, the text road reports the count and the value
  // road the preset. A repeated member is a fault only in text, since the parsed value holds one
  // member per name.
  struct Case {
    const char* name;
    Reads reads;
    std::string text;
    std::string from_text;   // the message of from_json
    std::string from_value;  // the message of from_json_value
  };
  // The member names stand in the message in a fixed order, so adding or moving a member means
  // changing the lists above as well.
  const std::string unknown_x = std::string("unknown field `x`, expected ") + std::string(kPolicyMembers);
  const std::string unknown_variant = std::string("unknown variant `Focus`, expected ") + std::string(kPresetNames);
  const std::string unknown_member = std::string("unknown field `Preset`, expected ") + std::string(kBriefMembers);
  // Columns count from 1 and name the last character read. In {"version":1,"x":0} the name "x"
  // fills columns 14 to 16, so the unknown field is reported at 16, before the missing `preset`
  // can be noticed. Cases built with general_with count through the whole preset text, so a
  // default of another length written earlier shifts their columns.
  const Case cases[] = {
      {"empty policy", Reads::kPolicy, "{}", "missing field `version` at line 1 column 2", "missing field `version`"},
      {"unknown member before the missing preset", Reads::kPolicy, R"({"version":1,"x":0})",
       unknown_x + " at line 1 column 16", unknown_x},
      {"nested missing member first", Reads::kPolicy, R"({"eligibility":{"require_music":true}})",
       "missing field `require_canonical` at line 1 column 37", "missing field `require_canonical`"},
      {"preset in another case", Reads::kBrief, R"({"preset":"Focus"})", unknown_variant + " at line 1 column 17",
       unknown_variant},
      {"member in another case", Reads::kBrief, R"({"Preset":"focus"})", unknown_member + " at line 1 column 9",
       unknown_member},
      {"count with a fraction", Reads::kBrief, R"({"target_tracks":25.0})",
       "invalid type: floating point `25.0`, expected u64 at line 1 column 21",
       "invalid type: floating point `25.0`, expected u64"},
      {"negative count", Reads::kBrief, R"({"target_tracks":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 19", "invalid value: integer `-1`, expected u64"},
      {"count with an exponent", Reads::kBrief, R"({"target_tracks":1e3})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 20",
       "invalid type: floating point `1000.0`, expected u64"},
      {"zero count", Reads::kBrief, R"({"target_tracks":0})", "ok", "ok"},
      {"fractional duration", Reads::kBrief, R"({"target_duration_sec":2.5})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 26",
       "invalid type: floating point `2.5`, expected u64"},
      {"null duration", Reads::kBrief, R"({"target_duration_sec":null})", "ok", "ok"},
      {"null list", Reads::kBrief, R"({"seed_ids":null})",
       "invalid type: null, expected a sequence at line 1 column 16",
       "invalid type: null, expected a sequence"},
      {"number in a list", Reads::kBrief, R"({"seed_ids":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 14",
       "invalid type: integer `1`, expected a string"},
      {"null enum", Reads::kBrief, R"({"seed_role":null})",
       "invalid type: null, expected enum SeedRole at line 1 column 17", "invalid type: null, expected enum SeedRole"},
      {"null margin", Reads::kPolicy,
       general_with(R"("relative_tension_margin":0.0)", R"("relative_tension_margin":null)"),
       "invalid type: null, expected f64 at line 1 column 961", "invalid type: null, expected f64"},
      {"negative year", Reads::kPolicy, general_with(R"("min_year":null)", R"("min_year":-500)"), "ok", "ok"},
      {"year with a fraction", Reads::kPolicy, general_with(R"("min_year":null)", R"("min_year":-500.0)"),
       "invalid type: floating point `-500.0`, expected i64 at line 1 column 526",
       "invalid type: floating point `-500.0`, expected i64"},
      {"repeated member", Reads::kBrief, R"({"preset":"focus","preset":"focus"})",
       "duplicate field `preset` at line 1 column 26", "ok"},
      {"second object", Reads::kBrief, "{}{}", "trailing characters at line 1 column 3", "unparsed"},
      {"visible character", Reads::kBrief, "{} x", "trailing characters at line 1 column 4", "unparsed"},
      {"line feed after the brief", Reads::kBrief, "{}\n", "ok", "ok"},
      {"empty text", Reads::kBrief, "", "EOF while parsing a value at line 1 column 0", "unparsed"},
      {"NaN", Reads::kPolicy, general_with(R"("min_duration_sec":60.0)", R"("min_duration_sec":NaN)"),
       "expected value at line 1 column 139", "unparsed"},
      {"bare string", Reads::kBrief, R"("focus")",
       "invalid type: string \"focus\", expected struct PlaylistBrief at line 1 column 7",
       "invalid type: string \"focus\", expected struct PlaylistBrief"},
      {"first fault in name order without position", Reads::kBrief, R"({"target_tracks":-1,"preset":"Focus"})",
       "invalid value: integer `-1`, expected u64 at line 1 column 19", unknown_variant},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_outcome(c.reads, c.text), c.from_text);
    EXPECT_EQ(value_outcome(c.reads, c.text), c.from_value);
  }
}

void check_diversity_positional_form() {
  // A list fills the members in declared order. Four different values make a swapped pair visible,
  // which the preset's own 2, 2, 1, 3 would not do for the first two.
  auto policy = PlaylistPolicy::from_json(general_with(R"({"max_per_artist":2,"max_per_album":2,"max_per_song":1,)"
                                                       R"("min_artist_gap":3})",
                                                       "[4,3,2,1]"));
  ASSERT_TRUE(policy.has_value()) << policy.error().message();
  EXPECT_EQ(policy->diversity,
            (DiversityPolicy{.max_per_artist = 4, .max_per_album = 3, .max_per_song = 2, .min_artist_gap = 1}));
  const std::string diversity = R"({"max_per_artist":2,"max_per_album":2,"max_per_song":1,"min_artist_gap":3})";
  // The shortage shows only at the closing bracket, the seventh character of the list. That is
  // column 561, so the list opens at 555.
  EXPECT_EQ(text_outcome(Reads::kPolicy, general_with(diversity, "[2,2,1]")),
            "invalid length 3, expected struct DiversityPolicy with 4 elements at line 1 column 561");
  // The surplus is reported at the fifth element: the 4 is the tenth character of a list that
  // opens at column 555, which gives 564.
  EXPECT_EQ(text_outcome(Reads::kPolicy, general_with(diversity, "[2,2,1,3,4]")),
            "trailing characters at line 1 column 564");
}

void check_positional_lists_end_where_defaults_begin() {
  // An empty list is enough for a brief because all its members have defaults.
  auto brief = PlaylistBrief::from_json("[]");
  ASSERT_TRUE(brief.has_value()) << brief.error().message();
  EXPECT_EQ(*brief, PlaylistBrief{});

  // These are 14 of the 24 members. The numbers rise from 1.0 to 10.0 so that a value landing one
  // member too far is noticed.
  const std::string first_14 = "[true,false,true,1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0,null]";
  std::string text = PlaylistPolicy::for_preset(PlaylistPreset::kGeneral).to_json();
  const auto begin = text.find(R"({"require_music")");
  // The first closing brace ends the eligibility object only while that object holds no nested
  // one.
  const auto end = text.find('}', begin);
  text.replace(begin, end + 1 - begin, first_14);
  auto policy = PlaylistPolicy::from_json(text);
  ASSERT_TRUE(policy.has_value()) << policy.error().message();
  // Members not named here keep their defaults, so the comparison also proves that the ten missing
  // from the list were filled in, and that the null in fourteenth place reads as that member's
  // default.
  const EligibilityPolicy expected{.require_music = true,
                                   .require_canonical = false,
                                   .allow_low_quality = true,
                                   .min_duration_sec = 1.0,
                                   .max_duration_sec = 2.0,
                                   .max_vocalness = 3.0,
                                   .min_aggression = 4.0,
                                   .max_aggression = 5.0,
                                   .min_energy = 6.0,
                                   .max_energy = 7.0,
                                   .min_arousal = 8.0,
                                   .max_arousal = 9.0,
                                   .min_tension = 10.0};
  EXPECT_EQ(policy->eligibility, expected);

  // Dropping the null leaves 13 values, and the fourteenth member may be null but not absent from
  // a list. The policy text reaches the list's opening bracket at column 47, and the shortened
  // list has 58 characters, so its closing bracket stands at column 104.
  text.replace(text.find(",null]"), 6, "]");
  EXPECT_EQ(text_outcome(Reads::kPolicy, text),
            "invalid length 13, expected struct EligibilityPolicy with 24 elements at line 1 column 104");
}

void check_enum_unit_object_form() {
  const std::string arc = R"("arc":"flat")";
  // A plain enum value may also be written as an object whose one member is the value's name, but
  // the content must then be null; the 1 below is refused.
  auto policy = PlaylistPolicy::from_json(general_with(arc, R"("arc":{"rise": null})"));
  ASSERT_TRUE(policy.has_value()) << policy.error().message();
  EXPECT_EQ(policy->transition.arc, PlaylistArc::kRise);
  EXPECT_EQ(text_outcome(Reads::kPolicy, general_with(arc, R"("arc":{"rise": 1})")),
            "invalid type: integer `1`, expected unit at line 1 column 1220");
}

void check_reading_checks_form_only() {
  // A brief can be read from an empty object, unlike a policy, which needs at least its version.
  auto brief = PlaylistBrief::from_json("{}");
  ASSERT_TRUE(brief.has_value()) << brief.error().message();
  EXPECT_EQ(brief->preset, PlaylistPreset::kGeneral);
  EXPECT_EQ(brief->target_tracks, 25U);
  EXPECT_EQ(brief->target_duration_sec, std::nullopt);
  EXPECT_TRUE(brief->seed_ids.empty());
  EXPECT_EQ(brief->seed_role, SeedRole::kPinned);
  EXPECT_TRUE(brief->unsupported_intents.empty());

  // Reading accepts another version number, and below it a limit of 0 songs, as long as the types
  // fit. Code that needs such values to make sense has to check them after reading.
  auto policy = PlaylistPolicy::from_json(general_with(R"("version":1)", R"("version":2)"));
  ASSERT_TRUE(policy.has_value()) << policy.error().message();
  EXPECT_EQ(policy->version, 2U);
  policy = PlaylistPolicy::from_json(general_with(R"("max_per_song":1)", R"("max_per_song":0)"));
  ASSERT_TRUE(policy.has_value()) << policy.error().message();
  EXPECT_EQ(policy->diversity.max_per_song, 0U);
}

// The checks are separate void functions, so a failed ASSERT leaves only its own function and the
// remaining forms still run.
TEST(ContractJson, Forms) {
  {
    SCOPED_TRACE("diversity as a list");
    check_diversity_positional_form();
  }
  {
    SCOPED_TRACE("lists ending before defaulted members");
    check_positional_lists_end_where_defaults_begin();
  }
  {
    SCOPED_TRACE("enum as a one-member object");
    check_enum_unit_object_form();
  }
  {
    SCOPED_TRACE("form only");
    check_reading_checks_form_only();
  }
}

TEST(ContractJson, WrittenBriefReadsBackEqual) {
  // The quotation mark inside the second seed id makes the writer escape it and the reader undo
  // that. No member is left at an empty value, so one lost on the way would show.
  const PlaylistBrief brief{.preset = PlaylistPreset::kChill,
                            .target_tracks = 12,
                            .target_duration_sec = 3600,
                            .seed_ids = {"a1", "b\"2"},
                            .seed_role = SeedRole::kPinnedAndReference,
                            .unsupported_intents = {"only songs about rain"}};
  // The exact text fixes the member order and the lack of spaces, not just the content.
  EXPECT_EQ(brief.to_json(), R"({"preset":"chill","target_tracks":12,"target_duration_sec":3600,)"
                             R"("seed_ids":["a1","b\"2"],"seed_role":"pinned_and_reference",)"
                             R"("unsupported_intents":["only songs about rain"]})");
  for (const auto& text : {brief.to_json(), brief.to_json_pretty()}) {
    auto back = PlaylistBrief::from_json(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, brief);
  }
  // The third road skips text altogether: the object becomes a JSON value and is read back from
  // it.
  auto from_value = PlaylistBrief::from_json_value(brief.to_json_value());
  ASSERT_TRUE(from_value.has_value()) << from_value.error().message();
  EXPECT_EQ(*from_value, brief);
}

TEST(ContractJson, EveryEnumValueReadsBack) {
  PlaylistPolicy policy = PlaylistPolicy::for_preset(PlaylistPreset::kGeneral);
  // The index serves both as the enum's number and as the place in the name table, so the table
  // must list the names in the order of the enum's values.
  for (std::size_t i = 0; i < kRelativeDirectionNames.size(); ++i) {
    SCOPED_TRACE(kRelativeDirectionNames[i]);
    policy.targets.relative_aggression = static_cast<RelativeDirection>(i);
    // The remainder keeps the cast within 0 to 2, however many directions there are.
    policy.targets.seed_similarity = static_cast<SeedSimilarityPreference>(i % 3);
    const std::string written = std::string(R"("relative_aggression":")") + std::string(kRelativeDirectionNames[i]);
    // The round trip alone would not notice two names exchanged in both writing and reading, so
    // the written name is looked up as well.
    EXPECT_NE(policy.to_json().find(written), std::string::npos);
    auto back = PlaylistPolicy::from_json(policy.to_json());
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, policy);
  }
  for (std::size_t i = 0; i < kSeedRoleNames.size(); ++i) {
    const PlaylistBrief brief{.preset = static_cast<PlaylistPreset>(i + 3), .seed_role = static_cast<SeedRole>(i)};
    auto back = PlaylistBrief::from_json(brief.to_json());
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, brief);
  }
  // The JSON names are lower case with underscores and must match what readers accept; the display
  // names are capitalised and are a separate set.
  EXPECT_EQ(json_name(SeedRole::kPinnedAndReference), "pinned_and_reference");
  EXPECT_EQ(json_name(PlaylistArc::kRiseAndFall), "rise_and_fall");
  EXPECT_EQ(display_name(PlaylistPreset::kFocus), "Focus");
  EXPECT_EQ(display_name(RelativeDirection::kLower), "Lower");
}

}  // namespace
}  // namespace cadentia::curation::types
