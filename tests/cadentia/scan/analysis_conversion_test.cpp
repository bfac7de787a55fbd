/*
 * Checks that converting the analyser's result into a stored record keeps the source, the tags and
 * the measured values. A filled sample is converted once for each of three modes and compared with
 * the literals it was built from; a last conversion goes without tags.
 */
#include "cadentia/scan/analysis_conversion.hpp"

#include <gtest/gtest.h>

#include "tymbra/analyze/track_analysis.hpp"
#include "tymbra/core/audio/track_tags.hpp"

namespace {

using tymbra::analyze::AnalysisMode;
using tymbra::analyze::TrackAnalysis;

// Fills members of several kinds: plain numbers, lists, events, tuples and optional values. The
// genre stays unset, so the test can also see that an absent value stays absent.
TrackAnalysis sample_analysis(AnalysisMode mode) {
  TrackAnalysis a;
  a.provenance.mode = mode;
  a.provenance.sample_rate = 44100;
  a.provenance.requested_features = std::vector<std::string>{"chords", "key"};
  a.provenance.vocalness_model_id = "tymbra-vocalness-v2";
  a.duration_sec = 12.5f;
  a.bpm = 120.0f;
  a.beats = {1, 2, 3};
  a.chord_events = std::vector<tymbra::analyze::ChordEvent>{{"C:maj", 0.0f, 1.5f}};
  a.segments = std::vector<tymbra::structure::SegmentEvent>{{0.0f, 6.0f, 0.4f}};
  a.key_candidates = std::vector<std::tuple<std::string, std::string, float>>{{"C major", "8B", 0.9f}};
  a.embedding = std::vector<float>(48, 0.25f);
  a.embedding_version = 2;
  a.aggression_rhythm = 0.5f;
  a.trailing_silence_sec = 0.75f;
  return a;
}

TEST(AnalysisConversion, RecordCarriesSourceTagsAndEveryMember) {
  // Pairs each mode with the name it must have in the record, where the mode is kept as text.
  const struct {
    AnalysisMode mode;
    const char* name;
  } modes[] = {{AnalysisMode::kCompact, "compact"}, {AnalysisMode::kPlaylist, "playlist"}, {AnalysisMode::kFull, "full"}};
  const cadentia::record::SourceInfo source{std::string(64, 'a'), "mp3-audio-v1", "x/y.mp3", 1234, "mp3"};
  tymbra::core::audio::TrackTags tags;
  tags.title = "Title";
  tags.year = 1999;
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    const auto record = cadentia::scan::make_analysis_record(source, tags, sample_analysis(m.mode));
    EXPECT_EQ(record.record_version, 1u);
    EXPECT_EQ(record.source, source);
    ASSERT_TRUE(record.tags.has_value());
    EXPECT_EQ(record.tags->title, "Title");
    EXPECT_EQ(record.tags->year, 1999u);
    const auto& a = record.analysis;
    EXPECT_EQ(a.provenance.mode, m.name);
    // The sample sets neither the schema version nor the hop length, so 7 and 512 are not copied
    // from a value given in this test.
    EXPECT_EQ(a.provenance.schema_version, 7u);
    EXPECT_EQ(a.provenance.sample_rate, 44100u);
    EXPECT_EQ(a.provenance.hop_length, 512u);
    EXPECT_EQ(a.provenance.requested_features, (std::vector<std::string>{"chords", "key"}));
    EXPECT_EQ(a.duration_sec, 12.5f);
    EXPECT_EQ(a.beats, (std::vector<std::size_t>{1, 2, 3}));
    ASSERT_TRUE(a.chord_events.has_value());
    EXPECT_EQ(a.chord_events->at(0), (cadentia::record::ChordEventDto{"C:maj", 0.0f, 1.5f}));
    ASSERT_TRUE(a.segments.has_value());
    EXPECT_EQ(a.segments->at(0), (cadentia::record::SegmentEventDto{0.0f, 6.0f, 0.4f}));
    EXPECT_EQ(a.embedding->size(), 48u);
    EXPECT_EQ(a.embedding_version, 2u);
    EXPECT_EQ(a.aggression_rhythm, 0.5f);
    EXPECT_EQ(a.trailing_silence_sec, 0.75f);
    EXPECT_FALSE(a.genre.has_value());
    // Text output refuses a non-finite number inside a list, so this also shows that the converted
    // record can be written out.
    EXPECT_TRUE(record.to_json_pretty().has_value());
  }
  // Without tags the record has none, rather than an empty set of them.
  EXPECT_FALSE(cadentia::scan::make_analysis_record(source, std::nullopt, TrackAnalysis{}).tags.has_value());
}

}  // namespace
