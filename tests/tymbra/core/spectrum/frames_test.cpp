#include "tymbra/core/spectrum/frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/filters/mel.hpp"
#include "tymbra/filters/sparse_row.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"

namespace tymbra::core::spectrum {
namespace {

// Every frame read in place equals that frame of the padded copy, at the edges and inside,
// for signals shorter than a frame, about one frame long and many frames long.
TEST(PaddedFrame, MatchesTheFramesOfThePaddedSignal) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{700}, kFrameLength, std::size_t{9000}}) {
    SCOPED_TRACE(n);
    const auto signal = fixtures::white_noise(static_cast<double>(n) / 1000.0, 1000, 9);
    const auto padded = pad_signal(signal);
    std::array<float, kFrameLength> edge;
    for (std::size_t t = 0; t < frame_count(signal.size()); ++t) {
      const auto frame = padded_frame(signal, t, edge);
      ASSERT_EQ(frame.size(), kFrameLength);
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), padded.begin() + static_cast<std::ptrdiff_t>(t * kHopLength)));
    }
  }
}

// The mel power spectrogram computed the plain way: the padded copy, each frame windowed,
// transformed and squared, and each mel row applied to it on its own.
types::Matrix plain_mel_power(std::span<const float> signal, std::uint32_t sample_rate) {
  const auto rate = static_cast<float>(sample_rate);
  const auto rows = filters::sparse_rows(filters::mel(rate, kFrameLength, rate / 2.0f));
  const auto padded = pad_signal(signal);
  const auto& window = analysis_window();
  types::Matrix mel(rows.size(), frame_count(signal.size()));
  std::vector<float> frame(kFrameLength), power(kFrequencyBins);
  std::vector<fft::Complex> bins(kFrequencyBins);
  for (std::size_t t = 0; t < mel.cols; ++t) {
    for (std::size_t i = 0; i < kFrameLength; ++i) frame[i] = padded[t * kHopLength + i] * window[i];
    EXPECT_TRUE(fft::rfft(frame, bins).has_value());
    for (std::size_t k = 0; k < kFrequencyBins; ++k) power[k] = bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag();
    for (std::size_t m = 0; m < rows.size(); ++m) mel.at(m, t) = rows[m].apply(power);
  }
  return mel;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Frames are gathered sixteen at a time: lengths around one and two gatherings, shorter than a
// frame and long, at two rates, give the plain computation's values to the bit.
TEST(MelPowerSpectrogram, EqualsThePlainComputationToTheBit) {
  const std::size_t lengths[] = {0, 700, kFrameLength, 15 * kHopLength, 16 * kHopLength - 1, 16 * kHopLength,
                                 32 * kHopLength + 3, 44100};
  for (const std::uint32_t rate : {22050u, 44100u}) {
    for (const std::size_t n : lengths) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << n << " samples");
      auto signal = fixtures::white_noise(static_cast<double>(n) / rate, rate, 3);
      signal.resize(n);
      const auto mel = mel_power_spectrogram(signal, rate);
      ASSERT_TRUE(mel.has_value());
      const auto plain = plain_mel_power(signal, rate);
      ASSERT_EQ(mel->rows, plain.rows);
      ASSERT_EQ(mel->cols, plain.cols);
      EXPECT_TRUE(same_bits(mel->data, plain.data));
    }
  }
}

TEST(MelPowerSpectrogram, AFailedTransformIsAnError) {
  fft::fail_transforms_for_testing(true);
  const auto mel = mel_power_spectrogram(fixtures::white_noise(0.5, 22050, 4), 22050);
  fft::fail_transforms_for_testing(false);
  EXPECT_FALSE(mel.has_value());
}

// Where the child run below writes the spectrogram's values.
constexpr char kValuesVariable[] = "TYMBRA_MEL_VALUES_OUT";

std::vector<float> emulated_track() { return fixtures::white_noise(3.0, 44100, 12); }

// Run by the test below in a child process, on an emulated processor: writes the values.
TEST(MelPowerSpectrogram, WritesItsValues) {
  const char* out = std::getenv(kValuesVariable);
  if (!out) GTEST_SKIP() << "run by MelPowerSpectrogram.IsTheSameWithoutAvx";
  const auto mel = mel_power_spectrogram(emulated_track(), 44100);
  ASSERT_TRUE(mel.has_value());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(mel->data.data());
  fixtures::write_bytes(out, std::span<const std::uint8_t>(bytes, mel->data.size() * sizeof(float)));
}

// A processor without AVX (emulated: a Nehalem) runs the default clones of the window, power and
// mel loops; its values are this processor's, bit for bit.
TEST(MelPowerSpectrogram, IsTheSameWithoutAvx) {
  if (std::getenv(kValuesVariable)) GTEST_SKIP() << "the child run";
  if (!fixtures::program_available("qemu-x86_64")) GTEST_SKIP() << "qemu-x86_64 (Debian's qemu-user) is not installed";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an emulated processor cannot hold the sanitizer's shadow memory";
#endif
  const auto here = mel_power_spectrogram(emulated_track(), 44100);
  ASSERT_TRUE(here.has_value());
  fixtures::TempDir dir;
  ::setenv(kValuesVariable, dir.file("nehalem.bin").c_str(), 1);
  const int status = fixtures::run_program({"qemu-x86_64", "-cpu", "Nehalem",
                                            std::filesystem::read_symlink("/proc/self/exe").string(),
                                            "--gtest_filter=MelPowerSpectrogram.WritesItsValues"});
  ::unsetenv(kValuesVariable);
  ASSERT_EQ(status, 0);
  const auto there = fixtures::read_bytes(dir.file("nehalem.bin"));
  ASSERT_EQ(there.size(), here->data.size() * sizeof(float));
  EXPECT_EQ(std::memcmp(there.data(), here->data.data(), there.size()), 0);
}

}  // namespace
}  // namespace tymbra::core::spectrum
