#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "tymbra/analyze/track_analysis.hpp"

namespace tymbra::analyze {

// Timed chords from the labels of chords_from_beats for the same `beats` and `frames`:
// consecutive equal labels merge; the first event starts at 0 and the last ends at
// `duration_sec`. Empty without labels or beats.
std::vector<ChordEvent> chord_events_from_labels(std::span<const std::string> labels,
                                                 std::span<const std::size_t> beats, std::size_t frames,
                                                 float sample_rate, float duration_sec);

}  // namespace tymbra::analyze
