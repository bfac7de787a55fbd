#pragma once
// FFmpeg's log, as the general decoder uses it. Included only by the decoder's own sources.
#include <cstddef>

namespace tymbra::core::audio::detail {

// Installs, once per process, FFmpeg's log callback: it prints nothing (failures reach callers
// as error values) and counts, for the watch open on the calling thread, what its decoder reports.
void install_decoder_log();

// Counts the damage a decoder reports in its log while the watch lives: FFmpeg's decoders name
// most of what their error recognition finds only there, and conceal it (an MP3 granule whose
// Huffman data over- or underruns its declared length becomes silence). One watch per thread at
// a time; the decoder is the codec context that logs, compared by address only.
class DecoderLogWatch {
 public:
  explicit DecoderLogWatch(const void* decoder);
  ~DecoderLogWatch();
  DecoderLogWatch(const DecoderLogWatch&) = delete;
  DecoderLogWatch& operator=(const DecoderLogWatch&) = delete;

  // The reports counted so far.
  std::size_t reports() const { return reports_; }
  // Counts one report when `source` is the watched decoder.
  void note(const void* source) {
    if (source == decoder_) ++reports_;
  }

 private:
  const void* decoder_;
  std::size_t reports_ = 0;
};

}  // namespace tymbra::core::audio::detail
