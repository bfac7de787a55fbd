/*
 * Compares the findings of the eligibility rules, code and message, with exact expectations for
 * one candidate at a time. A table row edits plain_track() and a policy, and check() runs both
 * eligibility_issues and eligibility_codes on the result, so the two must agree in content and
 * order. Separate tests cover aggression evidence, whose state decides whether the aggression
 * bounds are tried at all, and the category matcher called on its own.
 */
#include "cadentia/curation/audit/eligibility.hpp"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace cadentia::curation::audit {
namespace {

using project::TrackCandidate;
using types::AggressionStatus;
using types::PlaylistPolicy;
using Findings = std::vector<Finding>;

// The expected messages further down spell this id out, so both have to change together.
constexpr const char* kModel = "aggression-rank-v3-sr22050";

// A track that every bound below lets through.
TrackCandidate plain_track() {
  TrackCandidate c;
  c.content_hash = "aa";
  c.artist_name = "Artist A";
  c.duration_sec = 200.0;
  c.vocalness = 0.5;
  c.energy = 0.5;
  c.arousal_index = 0.5;
  c.tension_index = 0.5;
  c.year = 1995;
  c.genres = {"rock"};
  c.styles = {"shoegaze"};
  c.decades = {"1990s"};
  // Rows that test the aggression bounds replace the score alone; the status stays available,
  // without which aggression_unknown would take the place of the bound findings.
  c.aggression = {AggressionStatus::kAvailable, kModel, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  return c;
}

struct Case {
  const char* name;
  // May be null, as may policy: check() tests both first, because calling an empty std::function
  // throws.
  std::function<void(TrackCandidate&)> track;
  std::function<void(types::EligibilityPolicy&)> policy;
  Findings expected;
};

void check(const std::vector<Case>& cases, const PlaylistPolicy& base) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackCandidate track = plain_track();
    if (c.track) c.track(track);
    PlaylistPolicy policy = base;
    if (c.policy) c.policy(policy.eligibility);
    EXPECT_EQ(eligibility_issues(track, policy), c.expected);
    std::vector<std::string_view> codes;
    for (const Finding& f : c.expected) codes.push_back(f.code);
    // The codes are taken from the expected findings, so a rule added to one function and not to
    // the other shows up here.
    EXPECT_EQ(eligibility_codes(track, policy), codes) << "the codes alone, in the same order";
  }
}

