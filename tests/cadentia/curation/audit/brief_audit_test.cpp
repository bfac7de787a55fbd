/*
 * Pins down the issues that a brief adds to a playlist audit. brief_issues runs the plain audit
 * and the brief audit on the same list, requires the plain issues to come first and unchanged, and
 * returns the rest, which the first test compares row by row with exact expectations. The other
 * tests call the seed helpers directly to reach their edges: directions and margins, baselines
 * over several seeds, and embedding similarity, which the last test follows through the full
 * audit.
 */
#include "cadentia/curation/audit/audit_playlist_for_brief.hpp"

#include <cmath>
#include <functional>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cadentia/curation/audit/audit_fixture.hpp"
#include "cadentia/curation/audit/audit_playlist.hpp"
#include "cadentia/curation/audit/seed_checks.hpp"

namespace cadentia::curation::audit {
namespace brief_audit_test {
namespace {

using namespace fixture;
using project::CandidateMap;
using project::Embedding;
using project::TrackCandidate;
using types::AggressionStatus;
using types::AuditIssue;
using types::PlaylistBrief;
using types::PlaylistPolicy;
using types::RelativeDirection;
using types::SeedRole;

// Serves both as the model id in the evidence and inside the expected messages, so a change of the
// comparable model has to be made here too.
constexpr const char* kModelName = "aggression-rank-v3-sr22050";

// Seeds s1 (energy 0.6) and s2 (energy 0.6, no aggression evidence); tracks a (0.7), b (0.69)
// and c (0.6); every track but s2 with available aggression 0.5.
CandidateMap seeded_library() {
  std::vector<TrackCandidate> tracks;
  for (const auto& [hash, energy] : {std::pair{"s1", 0.6}, {"s2", 0.6}, {"a", 0.7}, {"b", 0.69}, {"c", 0.6}}) {
    TrackCandidate t = audited(hash);
    t.energy = energy;
    // Comparing through string_view tests the characters; two const char* would be compared by
    // address.
    if (std::string_view(hash) != "s2") {
      t.aggression = {AggressionStatus::kAvailable, kModelName, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    }
    tracks.push_back(t);
  }
  return map_of(std::move(tracks));
}

PlaylistBrief brief_for(std::size_t tracks) {
  PlaylistBrief brief;
  // Has to equal the number of ids a test passes, or target_track_count joins the returned issues;
  // the other settings keep the record's defaults.
  brief.target_tracks = tracks;
  return brief;
}

// The issues the brief adds to the playlist audit of the same list.
std::vector<AuditIssue> brief_issues(const CandidateMap& tracks, const Ids& ids, const PlaylistBrief& brief,
                                     const PlaylistPolicy& policy) {
  const auto plain = audit_playlist(tracks, ids, policy);
  const auto audit = audit_playlist_for_brief(tracks, ids, brief, policy);
  EXPECT_EQ(audit.track_count, plain.track_count);
  EXPECT_EQ(audit.transitions, plain.transitions);
  EXPECT_EQ(audit.passed, no_errors(audit.issues));
  EXPECT_GE(audit.issues.size(), plain.issues.size());
  // The plain issues must be an untouched prefix. That order is what allows the return below to
  // cut them off by count, and it keeps missing_track and the like out of the rows' expectations.
  EXPECT_TRUE(std::equal(plain.issues.begin(), plain.issues.end(), audit.issues.begin()));
  return {audit.issues.begin() + static_cast<std::ptrdiff_t>(plain.issues.size()), audit.issues.end()};
}

// A row that gives seeds but no seed_role gets the default, which treats them as pinned: s2 is
// then reported when absent, whereas s1, being in the list, draws no issue beyond its repetition.
// Where a row lists fewer or more than three ids it changes target_tracks as well, except where
// the count is the point.
TEST(BriefAudit, Cases) {
  struct Case {
    const char* name;
    Ids ids;
    std::function<void(PlaylistBrief&)> brief;
    std::function<void(PlaylistPolicy&)> policy;
    std::vector<AuditIssue> issues;
  };
  const auto higher = [](double margin) {
    // The margin is captured by value because the returned function runs after this call has
    // ended.
    return [margin](PlaylistPolicy& p) {
      p.targets.relative_energy = RelativeDirection::kHigher;
      p.targets.relative_energy_margin = margin;
    };
  };
  const auto reference = [](Ids seeds) {
    return [seeds](PlaylistBrief& b) {
      b.seed_ids = seeds;
      b.seed_role = SeedRole::kReference;
    };
  };
  const Case cases[] = {
      {"a zero target and no count issue", {"a"}, [](PlaylistBrief& b) { b.target_tracks = 0; }, [](PlaylistPolicy&) {},
       {error("invalid_target", "target_tracks must be greater than zero")}},
      {"ids are counted, found or not", {"a", "x", "y"}, [](PlaylistBrief&) {}, [](PlaylistPolicy&) {}, {}},
      {"a count that differs", {"a", "b"}, [](PlaylistBrief&) {}, [](PlaylistPolicy&) {},
       {error("target_track_count", "playlist has 2 IDs but the brief requires 3")}},
      {"intents, duration and preset", {"a", "b", "c"},
       [](PlaylistBrief& b) {
         b.unsupported_intents = {"no ballads", "only vinyl"};
         // Three tracks of 100 seconds last 300, one second short; the row after this one asks for
         // exactly 300 and passes.
         b.target_duration_sec = 301;
         b.preset = types::PlaylistPreset::kFocus;
       },
       [](PlaylistPolicy& p) { p.preset = types::PlaylistPreset::kDiscovery; },
       {error("unsupported_intent", "typed curation contract cannot enforce: no ballads"),
        error("unsupported_intent", "typed curation contract cannot enforce: only vinyl"),
        error("duration_shortfall", "playlist duration 300s is below requested 301s"),
        error("preset_mismatch", "brief preset Focus does not match resolved policy preset Discovery")}},
      {"the duration met exactly", {"a", "b", "c"}, [](PlaylistBrief& b) { b.target_duration_sec = 300; },
       [](PlaylistPolicy&) {}, {}},
      {"an empty playlist falls short by its whole target, from 0s", {}, [](PlaylistBrief& b) {
         b.target_tracks = 1;
         // The message must read 0s even though the plain audit's empty total is a negative zero.
         b.target_duration_sec = 60;
       },
       [](PlaylistPolicy&) {},
       {error("target_track_count", "playlist has 0 IDs but the brief requires 1"),
        error("duration_shortfall", "playlist duration 0s is below requested 60s")}},
      {"pinned seeds: repeated, missing, absent, and pinned ones in the list not checked", {"a", "s1", "c"},
       [](PlaylistBrief& b) { b.seed_ids = {"s1", "s1", "gone", "s2"}; }, higher(0.1),
       {error("duplicate_seed", "seed s1 occurs more than once"), error("missing_seed", "seed gone is not in the graph"),
        error("pinned_seed_missing", "pinned seed s2 is absent from the playlist"),
        error("seed_target_without_reference",
              "seed-relative targets require seed_role reference or pinned_and_reference")}},
      {"higher by 0.1 over 0.6", {"a", "b", "c"}, reference({"s1"}), higher(0.1),
       {error("seed_relative_not_higher",
              "energy 0.690 does not satisfy Higher against seed baseline 0.600 with margin 0.100", {2}),
        error("seed_relative_not_higher",
              "energy 0.600 does not satisfy Higher against seed baseline 0.600 with margin 0.100", {3})}},
      {"an exported reference seed is not checked", {"s1", "a", "b", "c"},
       [&](PlaylistBrief& b) {
         reference({"s1"})(b);
         b.target_tracks = 4;
       },
       [](PlaylistPolicy& p) {
         // With margin 0 Lower is strict: c at 0.6 equals the baseline and fails. s1 equals it
         // too, but as a reference seed it is reported as exported and left out of the comparison.
         p.targets.relative_energy = RelativeDirection::kLower;
         p.targets.relative_energy_margin = 0.0;
       },
       {error("reference_seed_exported", "reference-only seed s1 was exported"),
        error("seed_relative_not_lower",
              "energy 0.700 does not satisfy Lower against seed baseline 0.600 with margin 0.000", {2}),
        error("seed_relative_not_lower",
              "energy 0.690 does not satisfy Lower against seed baseline 0.600 with margin 0.000", {3}),
        error("seed_relative_not_lower",
              "energy 0.600 does not satisfy Lower against seed baseline 0.600 with margin 0.000", {4})}},
      {"similar with margin 0 never fails", {"a", "b", "c"}, reference({"s1"}),
       [](PlaylistPolicy& p) { p.targets.relative_energy = RelativeDirection::kSimilar; }, {}},
      {"a reference seed without aggression evidence", {"a", "b", "c"},
       [](PlaylistBrief& b) {
         b.seed_ids = {"s1", "s2"};
         // Both roles apply, so the absent seeds are reported first and then serve as references.
         // s2 lacks aggression evidence, which voids the baseline for the pair: a, b and c fail
         // although they and s1 have evidence of their own.
         b.seed_role = SeedRole::kPinnedAndReference;
       },
       [](PlaylistPolicy& p) { p.targets.relative_aggression = RelativeDirection::kSimilar; },
       {error("pinned_seed_missing", "pinned seed s1 is absent from the playlist"),
        error("pinned_seed_missing", "pinned seed s2 is absent from the playlist"),
        error("aggression_unknown",
              "reference seed s2: track has no fused aggression analysis; rebuild from a current scan"),
        error("aggression_unknown",
              fmt::format("relative aggression requires comparable {} evidence on the track and every reference "
                          "baseline",
                          kModelName),
              {1}),
        error("aggression_unknown",
              fmt::format("relative aggression requires comparable {} evidence on the track and every reference "
                          "baseline",
                          kModelName),
              {2}),
        error("aggression_unknown",
              fmt::format("relative aggression requires comparable {} evidence on the track and every reference "
                          "baseline",
                          kModelName),
              {3})}},
      {"settings out of range, whatever the direction", {"a", "b", "c"}, [](PlaylistBrief&) {},
       [](PlaylistPolicy& p) {
         // No direction is set for tension or vocalness, yet the margins are still checked; NaN
         // fails the range test just as 1.5 does. The issues come in the audit's own order, with
         // similarity first although it is assigned last.
         p.targets.relative_tension_margin = 1.5;
         p.targets.relative_vocalness_margin = std::nan("");
         p.targets.min_seed_similarity = -0.1;
       },
       {error("invalid_seed_similarity", "min_seed_similarity must be between 0 and 1"),
        error("invalid_relative_margin", "relative tension margin must be between 0 and 1"),
        error("invalid_relative_margin", "relative vocalness margin must be between 0 and 1"),
        error("seed_target_without_reference",
              "seed-relative targets require seed_role reference or pinned_and_reference")}},
      {"seed similarity without embeddings", {"a"},
       [&](PlaylistBrief& b) {
         // Neither a nor s1 has an embedding, and the preference alone is enough to raise the
         // issue, without a minimum being set.
         reference({"s1"})(b);
         b.target_tracks = 1;
       },
       [](PlaylistPolicy& p) { p.targets.seed_similarity = types::SeedSimilarityPreference::kPrefer; },
       {error("seed_similarity_missing", "track or reference seed has no usable similarity embedding", {1})}},
  };
  const CandidateMap tracks = seeded_library();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaylistBrief brief = brief_for(3);
    c.brief(brief);
    PlaylistPolicy policy = lenient();
    c.policy(policy);
    EXPECT_EQ(brief_issues(tracks, c.ids, brief, policy), c.issues);
  }
}

TEST(BriefAudit, RelativeDirections) {
  struct Case {
    RelativeDirection direction;
    double value, baseline, margin;
    std::optional<std::string> code;
  };
  // Margin 0 does not mean the same for every direction: Higher and Lower then demand a strict
  // difference, which 0.6000001 over 0.6 already meets, while Similar accepts 0.9 against 0.6. Any
  // ignores the value.
  const Case cases[] = {
      {RelativeDirection::kHigher, 0.7, 0.6, 0.1, std::nullopt},
      {RelativeDirection::kHigher, 0.69, 0.6, 0.1, "seed_relative_not_higher"},
      {RelativeDirection::kHigher, 0.6, 0.6, 0.0, "seed_relative_not_higher"},
      {RelativeDirection::kHigher, 0.6000001, 0.6, 0.0, std::nullopt},
      {RelativeDirection::kLower, 0.6, 0.6, 0.0, "seed_relative_not_lower"},
      {RelativeDirection::kLower, 0.5, 0.6, 0.1, std::nullopt},
      {RelativeDirection::kLower, 0.51, 0.6, 0.1, "seed_relative_not_lower"},
      {RelativeDirection::kSimilar, 0.9, 0.6, 0.0, std::nullopt},
      {RelativeDirection::kSimilar, 0.7, 0.6, 0.1, std::nullopt},
      {RelativeDirection::kSimilar, 0.71, 0.6, 0.1, "seed_relative_not_similar"},
      {RelativeDirection::kAny, 5.0, 0.6, 0.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {} {}", types::json_name(c.direction), c.value, c.baseline, c.margin));
    std::vector<Finding> findings;
    // The passes at an exact margin matter: in doubles 0.7 - 0.6 comes out just below 0.1, so a
    // bare test of that difference against the margin would reject the first row.
    check_relative(findings, "energy", c.value, c.baseline, c.direction, c.margin);
    ASSERT_EQ(findings.size(), c.code.has_value() ? 1u : 0u);
    if (c.code.has_value()) {
      EXPECT_EQ(findings[0].code, *c.code);
    }
  }
  std::vector<Finding> missing;
  check_relative(missing, "tension", std::nullopt, 0.5, RelativeDirection::kLower, 0.0);
  // kAny asks for no comparison, so the missing baseline adds nothing and the finding from the
  // call above stays alone.
  check_relative(missing, "tension", 0.5, std::nullopt, RelativeDirection::kAny, 0.0);
  EXPECT_EQ(missing, (std::vector<Finding>{{"seed_relative_missing", "tension is missing on the track or every reference seed"}}));
}

TEST(BriefAudit, SeedBaselinesAndSimilarity) {
  CandidateMap tracks = seeded_library();
  tracks.at("s1").arousal_index = 0.2;
  // These point at the map's own records, so an embedding given to s2 later is seen through them;
  // track below is a copy and has to be set separately.
  const TrackCandidate* both[] = {&tracks.at("s1"), &tracks.at("s2")};
  const auto baselines = SeedBaselines::from_tracks(both);
  EXPECT_DOUBLE_EQ(*baselines.energy, 0.6);
  EXPECT_EQ(baselines.arousal, 0.2);  // over the seeds that have it
  EXPECT_FALSE(baselines.tension.has_value());
  // Unlike arousal, aggression needs evidence from all the seeds given: with s1 alone the next
  // line gets 0.5.
  EXPECT_FALSE(baselines.aggression.has_value());  // s2 has no evidence
  EXPECT_EQ(SeedBaselines::from_tracks(std::span(both).first(1)).aggression, 0.5);
  EXPECT_EQ(SeedBaselines::from_tracks({}), SeedBaselines{});

  TrackCandidate track = tracks.at("a");
  EXPECT_FALSE(max_seed_similarity(track, both).has_value());
  track.embedding = Embedding(std::vector<float>(48, 0.0f));
  tracks.at("s2").embedding = Embedding(std::vector<float>(48, 0.0f));
  // Equal vectors have distance 0 and so similarity 1.0. s1 still has no embedding and is passed
  // over, which does not spoil the result.
  EXPECT_EQ(max_seed_similarity(track, both), 1.0);
  EXPECT_FALSE(max_seed_similarity(track, {}).has_value());
  // A length of 47 against 48 makes s2 unusable, and with no other candidate there is no result at
  // all, as opposed to a low score.
  tracks.at("s2").embedding = Embedding(std::vector<float>(47, 0.0f));
  EXPECT_FALSE(max_seed_similarity(track, both).has_value());
}

TEST(BriefAudit, SeedSimilarityMinimum) {
  CandidateMap tracks = seeded_library();
  tracks.at("s1").embedding = Embedding(std::vector<float>(48, 0.0f));
  std::vector<float> near(48, 0.0f);
  near[0] = 0.5f;  // similarity 1 - sqrt(0.25 / 37.1) / 0.38
  tracks.at("a").embedding = Embedding(std::move(near));
  PlaylistPolicy policy = lenient();
  policy.targets.min_seed_similarity = 0.9;
  PlaylistBrief brief = brief_for(1);
  brief.seed_ids = {"s1"};
  brief.seed_role = SeedRole::kReference;
  // Works out to 1 - 0.0821 / 0.38 = 0.784, below the minimum of 0.9. The constants are written to
  // full length because the result is reused below as a minimum that the audit's own figure must
  // reach.
  const double similarity = 1.0 - std::sqrt(0.25 / 37.10000005364418) / 0.3799999952316284;
  EXPECT_EQ(brief_issues(tracks, {"a"}, brief, policy),
            (std::vector<AuditIssue>{error("seed_similarity_too_low",
                                           fmt::format("seed similarity {:.3f} is below 0.900", similarity), {1})}));
  // The bound is inclusive: a similarity equal to its minimum passes.
  policy.targets.min_seed_similarity = similarity;
  EXPECT_TRUE(brief_issues(tracks, {"a"}, brief, policy).empty());
}

}  // namespace
}  // namespace brief_audit_test
}  // namespace cadentia::curation::audit
