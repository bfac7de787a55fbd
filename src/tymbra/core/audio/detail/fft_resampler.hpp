#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::core::audio::detail {

// A synchronous FFT resampler for one channel. With g = gcd(from, to) and m = ceil(chunk / (from/g)),
// it filters blocks of m*from/g input samples into blocks of m*to/g output samples by overlap-add
// in the frequency domain, through a windowed-sinc low-pass whose cutoff sits just below the
// lower Nyquist frequency. Output lags the input by output_delay() samples.
class FftResampler {
 public:
  // Fails with the text of the rate check when either rate is 0.
  static std::expected<FftResampler, std::string> create(std::uint32_t from, std::uint32_t to, std::size_t chunk);

  // Feeds input samples and appends every output block that became complete. Fails with the
  // transform's message when an FFT cannot run.
  [[nodiscard]] std::expected<void, std::string> process(std::span<const float> input, std::vector<float>& out);
  std::size_t output_delay() const { return block_out_ / 2; }
  // The most output one call with `chunk` input samples can append.
  std::size_t max_output_per_chunk(std::size_t chunk) const { return (chunk / block_in_ + 1) * block_out_; }

 private:
  FftResampler(std::size_t block_in, std::size_t block_out);
  std::expected<void, std::string> design_filter();
  std::expected<void, std::string> process_block(const float* block, std::vector<float>& out);

  std::size_t block_in_;
  std::size_t block_out_;
  std::vector<float> pending_;       // input not yet filling a block
  std::vector<float> overlap_;       // tail of the previous block's output
  std::vector<fft::Complex> filter_;  // spectrum of the low-pass, 2*block_in_ points
  std::vector<float> time_in_;
  std::vector<fft::Complex> spectrum_in_;
  std::vector<fft::Complex> spectrum_out_;
  std::vector<float> time_out_;
};

}  // namespace tymbra::core::audio::detail