// Bounds are inclusive. A missing duration, vocalness, energy, arousal or tension passes its
// bound, but a set year limit turns a missing year into year_missing. NaN breaks neither side,
// since comparisons with it are false. Include and exclude lists are tried independently, after
// trimming and folding case, so a rock track can miss the first and hit the second.
TEST(Eligibility, Table) {
  using E = types::EligibilityPolicy;
  using T = TrackCandidate;
  // A blank entry stands for the empty name: a track without an artist hits a blank exclude entry,
  // while a track without styles has nothing to match and escapes one.
  const std::vector<Case> cases = {
      {"nothing set", nullptr, nullptr, {}},
      {"bounds equal to the values pass",
       [](T& t) { t.energy = 0.8; t.year = 1990; t.duration_sec = 60.0; },
       [](E& e) { e.max_energy = 0.8; e.min_year = 1990; e.max_year = 1990; e.min_duration_sec = 60.0; },
       {}},
      {"short track", [](T& t) { t.duration_sec = 45.0; }, [](E& e) { e.min_duration_sec = 60.0; },
       {{"duration_too_short", "duration 45.000 is below 60.000"}}},
      {"non-music short track, in rule order",
       [](T& t) { t.is_music = false; t.duration_sec = 45.0; },
       [](E& e) { e.require_music = true; e.min_duration_sec = 60.0; },
       {{"non_music", "track is not classified as music"}, {"duration_too_short", "duration 45.000 is below 60.000"}}},
      {"every bound broken",
       [](T& t) {
         // low_quality is expected although the policy says nothing of it: the tier "low" is
         // refused until allow_low_quality is set, and its spelling is matched exactly, as the row
         // with "Low" shows.
         t.is_canonical = false; t.quality_tier = "low"; t.duration_sec = 700.0; t.vocalness = 0.9;
         t.aggression.score = 0.95; t.energy = 0.1; t.arousal_index = 0.9; t.tension_index = 0.05; t.year = 2030;
       },
       [](E& e) {
         // A measured value is tested here on one side of its range and, for aggression to year,
         // in the next row on the other. The findings follow the rules' order, so aggression comes
         // before energy and the year comes last.
         e.require_canonical = true; e.max_duration_sec = 600.0; e.max_vocalness = 0.25; e.max_aggression = 0.9;
         e.min_energy = 0.2; e.max_arousal = 0.8; e.min_tension = 0.1; e.max_year = 2020;
       },
       {{"non_canonical", "track is not the canonical recording"},
        {"low_quality", "track is in the low quality tier"},
        {"duration_too_long", "duration 700.000 exceeds 600.000"},
        {"too_vocal", "vocalness 0.900 exceeds 0.250"},
        {"aggression_too_high", "aggression 0.950 exceeds 0.900"},
        {"energy_too_low", "energy 0.100 is below 0.200"},
        {"arousal_too_high", "arousal 0.900 exceeds 0.800"},
        {"tension_too_low", "tension 0.050 is below 0.100"},
        {"year_too_late", "year 2030 is after the maximum"}}},
      {"the other sides",
       [](T& t) { t.aggression.score = 0.05; t.energy = 0.95; t.arousal_index = 0.1; t.tension_index = 0.9; t.year = -5; },
       [](E& e) { e.min_aggression = 0.1; e.max_energy = 0.9; e.min_arousal = 0.2; e.max_tension = 0.8; e.min_year = 0; },
       {{"aggression_too_low", "aggression 0.050 is below 0.100"},
        {"energy_too_high", "energy 0.950 exceeds 0.900"},
        {"arousal_too_low", "arousal 0.100 is below 0.200"},
        {"tension_too_high", "tension 0.900 exceeds 0.800"},
        {"year_too_early", "year -5 is before the minimum"}}},
      {"low quality allowed", [](T& t) { t.quality_tier = "low"; }, [](E& e) { e.allow_low_quality = true; }, {}},
      {"Low is not the low tier", [](T& t) { t.quality_tier = "Low"; }, nullptr, {}},
      {"missing values pass their bounds",
       [](T& t) { t.duration_sec.reset(); t.vocalness.reset(); t.energy.reset(); t.arousal_index.reset(); t.tension_index.reset(); },
       [](E& e) { e.min_duration_sec = 60.0; e.max_vocalness = 0.1; e.min_energy = 0.9; e.min_arousal = 0.9; e.max_tension = 0.1; },
       {}},
      {"NaN never fires", [](T& t) { t.energy = std::numeric_limits<double>::quiet_NaN(); },
       [](E& e) { e.min_energy = 0.9; e.max_energy = 0.1; }, {}},
      {"year missing", [](T& t) { t.year.reset(); }, [](E& e) { e.max_year = 2000; },
       {{"year_missing", "track has no usable original/file year"}}},
      {"artist matched through its group key", [](T& t) { t.artist_name = "artist a"; },
       [](E& e) { e.include_artists = {" Artist A "}; }, {}},
      {"no artist name misses an include list", [](T& t) { t.artist_name.reset(); },
       [](E& e) { e.include_artists = {"Artist A"}; },
       {{"artist_not_included", "track does not match an included artist"}}},
      {"a blank exclude entry excludes a track without an artist", [](T& t) { t.artist_name.reset(); },
       [](E& e) { e.exclude_artists = {"  "}; }, {{"artist_excluded", "track matches an excluded artist"}}},
      {"a blank exclude entry keeps a named artist", nullptr, [](E& e) { e.exclude_artists = {"  "}; }, {}},
      {"missed include and hit exclude in one category", nullptr,
       [](E& e) { e.include_genres = {"jazz"}; e.exclude_genres = {"ROCK"}; },
       {{"genre_not_included", "track does not match an included genre"},
        {"genre_excluded", "track matches an excluded genre"}}},
      {"no styles miss an include list and never hit an exclude list", [](T& t) { t.styles = {}; },
       [](E& e) { e.include_styles = {"shoegaze"}; e.exclude_styles = {"shoegaze", ""}; },
       {{"style_not_included", "track does not match an included style"}}},
      {"decades", nullptr, [](E& e) { e.include_decades = {"1980s", " 1990S "}; e.exclude_decades = {"1990s"}; },
       {{"decade_excluded", "track matches an excluded decade"}}},
  };
  check(cases, PlaylistPolicy{});
}

