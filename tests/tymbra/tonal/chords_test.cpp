/*
 * Checks how beat frames and a chroma matrix become chord labels, a summary of those labels and
 * timed chord events. The frames are closed into intervals by the track's edges, an interval gets
 * one label, and the label list then feeds both the descriptors and the events. Labels and beats
 * have to come from the same division of the track, so the tests state frame numbers and expected
 * labels side by side. Chroma input is synthetic, with a few pitch classes set to 1, so that the
 * expected triad is known beforehand.
 */
#include "tymbra/tonal/chords.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tymbra/analyze/chord_events.hpp"
#include "tymbra/types/matrix.hpp"

namespace tymbra::tonal {
namespace {

using Labels = std::vector<std::string>;

// A 12 x frames chroma holding the given pitch classes at 1 over each frame range.
types::Matrix chroma_of(std::size_t frames, const std::vector<std::pair<std::size_t, std::vector<int>>>& spans) {
  types::Matrix chroma(12, frames);
  std::size_t start = 0;
  // A span names just its end frame and starts where the one before ended, so spans must be in
  // ascending order and end within `frames`. {10, ...}, {20, ...} fills frames 0 to 9, then 10 to
  // 19.
  for (const auto& [end, pitch_classes] : spans) {
    for (std::size_t t = start; t < end; ++t) {
      for (const int pc : pitch_classes) chroma.at(static_cast<std::size_t>(pc), t) = 1.0f;
    }
    start = end;
  }
  return chroma;
}

TEST(ChordBoundaries, AddTrackEdgesOnlyWhenMissing) {
  const std::vector<std::size_t> beats = {10, 20, 30};
  EXPECT_EQ(chord_boundaries(beats, 50), (std::vector<std::size_t>{0, 10, 20, 30, 50}));
  const std::vector<std::size_t> edge = {0, 25};
  EXPECT_EQ(chord_boundaries(edge, 25), (std::vector<std::size_t>{0, 25}));
}

TEST(ChordsFromBeats, LabelsTriadsPerBeatInterval) {
  // C major, A minor, F# minor, G major over four beat intervals.
  const auto chroma = chroma_of(40, {{10, {0, 4, 7}}, {20, {9, 0, 4}}, {30, {6, 9, 1}}, {40, {7, 11, 2}}});
  const std::vector<std::size_t> beats = {0, 10, 20, 30};
  EXPECT_EQ(chords_from_beats(chroma, beats), (Labels{"C", "Am", "F#m", "G"}));
}

TEST(ChordsFromBeats, EmptySilentAndOutOfRangeIntervals) {
  const types::Matrix silent(12, 30);
  const std::vector<std::size_t> none;
  EXPECT_TRUE(chords_from_beats(silent, none).empty());
  const std::vector<std::size_t> one = {0};
  EXPECT_TRUE(chords_from_beats(types::Matrix(12, 0), one).empty());
  // A silent interval that has frames is still labelled "C"; "N" is kept for intervals without
  // frames.
  EXPECT_EQ(chords_from_beats(silent, one), (Labels{"C"}));
  // Two equal beat frames and beats beyond the track give empty intervals: "N".
  const std::vector<std::size_t> beats = {5, 5, 40, 50};
  // With 30 frames the intervals are [0,5) "C", [5,5) "N", [5,40) cut at the track's end "C", and
  // [40,50) "N".
  EXPECT_EQ(chords_from_beats(silent, beats), (Labels{"C", "N", "C", "N"}));
}

TEST(ChordDescriptors, PredominantAndChangeRate) {
  EXPECT_EQ(chord_descriptors(Labels{}, 2.0f).predominant, "N");
  EXPECT_EQ(chord_descriptors(Labels{}, 2.0f).change_rate, 0.0f);
  const auto progression = chord_descriptors(Labels{"C", "G", "G", "Am"}, 2.0f);
  EXPECT_EQ(progression.predominant, "G");
  // Two changes, C to G and G to Am, over a duration of 2 give 1.
  EXPECT_EQ(progression.change_rate, 1.0f);
  // Both labels occur twice; the tie goes to the one that sorts first.
  EXPECT_EQ(chord_descriptors(Labels{"G", "C", "G", "C"}, 1.0f).predominant, "C");
  EXPECT_EQ(chord_descriptors(Labels{"Cm", "C"}, 1.0f).predominant, "C");  // a proper prefix sorts first
  EXPECT_EQ(chord_descriptors(Labels{"C", "G"}, 0.0f).change_rate, 0.0f);
  EXPECT_EQ(chord_descriptors(Labels{"C", "G"}, -1.0f).change_rate, 0.0f);
}

TEST(ChordEvents, MergeEqualLabelsAndSpanTheTrack) {
  const std::vector<std::size_t> beats = {43, 86, 129};
  const Labels labels = {"C", "G", "G", "Am"};  // intervals [0,43) [43,86) [86,129) [129,172)
  const auto events = analyze::chord_events_from_labels(labels, beats, 172, 22050.0f, 4.0f);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].label, "C");
  EXPECT_EQ(events[0].start_sec, 0.0f);
  EXPECT_FLOAT_EQ(events[0].end_sec, 43.0f * 512.0f / 22050.0f);
  EXPECT_NEAR(events[0].end_sec, 0.998f, 1e-3f);
  EXPECT_EQ(events[1].label, "G");
  EXPECT_FLOAT_EQ(events[1].end_sec, 129.0f * 512.0f / 22050.0f);
  EXPECT_EQ(events[2].label, "Am");
  // The last event ends at the duration passed in, not at its frame: 172 * 512 / 22050 would be
  // about 3.994.
  EXPECT_EQ(events[2].end_sec, 4.0f);

  const std::vector<std::size_t> first = {0};
  const auto single = analyze::chord_events_from_labels(Labels{"N"}, first, 100, 22050.0f, 2.3f);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].start_sec, 0.0f);
  EXPECT_EQ(single[0].end_sec, 2.3f);
  EXPECT_TRUE(analyze::chord_events_from_labels(Labels{}, first, 100, 22050.0f, 2.3f).empty());
  const std::vector<std::size_t> none;
  EXPECT_TRUE(analyze::chord_events_from_labels(Labels{"C"}, none, 100, 22050.0f, 2.3f).empty());
}

}  // namespace
}  // namespace tymbra::tonal
