/*
 * Builds analysis records in memory and checks which of them record_is_fresh_for_features accepts
 * for a requested feature list. A baseline record is made fresh for its request, one value is then
 * edited, and the verdict is compared with the expected one, so a failing case points at a single
 * condition. A request for aggression or the embedding needs more in the record than the baseline
 * holds, and the tests add it before they check. No file or audio is read.
 */
#include "cadentia/scan/freshness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cadentia/record/analysis_record.hpp"

namespace {

using cadentia::record::AnalysisRecord;
using cadentia::scan::normalized_features;
using cadentia::scan::record_is_fresh_for_features;
using Names = std::vector<std::string>;

// The list goes through normalized_features because the check expects the stored names sorted and
// without duplicates: {"key", "bpm"} is stored as {"bpm", "key"}. The provenance values are
// positional, so they must keep the order of its fields. No embedding version or aggression value
// is set.
AnalysisRecord record_for(const Names& requested) {
  AnalysisRecord r;
  r.analysis.provenance = {7, 22050, 512, "playlist", normalized_features(requested), {}, "tymbra-vocalness-v2", {}};
  return r;
}

// Leaves aggression_score unset, which the check allows. The model id and the five values belong
// together: a record that lacks one of the values, or names another model, is stale when
// aggression is asked for.
void set_aggression(AnalysisRecord& r, float value) {
  auto& a = r.analysis;
  r.analysis.provenance.aggression_model_id = std::string("aggression-rank-v3-sr22050");
  a.aggression_confidence = a.aggression_forcefulness = a.aggression_harshness = value;
  a.aggression_tension = a.aggression_rhythm = value;
}

TEST(Freshness, DefaultAndNormalizedFeatures) {
  const Names defaults = cadentia::scan::default_features();
  ASSERT_EQ(defaults.size(), 26u);
  EXPECT_EQ(defaults.front(), "bandwidth");
  EXPECT_EQ(defaults.back(), "key_candidates");
  // Sorted and without the second "mood". The next line shows that case counts: "Mood" and "mood"
  // both stay, the capital first in byte order.
  EXPECT_EQ(normalized_features(Names{"mood", "chords", "mood"}), (Names{"chords", "mood"}));
  EXPECT_EQ(normalized_features(Names{"Mood", "mood"}), (Names{"Mood", "mood"}));
  EXPECT_TRUE(normalized_features(Names{}).empty());
}

TEST(Freshness, RecordConditions) {
  const Names asked = {"key", "bpm"};
  struct Case {
    const char* name;
    std::function<void(AnalysisRecord&)> edit;
    Names request;
    bool fresh;
  };
  // The request is normalized before it is compared, but the stored list is taken as it is: asking
  // for {"bpm", "key", "bpm"} matches, while a stored {"key", "bpm"} does not. A null list is
  // stale even for an empty request, which an empty list satisfies.
  const Case cases[] = {
      {"matching", [](AnalysisRecord&) {}, asked, true},
      {"request in another order", [](AnalysisRecord&) {}, {"bpm", "key", "bpm"}, true},
      {"list stored unsorted",
       [](AnalysisRecord& r) { r.analysis.provenance.requested_features = Names{"key", "bpm"}; }, asked, false},
      {"list null", [](AnalysisRecord& r) { r.analysis.provenance.requested_features.reset(); }, {}, false},
      {"empty list, empty request", [](AnalysisRecord& r) { r.analysis.provenance.requested_features = Names{}; },
       {}, true},
      {"empty list, some request", [](AnalysisRecord& r) { r.analysis.provenance.requested_features = Names{}; },
       asked, false},
      {"schema 5", [](AnalysisRecord& r) { r.analysis.provenance.schema_version = 5; }, asked, false},
      {"schema 6", [](AnalysisRecord& r) { r.analysis.provenance.schema_version = 6; }, asked, false},
      {"mode full", [](AnalysisRecord& r) { r.analysis.provenance.mode = std::string("full"); }, asked, false},
      {"mode Playlist", [](AnalysisRecord& r) { r.analysis.provenance.mode = std::string("Playlist"); }, asked, false},
      {"genre value", [](AnalysisRecord& r) { r.analysis.genre = std::string("rock"); }, asked, false},
      {"genre confidence", [](AnalysisRecord& r) { r.analysis.genre_confidence = 0.5f; }, asked, false},
      {"genre model", [](AnalysisRecord& r) { r.analysis.provenance.genre_model_id = std::string("g"); }, asked, false},
      {"old vocalness model",
       [](AnalysisRecord& r) { r.analysis.provenance.vocalness_model_id = std::string("tymbra-vocalness-v1"); }, asked, false},
      {"no vocalness model", [](AnalysisRecord& r) { r.analysis.provenance.vocalness_model_id.reset(); }, asked,
       false},
      {"embedding version ignored unless asked", [](AnalysisRecord& r) { r.analysis.embedding_version = 1; }, asked,
       true},
      {"leftover aggression value", [](AnalysisRecord& r) { r.analysis.aggression_tension = 0.5f; }, asked, false},
      {"leftover aggression model",
       [](AnalysisRecord& r) { r.analysis.provenance.aggression_model_id = std::string("aggression-rank-v3-sr22050"); }, asked,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each case, so that edits do not add up.
    AnalysisRecord r = record_for(asked);
    c.edit(r);
    EXPECT_EQ(record_is_fresh_for_features(r, c.request), c.fresh);
  }
}

TEST(Freshness, EmbeddingVersionWhenAsked) {
  const Names asked = {"embedding"};
  AnalysisRecord r = record_for(asked);
  // With the embedding asked for, a missing version is as stale as version 1.
  EXPECT_FALSE(record_is_fresh_for_features(r, asked));
  r.analysis.embedding_version = 1;
  EXPECT_FALSE(record_is_fresh_for_features(r, asked));
  r.analysis.embedding_version = 2;
  EXPECT_TRUE(record_is_fresh_for_features(r, asked));
}

TEST(Freshness, DefaultListStoredInTableOrderIsStale) {
  const Names defaults = cadentia::scan::default_features();
  AnalysisRecord r = record_for(defaults);
  r.analysis.embedding_version = 2;
  set_aggression(r, 0.5f);
  EXPECT_TRUE(record_is_fresh_for_features(r, defaults));
  // The same names in the order of default_features(), which is not the sorted one, so the record
  // turns stale though nothing else changed.
  r.analysis.provenance.requested_features = defaults;
  EXPECT_FALSE(record_is_fresh_for_features(r, defaults));
}

TEST(Freshness, AggressionValuesWhenAsked) {
  const Names asked = {"aggression"};
  struct Case {
    const char* name;
    std::function<void(AnalysisRecord&)> edit;
    bool fresh;
  };
  // Values from 0 to 1 pass, both ends included; 1.0000001f becomes the next float above 1. NaN
  // needs its own case because it compares false with both bounds, so a test for "below 0 or above
  // 1" would let it through.
  const Case cases[] = {
      {"all in range, no score", [](AnalysisRecord&) {}, true},
      {"rhythm exactly 1", [](AnalysisRecord& r) { r.analysis.aggression_rhythm = 1.0f; }, true},
      {"rhythm 0", [](AnalysisRecord& r) { r.analysis.aggression_rhythm = 0.0f; }, true},
      {"rhythm above 1", [](AnalysisRecord& r) { r.analysis.aggression_rhythm = 1.0000001f; }, false},
      {"rhythm NaN",
       [](AnalysisRecord& r) { r.analysis.aggression_rhythm = std::numeric_limits<float>::quiet_NaN(); }, false},
      {"rhythm missing", [](AnalysisRecord& r) { r.analysis.aggression_rhythm.reset(); }, false},
      {"score in range", [](AnalysisRecord& r) { r.analysis.aggression_score = 0.25f; }, true},
      {"score negative", [](AnalysisRecord& r) { r.analysis.aggression_score = -0.25f; }, false},
      {"other model", [](AnalysisRecord& r) { r.analysis.provenance.aggression_model_id = std::string("aggression-rank-v2"); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisRecord r = record_for(asked);
    // Must come before the edit, or it would overwrite the rhythm or model id that the case has
    // just set.
    set_aggression(r, 0.5f);
    c.edit(r);
    EXPECT_EQ(record_is_fresh_for_features(r, asked), c.fresh);
  }
}

}  // namespace
