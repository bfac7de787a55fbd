/*
 * Checks rfft against a direct DFT and irfft by a round trip. One signal generator feeds both, and
 * expect_matches_dft runs the comparison for a given length. The other tests cover a wrongly sized
 * output and transforms running on several threads at once.
 */
#include "tymbra/core/fft/rfft.hpp"

#include <cmath>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

namespace tymbra::core::fft {
namespace {

std::vector<float> test_signal(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(0.1f * static_cast<float>(i)) + 0.01f * static_cast<float>(i % 7);
  return x;
}

// Direct DFT in double precision, the reference for the transforms.
std::vector<std::complex<double>> dft(const std::vector<float>& x) {
  // The input is real, so bins above n / 2 would only mirror these as conjugates.
  const std::size_t n = x.size();
  std::vector<std::complex<double>> out(n / 2 + 1);
  for (std::size_t k = 0; k < out.size(); ++k) {
    for (std::size_t j = 0; j < n; ++j) {
      // The factor repeats every n steps, so the remainder keeps the angle within one turn and its
      // rounding error small: for n = 6, j = 5, k = 3, 15 % 6 = 3 gives -pi, the same factor as -5
      // pi.
      out[k] += double{x[j]} * std::polar(1.0, -2.0 * std::numbers::pi * double(j * k % n) / double(n));
    }
  }
  return out;
}

void expect_matches_dft(std::size_t n) {
  SCOPED_TRACE(n);
  const auto x = test_signal(n);
  // rfft works on a copy, so the reference sees the original samples even if the transform
  // overwrites its input.
  auto input = x;
  std::vector<Complex> spectrum(n / 2 + 1);
  ASSERT_TRUE(rfft(input, spectrum));
  const auto reference = dft(x);
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    ASSERT_NEAR(spectrum[k].real(), reference[k].real(), 2e-3) << k;
    ASSERT_NEAR(spectrum[k].imag(), reference[k].imag(), 2e-3) << k;
  }
}

TEST(Rfft, AlternatingLengthsGiveCorrectSpectra) {
  // Returning to 2048 after 4096 shows that one length leaves nothing behind that spoils another;
  // 6 and 1000 are not powers of two.
  for (const std::size_t n : {2048u, 4096u, 2048u, 1u, 6u, 1000u}) expect_matches_dft(n);
}

TEST(Rfft, WrongOutputLengthIsAShapeMismatch) {
  std::vector<float> input(2048);
  std::vector<Complex> output(1024);
  const auto done = rfft(input, output);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "Shape mismatch: expected 1025, got 1024");
}

TEST(Irfft, IsTheInverseTimesN) {
  const auto x = test_signal(1024);
  auto input = x;
  std::vector<Complex> spectrum(513);
  ASSERT_TRUE(rfft(input, spectrum));
  std::vector<float> back(1024);
  ASSERT_TRUE(irfft(spectrum, back));
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(back[i] / 1024.0f, x[i], 1e-4) << i;
}

TEST(Rfft, ThreadsTransformIndependently) {
  std::vector<std::thread> threads;
  // Sized before the threads start, with one counter per thread, so no lock is needed; the
  // counters are read only after every join.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 20; ++round) {
        // Lengths cycle through 256 to 2048, offset by thread: thread 1 in round 2 uses 256 << 3 =
        // 2048.
        const std::size_t n = 256u << ((t + round) % 4);
        std::vector<float> ones(n, 1.0f);
        std::vector<Complex> spectrum(n / 2 + 1);
        // A constant 1 puts the sum n in bin 0 and nothing in the others.
        if (!rfft(ones, spectrum) || std::fabs(spectrum[0].real() - static_cast<float>(n)) > 1e-2f ||
            std::abs(spectrum[1]) > 1e-2f) {
          ++failures[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tymbra::core::fft
