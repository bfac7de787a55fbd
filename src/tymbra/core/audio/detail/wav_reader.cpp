/*
 * Parses a RIFF/WAVE file by hand and streams its samples into a down-mix sink. load_wav opens the
 * file and takes its real size, read_header walks the chunks until it has a checked format and
 * stands on the first sample, and read_track then decodes block by block. The steps share one file
 * position, so their order is fixed. Inner steps fail with plain text, which load_wav wraps as an
 * error about the file or about decoding. The format checks establish the widths and non-zero
 * divisors that the sample loop relies on without testing again.
 */
#include "tymbra/core/audio/detail/wav_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "tymbra/core/audio/detail/source_path.hpp"

namespace tymbra::core::audio::detail {
namespace {

constexpr std::size_t kReadBufferBytes = 8 * 1024;
constexpr std::size_t kChunkHeaderBytes = 8;  // four-character id, then a 32-bit length
constexpr std::size_t kFmtCoreBytes = 16;     // the PCMWAVEFORMAT part every fmt chunk has
// 16 core bytes, the 2-byte size field and the 22 bytes it must announce.
constexpr std::size_t kFmtExtensibleBytes = 40;
constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagIeeeFloat = 0x0003;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
constexpr std::array<std::uint8_t, 16> kSubtypePcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                      0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr std::array<std::uint8_t, 16> kSubtypeFloat = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                        0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr const char* kShortRead = "Failed to read enough bytes.";

// unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// bytes_per_sample sets the stride and how an integer is read; bits_per_sample sets the scale in
// read_track.
struct WavSpec {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t bytes_per_sample = 0;
  bool is_float = false;
};

// Built from single bytes, so neither the host's byte order nor the alignment of `p` matters.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened to unsigned first: as a promoted int, 0x80 or more shifted by 24 would
  // reach the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A short count stands for both the end of the file and a read error; callers cannot tell them
// apart.
bool read_exact(std::FILE* file, void* out, std::size_t bytes) { return std::fread(out, 1, bytes, file) == bytes; }

// Checks of the PCM form: 16 bytes, or 18/40 with a cbSize field and a narrow sample.
std::expected<void, std::string> check_pcm(std::span<const std::uint8_t> fmt, const WavSpec& spec) {
  if (fmt.size() != 16 && fmt.size() != 18 && fmt.size() != 40) return std::unexpected("unexpected fmt chunk size");
  // The 16-byte form passes by this test, so 32-bit integers are accepted there and only
  // check_sample_width limits them.
  if (fmt.size() > 16 && spec.bits_per_sample != 8 && spec.bits_per_sample != 16 && spec.bits_per_sample != 24) {
    return std::unexpected("bits per sample is not 8 or 16");
  }
  return {};
}

// The size is settled before fmt[16] is read, since the 16-byte form ends just before it. is_float
// is set only once every test has passed.
std::expected<void, std::string> check_float(std::span<const std::uint8_t> fmt, WavSpec& spec) {
  if (fmt.size() != 16 && fmt.size() != 18) return std::unexpected("unexpected fmt chunk size");
  if (fmt.size() == 18 && le16(&fmt[16]) != 0) return std::unexpected("unexpected WAVEFORMATEX size");
  if (spec.bits_per_sample != 32) return std::unexpected("bits per sample is not 32");
  spec.is_float = true;
  return {};
}

// Reads the size field at 16, the valid bits at 18 and the sub-format at 24 to 39; the length test
// comes first to keep these reads in bounds.
std::expected<void, std::string> check_extensible(std::span<const std::uint8_t> fmt, WavSpec& spec) {
  if (fmt.size() < kFmtExtensibleBytes) return std::unexpected("unexpected fmt chunk size");
  if (le16(&fmt[16]) != 22) return std::unexpected("unexpected WAVEFORMATEXTENSIBLE size");
  const std::uint16_t valid_bits = le16(&fmt[18]);
  const auto subtype = fmt.subspan(24, 16);
  if (std::equal(subtype.begin(), subtype.end(), kSubtypePcm.begin())) {
    spec.is_float = false;
  } else if (std::equal(subtype.begin(), subtype.end(), kSubtypeFloat.begin())) {
    spec.is_float = true;
  } else {
    return std::unexpected("unsupported WAVEFORMATEXTENSIBLE sub-format");
  }
  // Zero keeps the count from the core fields.
  if (valid_bits > 0) spec.bits_per_sample = valid_bits;
  return {};
}

// Runs after the tag's own check because is_float is not settled before it. The limits match the
// readers: sample_at copies four bytes for a float, and int_sample reads at most four for an
// integer.
std::expected<void, std::string> check_sample_width(const WavSpec& spec) {
  if (spec.is_float && spec.bytes_per_sample != 4) return std::unexpected("bits per sample is not 32");
  if (!spec.is_float && spec.bytes_per_sample > 4) return std::unexpected("sample width above 32 bits is not supported");
  return {};
}

std::expected<WavSpec, std::string> parse_fmt(std::span<const std::uint8_t> fmt) {
  if (fmt.size() < kFmtCoreBytes) return std::unexpected("invalid fmt chunk size");
  const std::uint16_t tag = le16(&fmt[0]);
  // The byte width stays 0 until the channel count, its divisor, is known not to be zero.
  WavSpec spec{le16(&fmt[2]), le32(&fmt[4]), le16(&fmt[14]), 0, false};
  const std::uint32_t bytes_per_second = le32(&fmt[8]);
  const std::uint16_t block_align = le16(&fmt[12]);
  if (spec.channels == 0) return std::unexpected("file contains zero channels");
  // 16-bit stereo has a block of 4 bytes, so 4 / 2 = 2 bytes per sample.
  spec.bytes_per_sample = static_cast<std::uint16_t>(block_align / spec.channels);
  if (spec.bits_per_sample > spec.bytes_per_sample * 8u) return std::unexpected("sample bits exceeds size of sample");
  // Multiplied in 64 bits, where 16 by 32 bits cannot wrap. At 44100 Hz with a 4-byte block the
  // rate field must be 176400.
  if (static_cast<std::uint64_t>(block_align) * spec.sample_rate != bytes_per_second) {
    return std::unexpected("inconsistent fmt chunk");
  }
  if (spec.bits_per_sample % 8 != 0) return std::unexpected("bits per sample is not a multiple of 8");
  // Also rules out a byte width of 0: the size test above lets that through only with 0 bits. The
  // frame size is therefore never 0 where read_header and read_track divide by it.
  if (spec.bits_per_sample == 0) return std::unexpected("bits per sample is 0");
  std::expected<void, std::string> checked;
  switch (tag) {
    case kTagPcm: checked = check_pcm(fmt, spec); break;
    case kTagIeeeFloat: checked = check_float(fmt, spec); break;
    case kTagExtensible: checked = check_extensible(fmt, spec); break;
    default: return std::unexpected(fmt::format("unsupported WAV format tag 0x{:04x}", tag));
  }
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (auto width = check_sample_width(spec); !width) return std::unexpected(std::move(width.error()));
  return spec;
}

// What read_header hands to read_track; `bytes` is a whole number of frames and fits in the file
// size that was measured.
struct DataChunk {
  WavSpec spec;
  std::uint64_t bytes = 0;
};

// Seeking past the end of a regular file succeeds, so true does not mean the bytes exist;
// read_header compares its position with the file size for that.
bool skip(std::FILE* file, std::uint64_t bytes) {
  return std::fseek(file, static_cast<long>(bytes), SEEK_CUR) == 0;
}

// Walks the chunks up to the data chunk; leaves the file positioned on its first sample.
std::expected<DataChunk, std::string> read_header(std::FILE* file, std::uint64_t file_size) {
  std::uint8_t riff[12];
  if (!read_exact(file, riff, 4)) return std::unexpected(kShortRead);
  if (std::memcmp(riff, "RIFF", 4) != 0) return std::unexpected("no RIFF tag found");
  // The RIFF length in the first four of these bytes is not used; bounds come from the measured
  // file size.
  if (!read_exact(file, riff + 4, 8)) return std::unexpected(kShortRead);
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return std::unexpected("no WAVE tag found");
  std::optional<WavSpec> spec;
  // Counts the bytes consumed so far, in step with the file, starting after the 12-byte RIFF
  // header.
  std::uint64_t position = 12;
  while (true) {
    std::uint8_t header[kChunkHeaderBytes];
    if (!read_exact(file, header, sizeof(header))) return std::unexpected(kShortRead);
    position += sizeof(header);
    const std::uint32_t length = le32(&header[4]);
    if (std::memcmp(header, "data", 4) == 0) {
      // The format has to come before the data, as the walk ends here and does not turn back.
      if (!spec) return std::unexpected("missing fmt chunk");
      const std::uint64_t frame_bytes = std::uint64_t{spec->bytes_per_sample} * spec->channels;
      // The length is untrusted: a chunk claiming more than the file holds is refused.
      if (length > file_size - position) return std::unexpected("invalid data chunk length");
      if (length % frame_bytes != 0) return std::unexpected("data chunk length is not a multiple of sample size");
      return DataChunk{*spec, length};
    }
    const std::uint64_t padded = std::uint64_t{length} + (length & 1u);  // widened first: 0xFFFFFFFF + 1 must not wrap
    // Only the first fmt chunk counts; a later one is skipped like an unknown chunk.
    if (std::memcmp(header, "fmt ", 4) == 0 && !spec) {
      // Tested before the vector is sized, so a false length cannot demand gigabytes of memory.
      if (length > file_size - position) return std::unexpected(kShortRead);
      std::vector<std::uint8_t> body(length);
      if (!read_exact(file, body.data(), body.size())) return std::unexpected(kShortRead);
      auto parsed = parse_fmt(body);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      spec = *parsed;
      // Chunks are padded to an even length: a body of 17 bytes is followed by one more, which
      // `padded` already counts.
      if ((length & 1u) && !skip(file, 1)) return std::unexpected(kShortRead);
    } else if (!skip(file, padded)) {
      return std::unexpected(kShortRead);
    }
    position += padded;
    // Stops a seek that went past the end; the length tests above subtract position from file_size
    // and would wrap if it were larger.
    if (position > file_size) return std::unexpected(kShortRead);
  }
}

float int_sample(const std::uint8_t* p, const WavSpec& spec, float scale) {
  switch (spec.bytes_per_sample) {
    case 1: return static_cast<float>(static_cast<int>(p[0]) - 128) * scale;
    case 2: return static_cast<float>(static_cast<std::int16_t>(le16(p))) * scale;
    case 3: {
      // The three bytes go into the top of a 32-bit word so that their sign bit becomes its sign
      // bit, and the shift brings the value down with its sign: ff ff ff becomes 0xffffff00, then
      // -1. The temporary array lives until the end of the statement, past the le32 call.
      const std::int32_t v = static_cast<std::int32_t>(le32(std::array<std::uint8_t, 4>{0, p[0], p[1], p[2]}.data()));
      return static_cast<float>(v >> 8) * scale;
    }
    // Only a width of 4 gets here, as the header checks refuse 0 and anything above 4.
    default: return static_cast<float>(static_cast<std::int32_t>(le32(p))) * scale;
  }
}

float sample_at(const std::uint8_t* p, const WavSpec& spec, float scale) {
  if (!spec.is_float) return int_sample(p, spec, scale);
  float value;
  // Copied rather than cast, since a sample in the byte buffer need not be aligned for float.
  // Floats take no scale.
  std::memcpy(&value, p, sizeof(value));
  return value;
}

// Reads the data chunk in blocks of whole frames (about the read buffer's worth of samples) and
// down-mixes and measures each block as it comes.
std::expected<DownmixedTrack, std::string> read_track(std::FILE* file, const DataChunk& data) {
  const auto& spec = data.spec;
  // For 16 bits this is 2^-15, so -32768 becomes exactly -1.
  const float scale = std::ldexp(1.0f, -(spec.bits_per_sample - 1));
  const std::size_t frame_bytes = std::size_t{spec.bytes_per_sample} * spec.channels;
  DownmixSink sink(spec.channels, spec.sample_rate);
  sink.reserve(static_cast<std::size_t>(data.bytes / frame_bytes));
  // 16-bit stereo gives 8192 / 2 = 4096 frames of 4 bytes, a block of 16384. The lower limit of 1
  // keeps room for a whole frame when there are more than 8192 channels.
  std::vector<std::uint8_t> block(std::max<std::size_t>(1, kReadBufferBytes / spec.channels) * frame_bytes);
  std::vector<float> interleaved;
  std::uint64_t left = data.bytes;
  while (left > 0) {
    // The last block may be shorter but still ends on a frame boundary, because the total is a
    // multiple of the frame size.
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    if (!read_exact(file, block.data(), bytes)) return std::unexpected(kShortRead);
    interleaved.clear();
    for (std::size_t at = 0; at < bytes; at += spec.bytes_per_sample) {
      interleaved.push_back(sample_at(&block[at], spec, scale));
    }
    sink.take(interleaved);
    left -= bytes;
  }
  return sink.finish(std::nullopt);
}

}  // namespace

std::expected<DownmixedTrack, error::TymbraError> load_wav(const std::filesystem::path& path) {
  const auto shown = common::text::display_path(path);
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(error::AudioFile{fmt::format("{}: {}", shown, std::strerror(errno))});
  // Has to come before the first read on the stream.
  std::setvbuf(file.get(), nullptr, _IOFBF, kReadBufferBytes);
  std::error_code size_error;
  const std::uint64_t file_size = std::filesystem::file_size(path, size_error);
  if (size_error) return std::unexpected(error::AudioFile{fmt::format("{}: {}", shown, size_error.message())});
  auto data = read_header(file.get(), file_size);
  if (!data) return std::unexpected(error::AudioFile{fmt::format("{}: {}", shown, data.error())});
  auto track = read_track(file.get(), *data);
  // The header was accepted by now, so this is a failure of the samples; unlike the errors above,
  // its text carries no path.
  if (!track) return std::unexpected(error::Decode{track.error()});
  return std::move(*track);
}

}  // namespace tymbra::core::audio::detail
