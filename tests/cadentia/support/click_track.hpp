#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tymbra/fixtures/audio_fixtures.hpp"

namespace cadentia::testing {

// Writes a three-second MP3 at `file`: a sine of `hz` over a 120 BPM click, tagged with `title`.
inline void write_track(const std::filesystem::path& file, double hz, std::uint32_t rate, const std::string& title) {
  namespace fx = tymbra::fixtures;
  std::filesystem::create_directories(file.parent_path());
  const auto clicks = fx::click_track(120.0, 4, 3.0, rate);
  std::vector<float> mixed = fx::sine(hz, 3.0, rate, 0.3f);
  for (std::size_t i = 0; i < mixed.size() && i < clicks.samples.size(); ++i) mixed[i] += clicks.samples[i];
  fx::write_mp3(file, mixed, 1, rate, {.version = fx::Id3Version::kV1AndV2, .title = title, .artist = "Artist"});
}

}  // namespace cadentia::testing
