/*
 * Runs the `policy` and `profile` subcommands through run_captured and compares exit status,
 * stdout and stderr with literal text. The policy tests feed the printed JSON back into `curate`,
 * so output and input formats are held to the same shape. The profile tests first call build() to
 * store a graph made from records, because the command reads that graph; the missing-graph check
 * relies on build() not having run. Refused arguments go through tables whose messages gain the
 * common error prefix in the loop.
 */
#include "cadentia/cli/profile_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cadentia/cli/capture.hpp"
#include "cadentia/cli/curation_cli_fixture.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"
#include "common/json/value.hpp"

namespace cadentia::cli {
namespace {

using curation::types::PlaylistPolicy;
using curation::types::PlaylistPreset;
using testing::run_captured;

// getline drops each newline and yields no empty entry after a final one, so "a\nb\n" gives two
// lines and the size equals the number of printed lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class PolicyCommand : public testing::CurationHome {};

// Without a format flag the policy is printed as indented JSON, while --json gives the one-line
// form. Both must be accepted by `curate --policy-json`, including the trailing newline that the
// command prints.
TEST_F(PolicyCommand, RoundTrip) {
  build(testing::curation_records(30));
  const auto general = run_captured({"policy"});
  ASSERT_EQ(general.status, 0) << general.err;
  EXPECT_EQ(general.out, PlaylistPolicy::for_preset(PlaylistPreset::kGeneral).to_json_pretty() + "\n");
  // The later --json overrides the earlier --format human.
  const auto chill = run_captured({"policy", "--format", "human", "--preset", "chill", "--json"});
  ASSERT_EQ(chill.status, 0) << chill.err;
  EXPECT_EQ(chill.out, PlaylistPolicy::for_preset(PlaylistPreset::kChill).to_json() + "\n");
  // The first newline is also the last character, so the compact form is exactly one line.
  EXPECT_EQ(chill.out.find('\n'), chill.out.size() - 1);

  for (const auto& [printed, preset] : {std::pair{general.out, "general"}, std::pair{chill.out, "chill"}}) {
    SCOPED_TRACE(preset);
    const auto curated = run_captured({"curate", "--policy-json", printed, "--json"});
    const auto document = common::json::Value::parse(curated.out);
    ASSERT_TRUE(document.has_value()) << curated.out << curated.err;
    const auto* result = document->find("result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*result->find("policy")->find("preset")->as_string(), preset);
    // The preset has to reach the brief as well as the policy, since the result reports it in both
    // places.
    EXPECT_EQ(*result->find("brief")->find("preset")->as_string(), preset);
  }
}

// No build() comes first: these refusals need no graph. All of them share the playlist error
// prefix, though only some messages name the subcommand.
TEST_F(PolicyCommand, RefusedArguments) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"policy", "--preset", "x"},
       "unknown preset 'x' (expected general|focus|party|workout|chill|discovery)"},
      {{"policy", "--format"}, "--format requires a value"},
      {{"policy", "--format", "yaml"}, "policy: --format expects json or human, got yaml"},
      {{"policy", "extra"}, "policy: unexpected argument 'extra'"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "error: playlist error: " + message + "\n");
  }
}

class ProfileCommand : public testing::CurationHome {};

TEST_F(ProfileCommand, HumanLinesOneLinePerAxisInKeyOrder) {
  auto records = testing::curation_records(3);
  records[0].analysis.energy = 0.25f;
  build(records);
  const auto outcome = run_captured({"profile"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto lines = lines_of(outcome.out);
  // One summary line plus 15 axis lines.
  ASSERT_EQ(lines.size(), 16u) << outcome.out;
  EXPECT_EQ(lines[0], "3 tracks (3 music, 3 canonical), 3 artists, 3 albums, 3 Songs, 2 styles");
  // An axis that no track has a value for still gets its line, with ? as the median.
  EXPECT_EQ(lines[1], "  aggression: 0/3 present, median ?");
  // Sorting starts after the summary line. The axis lines share one indent, so comparing whole
  // lines compares the keys.
  EXPECT_TRUE(std::is_sorted(lines.begin() + 1, lines.end())) << outcome.out;
  EXPECT_NE(std::ranges::find(lines, "  duration_sec: 3/3 present, median 182.000"), lines.end()) << outcome.out;
}

TEST_F(ProfileCommand, JsonIsTheCompactProfileWithNullMedians) {
  build(testing::curation_records(2));
  const auto outcome = run_captured({"profile", "--format", "json"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with(
      R"({"tracks":2,"music_tracks":2,"canonical_tracks":2,"eligible_default_tracks":)"))
      << outcome.out;
  // An axis without values keeps all its keys and sets the statistics to null, so readers can rely
  // on a fixed shape.
  EXPECT_NE(outcome.out.find(R"("aggression":{"present":0,"total":2,"mean":null,"min":null,"p25":null,)"
                             R"("median":null,"p75":null,"max":null})"),
            std::string::npos)
      << outcome.out;
  // Compact means no space anywhere, which also requires that no key or value contains one.
  EXPECT_EQ(outcome.out.find(' '), std::string::npos);
  EXPECT_EQ(run_captured({"profile", "--json"}).out, outcome.out);
}

// Unlike `policy`, `profile` refuses a repeated format flag. No graph exists during the table
// either, yet the argument message wins, so arguments are checked before the graph is loaded.
TEST_F(ProfileCommand, RefusedArgumentsAndAMissingGraph) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"profile", "--format"}, "profile: expected only [--format json|human]"},
      {{"profile", "--json", "--json"}, "profile: expected only [--format json|human]"},
      {{"profile", "json"}, "profile: expected only [--format json|human]"},
      {{"profile", "--format", "Human"}, "profile: --format expects json or human, got Human"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "error: playlist error: " + message + "\n");
  }
  const auto missing = run_captured({"profile"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  // Only the part up to the path is fixed; the reason after it is left open, so the final newline
  // is checked separately.
  EXPECT_TRUE(missing.err.starts_with("error: graph error: load " + graph_path().string() + ": ")) << missing.err;
  EXPECT_EQ(missing.err.back(), '\n');
}

}  // namespace
}  // namespace cadentia::cli
