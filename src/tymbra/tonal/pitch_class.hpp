#pragma once
#include <array>
#include <string_view>

namespace tymbra::tonal {

// Pitch-class names indexed 0 (C) to 11 (B), sharps only; keys name their tonic and chords
// their root from this table.
inline constexpr std::array<std::string_view, 12> kPitchClassNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                                      "F#", "G",  "G#", "A",  "A#", "B"};

}  // namespace tymbra::tonal
