/*
 * Checks curve figures, library-wide ranks and composites, popularity columns and tempo bands
 * against values worked out by hand. Curve figures come from one record alone, while ranks and
 * axes compare a record with the rest of the list. Absent input is expected as an empty optional
 * in its own slot, so results stay aligned with the input by index.
 */
#include "cadentia/graph/features.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "cadentia/graph/graph_fixture.hpp"
#include "cadentia/graph/node_tables.hpp"

namespace cadentia::graph {
namespace {

using testing::refs;
using testing::track;

TEST(CurveFeatures, CurvesChordsAndSegmentsTable) {
  struct Case {
    const char* what;
    std::vector<float> energy;
    float duration;
    std::optional<double> builds_per_min;
  };
  // A build needs at least 8 strictly rising values, counting values and not steps, and the total
  // is divided by minutes: one build in 120 s gives 0.5. The repeated 4 in the fourth case leaves
  // runs of 4 and 5.
  const std::vector<Case> cases{
      {"a rise over 8 values then a fall is one build", {1, 2, 3, 4, 5, 6, 7, 8, 1}, 60.0f, 1.0},
      {"a rise over 7 values is none", {1, 2, 3, 4, 5, 6, 7, 1}, 60.0f, 0.0},
      {"a final run of 8 counts", {5, 1, 2, 3, 4, 5, 6, 7, 8}, 120.0f, 0.5},
      {"equal steps break a run", {1, 2, 3, 4, 4, 5, 6, 7, 8}, 60.0f, 0.0},
      {"no duration, no rate", {1, 2}, 0.0f, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = track(1);
    r.analysis.energy_curve = c.energy;
    r.analysis.duration_sec = c.duration;
    EXPECT_EQ(curve_features(r).energy_builds_per_min, c.builds_per_min) << c.what;
  }

  auto r = track(1);
  r.analysis.duration_sec = 120.0f;
  r.analysis.loudness_curve = std::vector<float>{1, 3};
  r.analysis.energy_curve = std::vector<float>{1, 2, 3, 4, 5};
  r.analysis.tempo_curve = std::vector<float>{100, 100};
  r.analysis.chord_events = std::vector<record::ChordEventDto>{{"C", 0, 1}, {"G", 1, 2}, {"C", 2, 3}, {"Am", 3, 4}};
  r.analysis.segments = std::vector<record::SegmentEventDto>(6);
  const CurveFeatures f = curve_features(r);
  EXPECT_DOUBLE_EQ(*f.macro_dynamics, 1.0);
  // The 5th and 95th percentiles of 1 to 5, interpolated at positions 0.2 and 3.8, are 1.2 and
  // 4.8; the mean is 3.
  EXPECT_DOUBLE_EQ(*f.energy_arc_range, (4.8 - 1.2) / 3.0);
  EXPECT_DOUBLE_EQ(*f.flow_smoothness, 1.0 - 1.0 / 3.0);
  EXPECT_EQ(f.chord_vocab, 3u);
  // C has a share of 1/2, G and Am 1/4 each: 0.5 * 1 + 2 * 0.25 * 2 = 1.5 bits.
  EXPECT_DOUBLE_EQ(*f.chord_entropy, 1.5);
  // All 4 events count over 2 minutes, not the 3 changes between them.
  EXPECT_DOUBLE_EQ(*f.chord_churn, 2.0);
  EXPECT_DOUBLE_EQ(*f.tempo_steadiness, 1.0);
  EXPECT_DOUBLE_EQ(*f.seg_density, 3.0);

  r.analysis.energy_curve = std::vector<float>{-1, 1};
  // An empty event list leaves the vocabulary absent but still gives a churn of 0.
  r.analysis.chord_events = std::vector<record::ChordEventDto>{};
  const CurveFeatures flat = curve_features(r);
  EXPECT_FALSE(flat.energy_arc_range.has_value()) << "a mean at zero gives no ratio";
  EXPECT_FALSE(flat.flow_smoothness.has_value());
  EXPECT_EQ(flat.energy_builds_per_min, 0.0);
  EXPECT_FALSE(flat.chord_vocab.has_value());
  EXPECT_EQ(flat.chord_churn, 0.0);
}

TEST(CompositeAxes, TiersAtTheThirdsAndASingleRecordAtTheMiddle) {
  std::vector<record::AnalysisRecord> records;
  for (unsigned n = 1; n <= 4; ++n) records.push_back(track(n));
  const auto list = refs(records);
  const std::vector<CurveFeatures> curves(4);
  const auto axes = composite_axes(list, curves);
  // Ranks climb in steps of 1 / (n - 1). Exactly 1/3 is mid and exactly 2/3 is high, so a tier
  // includes its lower bound.
  const std::vector<double> ranks{0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0};
  const std::vector<std::string> tiers{"low", "mid", "high", "high"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(*axes[i].recording_quality, ranks[i]);
    EXPECT_EQ(axes[i].quality_tier, tiers[i]) << i;
    EXPECT_TRUE(axes[i].arousal_index.has_value());
    EXPECT_FALSE(axes[i].valence_index.has_value()) << "no key, dissonance or chords";
  }

  records.resize(1);
  records[0].analysis.key = "C MAJOR";
  records[0].analysis.dissonance = 0.3f;
  // With one record the step 1 / (n - 1) would divide by zero; the rank is 0.5 instead.
  const auto one = composite_axes(refs(records), std::vector<CurveFeatures>(1));
  EXPECT_EQ(one[0].arousal_index, 0.5);
  EXPECT_EQ(one[0].valence_index, 0.5);
  EXPECT_EQ(one[0].tension_index, 0.5);
  EXPECT_EQ(one[0].recording_quality, 0.5);
  EXPECT_EQ(one[0].quality_tier, "mid");
}

TEST(CompositeAxes, NonMusicTracksGetOnlyTheRecordingQuality) {
  std::vector<record::AnalysisRecord> records{track(1), track(2), track(3)};
  records[0].analysis.spectral_flatness_mean = 0.1f;
  records[1].analysis.spectral_flatness_mean = 0.2f;
  records[2].analysis.spectral_flatness_mean = std::nanf("");
  const auto axes = composite_axes(refs(records), std::vector<CurveFeatures>(3));
  // Widened to double, 0.1f is slightly above 0.1, so comparing it with a double limit of 0.1
  // would turn this track away.
  EXPECT_TRUE(axes[0].is_music) << "exactly 0.1 is music";
  // The middle rank shows that the two non-music tracks take no part in the ranking.
  EXPECT_EQ(axes[0].arousal_index, 0.5);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_FALSE(axes[i].is_music);
    EXPECT_FALSE(axes[i].arousal_index.has_value());
    EXPECT_TRUE(axes[i].recording_quality.has_value());
  }
}

TEST(ZComposite, DividesByThePresentComponents) {
  const auto z = z_composite({{{1.0, 3.0, std::nullopt}, 1.0}, {{5.0, 5.0, 5.0}, -1.0}, {{std::nullopt, 2.0, std::nullopt}, 1.0}});
  // The first component has mean 2 and deviation 1, so its z values are -1 and 1; the other two
  // have no spread and give 0. Record 0 has two components present, (-1 + 0) / 2, and record 1 has
  // three, (1 + 0 + 0) / 3.
  EXPECT_DOUBLE_EQ(*z[0], -0.5);
  EXPECT_DOUBLE_EQ(*z[1], 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(*z[2], 0.0) << "an all-equal component still counts";
}

TEST(PercentileRank, TotalOrderTiesByIdAndAbsentValues) {
  const std::vector<std::string_view> ids{"b", "a", "c", "d"};
  struct Case {
    OptionalNumbers values;
    OptionalNumbers ranks;
  };
  // Ids settle ties: for {7, 7} they are b and a, so the second value gets the lower rank. Absent
  // values keep their slot but are not counted, so three present values step by 0.5.
  const std::vector<Case> cases{
      {{3.0, std::nullopt, 1.0, 2.0}, {1.0, std::nullopt, 0.0, 0.5}},
      {{7.0, 7.0}, {1.0, 0.0}},
      {{0.0, -0.0}, {1.0, 0.0}},
      {{std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}},
      {{}, {}},
      {{std::nullopt, 4.0}, {std::nullopt, 0.5}},
  };
  for (const auto& c : cases) EXPECT_EQ(percentile_rank(c.values, ids), c.ranks);
}

TEST(PopularityColumns, ListenerPercentilesAndUsableEntries) {
  std::vector<record::AnalysisRecord> records;
  for (unsigned n = 1; n <= 6; ++n) records.push_back(track(n));
  enrich::EnrichmentData data;
  const std::vector<std::int64_t> listeners{20, 10, 30, 20};
  for (unsigned n = 1; n <= 4; ++n) data.tracks[testing::content_hash(n)].listeners = listeners[n - 1];
  data.tracks[testing::content_hash(5)].playcount = 3;
  data.tracks[testing::content_hash(6)].listeners = 99;
  data.tracks[testing::content_hash(6)].failed = true;
  const auto columns = track_popularity_columns(refs(records), &data);
  // Equal listener counts share a percentile here, unlike in percentile_rank: the two 20s hold
  // positions 1 and 2 out of 0 to 3, and 1.5 / 3 = 0.5. The failed entry's 99 takes no part, or 30
  // would not reach 1.0.
  EXPECT_EQ(columns.popularity, (OptionalNumbers{0.5, 0.0, 1.0, 0.5, std::nullopt, std::nullopt}));
  EXPECT_EQ(columns.has_match, (std::vector<bool>{true, true, true, true, true, false}));
  EXPECT_EQ(columns.playcount[4], 3);
  EXPECT_FALSE(columns.listeners[5].has_value()) << "a failed entry holds nothing";

  const auto without = track_popularity_columns(refs(records), nullptr);
  EXPECT_EQ(without.has_match, std::vector<bool>(6, false));
  EXPECT_EQ(without.popularity, OptionalNumbers(6));
}

TEST(TempoBands, BoundsAreLowerInclusive) {
  // NaN lands in the top band, as it does when every "bpm < bound" test is false.
  const std::vector<std::pair<float, std::string_view>> cases{
      {69.99f, "glacial"}, {70.0f, "downtempo"}, {159.99f, "fast"}, {160.0f, "frantic"},
      {400.0f, "frantic"}, {-5.0f, "glacial"}, {std::nanf(""), "frantic"},
  };
  for (const auto& [bpm, band] : cases) EXPECT_EQ(tempo_band(bpm), band) << bpm;
}

}  // namespace
}  // namespace cadentia::graph
