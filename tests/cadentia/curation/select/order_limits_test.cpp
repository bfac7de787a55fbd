/*
 * Checks how ordering thresholds that a finished order misses are turned into limits the order
 * does meet. missed_order_limits reads the issue codes and scores of an audit and yields
 * BindingLimit entries of member, value in force and value needed. merge_limits joins the entries
 * of two passes, and with_needed_values writes the needed values into a copy of the policy.
 */
#include "cadentia/curation/select/order_limits.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "candidate_pointers.hpp"

namespace cadentia::curation::select {
namespace {

using project::TrackCandidate;
using types::PlaylistAudit;
using types::PlaylistPolicy;

std::vector<TrackCandidate> by_artists(const std::vector<std::string>& artists) {
  std::vector<TrackCandidate> out(artists.size());
  for (std::size_t n = 0; n < artists.size(); ++n) {
    out[n].content_hash = "h" + std::to_string(n);
    out[n].artist_key = artists[n];
  }
  return out;
}

// The codes decide which thresholds count as missed, while the scores are the same for each case.
// They have more decimals than the expected texts, so the direction of rounding shows.
PlaylistAudit audit_with(const std::vector<std::string>& codes) {
  PlaylistAudit audit;
  for (const std::string& code : codes) audit.issues.push_back({types::AuditSeverity::kError, code, "", {}});
  audit.mean_transition_score = 0.45678;
  audit.worst_transition_score = 0.0119;
  audit.mean_arc_error = 0.20001;
  return audit;
}

TEST(OrderLimits, EachMissedThresholdTakesTheValueTheOrderKeeps) {
  // "a" comes back after two places, "b" after four; tracks without an artist key never count.
  const std::vector<TrackCandidate> tracks = by_artists({"a", "b", "a", "", "", "b"});
  const auto order = testing::candidate_pointers(tracks);
  PlaylistPolicy policy = PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral);
  // Set by hand so that the expected text can name a known limit for the arc error.
  policy.audit.max_mean_arc_error = 0.15;
  struct Case {
    const char* what;
    std::vector<std::string> codes;
    std::vector<BindingLimit> expected;
  };
  // The codes are given out of sequence, yet the limits come back in one fixed sequence. Minimums
  // are cut down (0.45678 to 0.456, 0.0119 to 0.011) and the maximum is raised (0.20001 to 0.201),
  // so the order passes with the new values.
  const Case cases[] = {
      {"nothing missed", {"artist_cap", "target_track_count"}, {}},
      {"every ordering threshold",
       {"arc_deviation", "worst_transition", "artist_gap", "mean_transition"},
       {{"diversity.min_artist_gap", "3", "2"},
        {"audit.min_mean_transition_score", "0.45", "0.456"},
        {"audit.min_worst_transition_score", "0.2", "0.011"},
        {"audit.max_mean_arc_error", "0.15", "0.201"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(missed_order_limits(audit_with(c.codes), order, policy), c.expected);
  }
}

TEST(OrderLimits, NeededValuesSetThePolicyAndMergeOnce) {
  const PlaylistPolicy general = PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral);
  std::vector<BindingLimit> limits = {{"target_tracks", "25", "12"},
                                      {"diversity.max_per_artist", "2", "12"},
                                      {"diversity.min_artist_gap", "3", "2"}};
  // The gap occurs in both lists. The merged entry keeps the first value in force, 3, and takes
  // the later needed value, 1; a member not yet listed is appended.
  merge_limits(limits, std::vector<BindingLimit>{{"diversity.min_artist_gap", "2", "1"},
                                                 {"audit.min_mean_transition_score", "0.45", "0.08"}});
  EXPECT_EQ(limits, (std::vector<BindingLimit>{{"target_tracks", "25", "12"},
                                               {"diversity.max_per_artist", "2", "12"},
                                               {"diversity.min_artist_gap", "3", "1"},
                                               {"audit.min_mean_transition_score", "0.45", "0.08"}}));
  // The target_tracks entry leaves no trace here, as the whole policies are compared and only
  // these three members differ.
  PlaylistPolicy expected = general;
  expected.diversity.max_per_artist = 12;
  expected.diversity.min_artist_gap = 1;
  expected.audit.min_mean_transition_score = 0.08;
  EXPECT_EQ(with_needed_values(general, limits), expected);
}

}  // namespace
}  // namespace cadentia::curation::select