TEST(Eligibility, AggressionEvidenceMustBeUsable) {
  struct Status {
    AggressionStatus status;
    std::optional<std::string> model_id;
    std::string message;
  };
  // The incompatible-model message shows the id as a quoted literal with inner quotes escaped, and
  // an absent id as None.
  const Status statuses[] = {
      {AggressionStatus::kAbstained, kModel,
       "aggression-rank-v3-sr22050 abstained because the track lacks sufficient supported musical evidence"},
      {AggressionStatus::kMissing, std::nullopt, "track has no fused aggression analysis; rebuild from a current scan"},
      {AggressionStatus::kIncompatibleModel, "a\"b",
       "track aggression model Some(\"a\\\"b\") is not comparable with aggression-rank-v3-sr22050"},
      {AggressionStatus::kIncompatibleModel, std::nullopt,
       "track aggression model None is not comparable with aggression-rank-v3-sr22050"},
      {AggressionStatus::kInvalidDiagnostics, kModel,
       "aggression-rank-v3-sr22050 diagnostics are incomplete or outside [0,1]"},
  };
  PlaylistPolicy target_only;
  target_only.targets.aggression = 0.5;
  PlaylistPolicy bounded;
  // The bounds contradict each other so that the score of 0.5 left in the track would break both;
  // getting the one unknown finding proves that neither bound was tried.
  bounded.eligibility.min_aggression = 0.9;
  bounded.eligibility.max_aggression = 0.1;
  for (const Status& s : statuses) {
    SCOPED_TRACE(s.message);
    TrackCandidate track = plain_track();
    // The score stays at 0.5, so the refusal has to come from the status.
    track.aggression.status = s.status;
    track.aggression.model_id = s.model_id;
    EXPECT_EQ(aggression_unknown_message(track), s.message);
    const Findings unknown{{"aggression_unknown", s.message}};
    EXPECT_EQ(eligibility_issues(track, target_only), unknown);
    EXPECT_EQ(eligibility_issues(track, bounded), unknown) << "the bound rules are skipped";
    EXPECT_TRUE(eligibility_issues(track, PlaylistPolicy{}).empty()) << "nothing asks for aggression";
  }
  TrackCandidate available = plain_track();
  EXPECT_EQ(aggression_unknown_message(available), "aggression evidence is available");
  EXPECT_TRUE(eligibility_issues(available, target_only).empty());
  // The message depends on the status, so it reads as available even while the finding refuses the
  // track.
  available.aggression.score.reset();
  EXPECT_EQ(eligibility_issues(available, target_only),
            (Findings{{"aggression_unknown", "aggression evidence is available"}}))
      << "available without a score is still unusable";
}

TEST(Eligibility, CheckCategoriesNormalisesEverySide) {
  // Folding has to go beyond ASCII for Ä to meet ä, and the outer spaces must be trimmed from the
  // track's values, not just from the policy's entries.
  const std::vector<std::string_view> values{" Ärger ", "two"};
  Findings out;
  check_categories(out, "x_not_included", "x_excluded", "thing", values, std::vector<std::string>{"ärger"},
                   std::vector<std::string>{});
  EXPECT_TRUE(out.empty());
  // out is still empty at this point, so it ends up with this call's findings alone. The exclude
  // entry ends in a no-break space, which trimming must remove too before TWO can match two.
  check_categories(out, "x_not_included", "x_excluded", "thing", values, std::vector<std::string>{"three"},
                   std::vector<std::string>{"TWO\u00a0"});
  EXPECT_EQ(out, (Findings{{"x_not_included", "track does not match an included thing"},
                           {"x_excluded", "track matches an excluded thing"}}));
}

}  // namespace
}  // namespace cadentia::curation::audit
