/*
 * Runs resolve_policy over a table of briefs, presets and policies, where any of the three may be
 * absent. Each row expects either a resolved policy or an exact error message. brief_of and
 * policy_of build the inputs, and policy_of marks its result so that a caller's policy handed
 * through can be told from one built anew.
 */
#include "cadentia/curation/types/policy_resolution.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cadentia::curation::types {
namespace {

PlaylistBrief brief_of(PlaylistPreset preset) { return PlaylistBrief{.preset = preset}; }

// The mark matters in the rows that expect the caller's policy back: a result rebuilt with
// for_preset would lack the gap of 7 and compare unequal.
PlaylistPolicy policy_of(PlaylistPreset preset, std::uint32_t version) {
  PlaylistPolicy policy = PlaylistPolicy::for_preset(preset);
  policy.version = version;
  policy.diversity.min_artist_gap = 7;  // tells a caller's policy from a preset's
  return policy;
}

TEST(Resolution, Table) {
  using P = PlaylistPreset;
  struct Case {
    const char* name;
    std::optional<PlaylistBrief> brief;
    std::optional<PlaylistPreset> preset;
    std::optional<PlaylistPolicy> policy;
    std::optional<PlaylistPolicy> resolved;  // nullopt: the call fails with `error`
    std::string error;
  };
  const std::string mismatch = "playlist error: preset does not match the original brief";
  // The second row pairs a mismatched preset with a policy of version 2, a version refused
  // elsewhere in the table. It still expects the brief mismatch, so that check has to run before
  // the version check. With no input at all, the general preset is the fallback.
  const Case cases[] = {
      {"preset against the brief", brief_of(P::kParty), P::kFocus, std::nullopt, std::nullopt, mismatch},
      {"preset against the brief, whatever the policy", brief_of(P::kParty), P::kFocus, policy_of(P::kFocus, 2),
       std::nullopt, mismatch},
      {"version before preset", brief_of(P::kChill), std::nullopt, policy_of(P::kChill, 2), std::nullopt,
       "playlist error: unsupported policy version 2; expected 1"},
      {"policy of another preset", brief_of(P::kChill), std::nullopt, policy_of(P::kParty, 1), std::nullopt,
       "playlist error: resolved policy preset does not match the request"},
      {"policy against the given preset", std::nullopt, P::kFocus, policy_of(P::kGeneral, 1), std::nullopt,
       "playlist error: resolved policy preset does not match the request"},
      {"lone policy of any preset", std::nullopt, std::nullopt, policy_of(P::kDiscovery, 1),
       policy_of(P::kDiscovery, 1), ""},
      {"lone policy of another version", std::nullopt, std::nullopt, policy_of(P::kGeneral, 0), std::nullopt,
       "playlist error: unsupported policy version 0; expected 1"},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, PlaylistPolicy::for_preset(P::kGeneral), ""},
      {"brief alone", brief_of(P::kWorkout), std::nullopt, std::nullopt, PlaylistPolicy::for_preset(P::kWorkout), ""},
      {"preset alone", std::nullopt, P::kChill, std::nullopt, PlaylistPolicy::for_preset(P::kChill), ""},
      {"all three agree", brief_of(P::kFocus), P::kFocus, policy_of(P::kFocus, 1), policy_of(P::kFocus, 1), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resolved = resolve_policy(c.brief, c.preset, c.policy);
    // The expected policy alone picks the branch, so `error` is not looked at in rows that
    // succeed.
    if (c.resolved) {
      // The assertion guards the dereference below. Its message is evaluated only on failure, when
      // an error really exists.
      ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
      EXPECT_EQ(*resolved, *c.resolved);
    } else {
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(resolved.error().message(), c.error);
      // The kind is checked besides the text, since callers can branch on the variant without
      // parsing the message.
      EXPECT_TRUE(std::holds_alternative<error::Playlist>(resolved.error().kind()));
    }
  }
}

}  // namespace
}  // namespace cadentia::curation::types
