#pragma once
#include <cstddef>
#include <optional>

namespace tymbra::core::audio {

// A stream that ends before the length its header declares.
struct CutShort {
  double decoded_sec = 0.0;   // the audio decoded
  double declared_sec = 0.0;  // the length the header declares
  bool operator==(const CutShort&) const = default;
};

// What decoding a file left out, and why. What was left out keeps its length in the signal,
// concealed, and counts as silence in the loudness; the rest is the file's audio.
struct DecodeDamage {
  // Frames the decoder found damaged: packets it refused, and frames in whose decoding its error
  // recognition reported damage it would otherwise have concealed. The frame before and the
  // frame after each run of them are left out too, uncounted.
  std::size_t damaged_frames = 0;
  // Decoded frames whose layout, rate or level cannot belong to the stream (a damaged frame
  // header); the frame after each run of them is left out too, uncounted.
  std::size_t foreign_frames = 0;
  std::optional<CutShort> cut;  // absent when the stream is whole or declares no length

  std::size_t skipped_frames() const { return damaged_frames + foreign_frames; }
  bool any() const { return skipped_frames() > 0 || cut.has_value(); }
  bool operator==(const DecodeDamage&) const = default;
};

}  // namespace tymbra::core::audio
