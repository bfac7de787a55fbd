/*
 * Feeds the same noise to two downmix sinks, one by planes and one interleaved, in equal chunks,
 * and compares the mono signal and the loudness figures exactly. Each sink carries its state from
 * chunk to chunk until finish() hands over the track.
 */
#include "tymbra/core/audio/detail/downmix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tymbra/fixtures/audio_fixtures.hpp"

namespace tymbra::core::audio::detail {
namespace {

// Decoders hand over planes or interleaved samples: both must give the same track to the bit.
TEST(DownmixSink, PlanesGiveWhatInterleavedSamplesGive) {
  for (const std::uint32_t channels : {1u, 2u, 3u}) {
    SCOPED_TRACE(::testing::Message() << channels << " channels");
    std::vector<std::vector<float>> planes;
    // A different seed for each channel makes a swapped or repeated plane change the mix.
    for (std::uint32_t c = 0; c < channels; ++c) planes.push_back(fixtures::white_noise(4.1, 8000, 20 + c, 0.3f));
    const auto interleaved = fixtures::interleave(planes);
    DownmixSink by_planes(channels, 8000), by_frames(channels, 8000);
    constexpr std::size_t kChunk = 1152;  // one MP3 frame
    const std::size_t frames = planes[0].size();
    for (std::size_t at = 0; at < frames; at += kChunk) {
      // 4.1 s at 8000 Hz is about 32800 frames: 28 full chunks and a shorter last one.
      const std::size_t n = std::min(kChunk, frames - at);
      std::vector<const float*> heads;
      for (const auto& plane : planes) heads.push_back(plane.data() + at);
      by_planes.take_planar(heads, n);
      // Plane offsets count frames, while interleaved offsets count samples, hence the factor
      // `channels`.
      by_frames.take(std::span<const float>(interleaved).subspan(at * channels, n * channels));
    }
    const DownmixedTrack a = by_planes.finish(std::nullopt), b = by_frames.finish(std::nullopt);
    EXPECT_EQ(a.mono, b.mono);
    EXPECT_EQ(a.loudness.loudness_lufs, b.loudness.loudness_lufs);
    EXPECT_EQ(a.loudness.true_peak_db, b.loudness.true_peak_db);
    EXPECT_EQ(a.loudness.metrics.curve, b.loudness.metrics.curve);
    EXPECT_EQ(a.loudness.metrics.momentary_max_db, b.loudness.metrics.momentary_max_db);
  }
}

}  // namespace
}  // namespace tymbra::core::audio::detail
