/*
 * Checks the parsers behind the curation commands and the loading of the configured graph, by
 * direct calls instead of whole command runs. For the options of audit and explain, a helper turns
 * a parse into one line of text, so accepted and refused arguments share one table. Separate tests
 * cover presets, id lists and policies on their own. The last test moves from a missing graph to a
 * built one within the same home.
 */
#include "cadentia/cli/curation_options.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cctype>
#include <string>
#include <vector>

#include "cadentia/cli/capture.hpp"
#include "cadentia/cli/curation_cli_fixture.hpp"

namespace cadentia::cli {
namespace {

using curation::types::PlaylistPolicy;
using curation::types::PlaylistPreset;

// Focus is not the default preset, so a result that names it shows that the policy text was used.
std::string focus_policy() { return PlaylistPolicy::for_preset(PlaylistPreset::kFocus).to_json(); }

// What parse_order_policy_args made of the arguments: its error text, or the parts it returns.
std::string order_outcome(std::string_view command, const std::vector<std::string>& args) {
  const auto parsed = parse_order_policy_args(command, args);
  if (!parsed) return parsed.error().message();
  // The bar between ids makes the split visible: "a, ,b,,c " has to come out as a|b|c. The first
  // word is the policy's preset, and the brief's is printed separately, so a row shows when one
  // was taken from the other.
  return fmt::format("{} ids={} brief={} json={}", json_name(parsed->policy.preset), fmt::join(parsed->ids, "|"),
                     parsed->brief ? std::string(json_name(parsed->brief->preset)) : "none", parsed->json);
}

TEST(CurationOptions, Table) {
  const std::string party_brief = R"({"preset":"party"})";
  std::string version_two = PlaylistPolicy::for_preset(PlaylistPreset::kGeneral).to_json();
  // The 11 characters are "version":1 with its quotes, replaced by the same text with a 2. If the
  // policy's JSON no longer held that text, find would return npos and replace would throw, so the
  // row cannot pass by accident.
  version_two.replace(version_two.find("\"version\":1"), 11, "\"version\":2");
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string outcome;
  };
  // Expected both when --ids is absent and when its value holds nothing but blanks and commas.
  const std::string pass_ids = "playlist error: audit: pass --ids <hash1,hash2,...>";
  // An option takes the next argument as its value even if that looks like an option, so --ids
  // --json gives the id "--json" and leaves JSON off. A brief alone also picks the policy: party
  // here. A preset or policy that disagrees with the brief is refused, not ranked. Whitespace
  // after the policy text is accepted, but an x there is reported at the text's length plus 1, as
  // columns count from 1. In {"seeds":[]} column 8 is the quote that closes the field name.
  const Case cases[] = {
      {"audit", {"--ids", "a"}, "general ids=a brief=none json=false"},
      {"audit", {"--ids", "a", "--preset", "focus"}, "focus ids=a brief=none json=false"},
      {"audit",
       {"--ids", "a", "--preset", " focus"},
       "playlist error: unknown preset ' focus' (expected general|focus|party|workout|chill|discovery)"},
      {"audit", {"--ids", "a, ,b,,c "}, "general ids=a|b|c brief=none json=false"},
      {"audit", {"--ids", "a", "--ids", "b"}, "general ids=b brief=none json=false"},
      {"audit", {"--ids", " , ,"}, pass_ids},
      {"audit", {"--json"}, pass_ids},
      {"audit", {"--ids", "--json"}, "general ids=--json brief=none json=false"},
      {"audit", {"--ids", "a", "--brief-json"}, "playlist error: --brief-json requires a value"},
      {"audit", {"--ids", "a", "word"}, "playlist error: audit: unexpected argument 'word'"},
      {"explain", {"--ids", "a", "--format", "JSON"}, "playlist error: explain: --format expects json or human, got JSON"},
      {"audit", {"--ids", "a", "--json", "--format", "human"}, "general ids=a brief=none json=false"},
      {"audit", {"--ids", "a", "--format", "human", "--json"}, "general ids=a brief=none json=true"},
      {"audit", {"--ids", "a", "--brief-json", party_brief}, "party ids=a brief=party json=false"},
      {"audit",
       {"--ids", "a", "--brief-json", party_brief, "--preset", "focus"},
       "playlist error: audit: --preset does not match --brief-json"},
      {"audit",
       {"--ids", "a", "--brief-json", party_brief, "--policy-json", focus_policy()},
       "playlist error: audit: --preset does not match --policy-json"},
      {"audit",
       {"--ids", "a", "--brief-json", R"({"seeds":[]})"},
       "playlist error: audit: invalid --brief-json: unknown field `seeds`, expected one of `preset`, "
       "`target_tracks`, `target_duration_sec`, `seed_ids`, `seed_role`, `unsupported_intents` at line 1 column 8"},
      {"audit", {"--ids", "a", "--policy-json", focus_policy()}, "focus ids=a brief=none json=false"},
      {"audit", {"--ids", "a", "--policy-json", focus_policy() + " \n\t\r\n"}, "focus ids=a brief=none json=false"},
      {"audit",
       {"--ids", "a", "--policy-json", focus_policy() + "x"},
       fmt::format("playlist error: audit: invalid --policy-json: trailing characters at line 1 column {}",
                   focus_policy().size() + 1)},
      {"explain",
       {"--ids", "a", "--policy-json", version_two},
       "playlist error: explain: unsupported policy version 2; expected 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.command, fmt::join(c.args, " ")));
    EXPECT_EQ(order_outcome(c.command, c.args), c.outcome);
  }
}

TEST(CurationOptions, PresetsAndIds) {
  EXPECT_EQ(parse_preset("discovery"), PlaylistPreset::kDiscovery);
  // The MCP tools take the JSON names only; the command line takes the same ones.
  for (const char* upper : {"Discovery", "CHILL"}) {
    SCOPED_TRACE(upper);
    const auto parsed = parse_preset(upper);
    ASSERT_FALSE(parsed.has_value());
    // The suggestion is expected to be the refused text in lower case, which here is a valid
    // preset.
    std::string lowered(upper);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(parsed.error().message(),
              fmt::format("playlist error: unknown preset '{}' (expected general|focus|party|workout|chill|discovery) "
                          "— did you mean '{}'?",
                          upper, lowered));
  }
  // No suggestion is expected for these. "focus " also shows that a preset is not trimmed, unlike
  // the items of an id list.
  for (const char* refused : {"", "focus ", "party!", "généràl"}) {
    SCOPED_TRACE(refused);
    const auto parsed = parse_preset(refused);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(),
              fmt::format("playlist error: unknown preset '{}' (expected general|focus|party|workout|chill|discovery)",
                          refused));
  }
  EXPECT_EQ(parse_ids(""), std::vector<std::string>{});
  EXPECT_EQ(parse_ids(","), std::vector<std::string>{});
  EXPECT_EQ(parse_ids("\tx ,y,x"), (std::vector<std::string>{"x", "y", "x"})) << "order and repeats are kept";
}

TEST(CurationOptions, PolicyWithoutTextIsThePresetsOwn) {
  // Without text the policy comes from the preset, and without a preset it is the general one.
  EXPECT_EQ(parse_policy(std::nullopt, std::nullopt, "curate"), PlaylistPolicy::for_preset(PlaylistPreset::kGeneral));
  EXPECT_EQ(parse_policy(std::nullopt, PlaylistPreset::kWorkout, "curate"),
            PlaylistPolicy::for_preset(PlaylistPreset::kWorkout));
  // When both are given they must agree; neither overrides the other.
  const auto mismatch = parse_policy(focus_policy(), PlaylistPreset::kParty, "curate");
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(), "playlist error: curate: --preset does not match --policy-json");
}

// Adds nothing to the shared home and builds no graph in advance, so the test starts without one.
class ConfiguredGraphLoad : public testing::CurationHome {};

TEST_F(ConfiguredGraphLoad, LoadsTheConfiguredGraphOrNamesItsPath) {
  // Runs before build(), so the file does not exist yet and the error has to name the configured
  // path.
  auto missing = load_configured_graph();
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("graph error: load " + graph_path().string() + ": "))
      << missing.error().message();
  // An ASSERT that fails inside build() leaves build() alone, and this test would go on to the
  // load below. The second load finds the new file, so the earlier failure is not remembered.
  build(testing::curation_records(3));
  const auto loaded = load_configured_graph();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->path, graph_path());
  EXPECT_EQ(loaded->graph->type_indices.get("Track")->to_vec().size(), 3u);
}

}  // namespace
}  // namespace cadentia::cli
