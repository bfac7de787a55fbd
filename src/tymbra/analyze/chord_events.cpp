/*
 * Turns one chord label per beat segment into timed events, converting segment boundaries from
 * frames to seconds and merging repeats as it goes.
 */
#include "tymbra/analyze/chord_events.hpp"

#include <algorithm>

#include "tymbra/tonal/chords.hpp"

namespace tymbra::analyze {

std::vector<ChordEvent> chord_events_from_labels(std::span<const std::string> labels,
                                                 std::span<const std::size_t> beats, std::size_t frames,
                                                 float sample_rate, float duration_sec) {
  std::vector<ChordEvent> events;
  if (labels.empty() || beats.empty()) return events;
  const auto bounds = tonal::chord_boundaries(beats, frames);
  const auto time_of = [&](std::size_t i) {
    // Fewer boundaries than labels means the labels came from other beats; end at the last one.
    const std::size_t frame = bounds[std::min(i, bounds.size() - 1)];
    // A frame is 512 samples, so frame 43 at 22050 Hz lies at about 0.998 s.
    return static_cast<float>(frame) * 512.0f / sample_rate;
  };
  events.push_back({labels[0], 0.0f, time_of(1)});
  for (std::size_t i = 1; i < labels.size(); ++i) {
    if (labels[i] == events.back().label) {
      events.back().end_sec = time_of(i + 1);
    } else {
      // Starting at time_of(i), where the previous event ended, leaves no gap or overlap between
      // events.
      events.push_back({labels[i], time_of(i), time_of(i + 1)});
    }
  }
  events.back().end_sec = duration_sec;
  return events;
}

}  // namespace tymbra::analyze
