/*
 * Writes small audio files into temporary directories, loads them back and compares samples, tags,
 * damage counts and error texts. WAV cases come first, with exact sample values and single header
 * fields broken; then files that no reader accepts; then MP3 files made with external programs,
 * whose frames are damaged in chosen places. The damage tests decode the intact file as well and
 * use it as the reference for length and content. Tests that need a program or music that is not
 * installed skip themselves.
 */
#include "tymbra/core/audio/load_with_tags.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text/display_path.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/fixtures/generated_music.hpp"

namespace tymbra::core::audio {
namespace {

namespace fx = tymbra::fixtures;

// Works for loading and probing results alike. A success becomes a fixed text, so comparing
// against an expected error fails with a readable difference instead of reading an absent error.
template <class T>
std::string message_of(const std::expected<T, error::TymbraError>& result) {
  return result ? std::string("(success)") : result.error().message();
}

TEST(LoadWithTags, ScalesEveryWavEncodingExactly) {
  fx::TempDir dir;
  // All values are multiples of 1/128, so even 8 bits hold them without rounding and the
  // comparison can be exact. 127/128 stands in for full scale because signed PCM has no code for
  // +1.0.
  const std::vector<float> values = {-1.0f, 0.0f, 0.5f, -0.25f, 127.0f / 128.0f};
  const std::pair<fx::WavEncoding, const char*> encodings[] = {
      {fx::WavEncoding::kPcm8, "pcm8"},     {fx::WavEncoding::kPcm16, "pcm16"},
      {fx::WavEncoding::kPcm24, "pcm24"},   {fx::WavEncoding::kPcm32, "pcm32"},
      {fx::WavEncoding::kFloat32, "float"}, {fx::WavEncoding::kExtensiblePcm16, "ext16"},
      {fx::WavEncoding::kExtensiblePcm24, "ext24"}, {fx::WavEncoding::kExtensibleFloat32, "extfloat"}};
  for (const auto& [encoding, name] : encodings) {
    SCOPED_TRACE(name);
    const auto path = dir.file(std::string(name) + ".wav");
    fx::write_wav(path, values, 1, 8000, encoding);
    const auto decoded = load_with_tags(path, true);
    ASSERT_TRUE(decoded) << message_of(decoded);
    EXPECT_EQ(decoded->samples, values);
    EXPECT_EQ(decoded->sample_rate, 8000u);
    EXPECT_FALSE(decoded->tags.has_value());  // WAV files never carry tags
  }
}

TEST(LoadWithTags, EightBitCodesMapToTheirScale) {
  fx::TempDir dir;
  auto bytes = fx::wav_bytes(std::vector<float>(3, 0.0f), 1, 8000, fx::WavEncoding::kPcm8);
  const std::uint8_t codes[] = {0, 128, 255};
  // Three mono 8-bit samples take one byte each and end the file, so the last three bytes are the
  // sample codes.
  std::memcpy(bytes.data() + bytes.size() - 3, codes, 3);
  fx::write_bytes(dir.file("codes.wav"), bytes);
  const auto decoded = load_with_tags(dir.file("codes.wav"), false);
  ASSERT_TRUE(decoded) << message_of(decoded);
  // 8-bit WAV samples are unsigned with 128 as zero: (255 - 128) / 128 = 0.9921875, and code 0
  // gives -1.
  EXPECT_EQ(decoded->samples, (std::vector<float>{-1.0f, 0.0f, 0.9921875f}));
}

TEST(Downmix, AveragesEachCompleteFrame) {
  EXPECT_EQ(downmix(std::vector<float>{0.5f, -0.25f}, 2), std::vector<float>{0.125f});
  // Float addition depends on its order, so the expected value is summed from the first channel to
  // the last before dividing.
  EXPECT_EQ(downmix(std::vector<float>{0.1f, 0.2f, 0.3f}, 3), std::vector<float>{((0.1f + 0.2f) + 0.3f) / 3.0f});
  // Five samples of two channels hold two complete frames; the fifth sample belongs to none and is
  // dropped.
  EXPECT_EQ(downmix(std::vector<float>{1, 2, 3, 4, 5}, 2), (std::vector<float>{1.5f, 3.5f}));
  EXPECT_EQ(downmix(std::vector<float>{1, 2, 3}, 1), (std::vector<float>{1, 2, 3}));
}

TEST(LoadWithTags, StereoWavIsDownmixed) {
  fx::TempDir dir;
  fx::write_wav(dir.file("stereo.WAV"), std::vector<float>{0.5f, -0.25f, 1.0f, 0.0f}, 2, 22050,
                fx::WavEncoding::kFloat32);
  const auto decoded = load_with_tags(dir.file("stereo.WAV"), false);
  ASSERT_TRUE(decoded) << message_of(decoded);
  EXPECT_EQ(decoded->samples, (std::vector<float>{0.125f, 0.5f}));
}

// Both readers mix as they decode; a long three-channel track crosses many read blocks and
// decoded chunks, and every frame must still be the mean of its own three samples.
TEST(LoadWithTags, LongMultichannelTracksMixFrameByFrame) {
  fx::TempDir dir;
  // The rate is tripled so that 1.5 s gives 99225 samples, that is 33075 frames of three channels.
  const auto interleaved = fx::white_noise(1.5, 3 * 22050, 7);
  const auto expected = downmix(interleaved, 3);
  // The same bytes go through both readers: ".wav" selects the WAV reader, and a different
  // extension the general decoder.
  for (const char* name : {"three.wav", "three.bin"}) {
    SCOPED_TRACE(name);
    fx::write_wav(dir.file(name), interleaved, 3, 22050, fx::WavEncoding::kFloat32);
    const auto decoded = load_with_tags(dir.file(name), false);
    ASSERT_TRUE(decoded) << message_of(decoded);
    EXPECT_EQ(decoded->samples, expected);
  }
}

TEST(LoadWithTags, TheExtensionChoosesTheReader) {
  fx::TempDir dir;
  const auto wav = fx::wav_bytes(std::vector<float>(64, 0.25f), 1, 8000, fx::WavEncoding::kPcm16);
  // The general decoder reads WAV content too, but it is the one that returns (empty) tags.
  const std::pair<const char*, bool> cases[] = {
      {"a.wav", false}, {"b.Wav", false}, {"c.WAV", false}, {"track.wav.mp3", true}, {".wav", true}};
  // Only the last extension counts, in either case of letters. "track.wav.mp3" therefore goes to
  // the general decoder, and so does ".wav", which std::filesystem treats as a name without an
  // extension.
  for (const auto& [name, general] : cases) {
    SCOPED_TRACE(name);
    fx::write_bytes(dir.file(name), wav);
    const auto decoded = load_with_tags(dir.file(name), true);
    ASSERT_TRUE(decoded) << message_of(decoded);
    EXPECT_EQ(decoded->tags.has_value(), general);
    if (general) {
      EXPECT_EQ(*decoded->tags, TrackTags{});
    }
  }
}

// Overwrites `width` bytes at `offset` in little-endian order, as WAV headers store numbers: 24 in
// two bytes becomes 0x18, 0x00. The file is taken by value, so `good` stays intact for the next
// case.
std::vector<std::uint8_t> with_fmt_field(std::vector<std::uint8_t> wav, std::size_t offset, std::uint32_t value,
                                         std::size_t width) {
  for (std::size_t b = 0; b < width; ++b) wav[offset + b] = static_cast<std::uint8_t>(value >> (8 * b));
  return wav;
}

TEST(LoadWithTags, RejectsBrokenWavFilesWithTheirTexts) {
  fx::TempDir dir;
  const auto good = fx::wav_bytes(std::vector<float>(8, 0.1f), 1, 8000, fx::WavEncoding::kPcm16);
  // Offsets in the canonical layout: 12 "fmt ", 16 fmt length, 20 format tag, 22 channels,
  // 24 rate, 28 bytes per second, 32 block align, 34 bits, 36 "data", 40 data length.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // A chunk before the data that claims the largest odd length, 0xFFFFFFFF, must not wrap to
  // an empty chunk (which would read the chunk's body as further chunks).
  auto huge_chunk = good;
  const std::uint8_t junk[] = {'j', 'u', 'n', 'k', 0xFF, 0xFF, 0xFF, 0xFF};
  // Offset 36 is where the 16-byte fmt chunk ends, so the reader meets this chunk after a valid
  // format and before the data.
  huge_chunk.insert(huge_chunk.begin() + 36, std::begin(junk), std::end(junk));
  // Nearly every case changes one field of a valid file, so that the one check it names fails.
  // Adding 1 to a tag changes its first letter, "RIFF" to "SIFF". The file is mono with 16 bits,
  // so its block is 2 bytes: 24 bits do not fit in it, and 15 bytes of data are no whole number of
  // samples. Format tag 3 is IEEE float, which needs 32 bits.
  std::vector<Case> cases = {
      {"no riff", with_fmt_field(good, 0, 0x46464952u + 1, 4), "no RIFF tag found"},
      {"no wave", with_fmt_field(good, 8, 0x45564157u + 1, 4), "no WAVE tag found"},
      {"data before fmt", with_fmt_field(good, 12, 0x61746164u /* "data" */, 4), "missing fmt chunk"},
      {"short fmt", with_fmt_field(good, 16, 12, 4), "invalid fmt chunk size"},
      {"zero channels", with_fmt_field(good, 22, 0, 2), "file contains zero channels"},
      {"bits above block", with_fmt_field(good, 34, 24, 2), "sample bits exceeds size of sample"},
      {"byte rate", with_fmt_field(good, 28, 1234, 4), "inconsistent fmt chunk"},
      {"bits 12", with_fmt_field(good, 34, 12, 2), "bits per sample is not a multiple of 8"},
      {"bits 0", with_fmt_field(good, 34, 0, 2), "bits per sample is 0"},
      {"float of 16 bits", with_fmt_field(good, 20, 3, 2), "bits per sample is not 32"},
      {"odd data length", with_fmt_field(good, 40, 15, 4), "data chunk length is not a multiple of sample size"},
      {"data longer than file", with_fmt_field(good, 40, 0x7FFFFFF0u, 4), "invalid data chunk length"},
      {"truncated header", std::vector<std::uint8_t>(good.begin(), good.begin() + 30), "Failed to read enough bytes."},
      {"chunk longer than file", huge_chunk, "Failed to read enough bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.file("broken.wav");
    fx::write_bytes(path, c.bytes);
    const auto decoded = load_with_tags(path, false);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), "Audio file error: " + path.string() + ": " + c.text);
  }
}

TEST(LoadWithTags, FileWithoutFramesIsAnOffsetError) {
  fx::TempDir dir;
  // The header is valid and only the data are empty, so the error is not about the file: the start
  // position 0 s already lies at the end of a track of 0 s.
  fx::write_wav(dir.file("empty.wav"), {}, 2, 44100);
  const auto decoded = load_with_tags(dir.file("empty.wav"), false);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(), "Invalid parameter `offset`: offset 0s exceeds file duration 0s");
}

TEST(LoadWithTags, ReportsUnreadableAndUnknownFiles) {
  fx::TempDir dir;
  fx::write_bytes(dir.file("empty.mp3"), {});
  fx::write_bytes(dir.file("noise.xyz"), std::vector<std::uint8_t>(4096, 0x00));
  const std::string text = "just some notes, not audio at all\n";
  fx::write_bytes(dir.file("notes.mp3"), std::vector<std::uint8_t>(text.begin(), text.end()));
  std::vector<std::uint8_t> random(4096);
  std::uint32_t state = 12345;
  // A fixed generator gives the same bytes on each run. Unsigned arithmetic wraps at 32 bits, and
  // the top byte is taken because the low bits of such a generator repeat after short cycles.
  for (auto& byte : random) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  fx::write_bytes(dir.file("random.mp3"), random);
  // A RIFF header that ends right after "WAVE": it is recognisable as WAV but has neither format
  // nor data.
  fx::write_bytes(dir.file("riff.mp3"), std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this extension cannot be shown as it
  // is.
  const std::string bad_extension = "odd.\xff\xfe";
  fx::write_bytes(dir.file(bad_extension), {});
  // Paths are shown lossily decoded: each invalid byte becomes U+FFFD.
  const auto shown = [&](const std::string& name) { return common::text::display_path(dir.file(name)); };
  // The container in the message is the name's extension, not something found in the content; an
  // extension that is not valid text is given as "?".
  const auto probe_failure = [&](const std::string& name, const char* container) {
    return "Unsupported audio format: " + shown(name) + " (container='" + container +
           "', codec='unknown', stage=probe): unsupported feature: core (probe): no suitable format reader found";
  };
  // A missing file gives the same text from both readers. The third name is looked up with its raw
  // byte 0xFF but reported with the three bytes of U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"missing.mp3", "Audio file error: " + dir.file("missing.mp3").string() + ": No such file or directory"},
      {"missing.wav", "Audio file error: " + dir.file("missing.wav").string() + ": No such file or directory"},
      {"missing\xff.wav", "Audio file error: " + dir.file("missing\xef\xbf\xbd.wav").string() + ": No such file or directory"},
      {"empty.mp3", probe_failure("empty.mp3", "mp3")},
      {"noise.xyz", probe_failure("noise.xyz", "xyz")},
      {"notes.mp3", probe_failure("notes.mp3", "mp3")},
      {"random.mp3", probe_failure("random.mp3", "mp3")},
      {"riff.mp3", probe_failure("riff.mp3", "mp3")},
      {bad_extension, probe_failure(bad_extension, "?")},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(message_of(load_with_tags(dir.file(name), true)), text);
    EXPECT_EQ(message_of(probe_audio(dir.file(name))), text);  // probing fails alike
  }
  // The expected texts above are built with display_path() too, so this line pins its output on
  // its own: two invalid bytes, two replacement characters.
  EXPECT_EQ(shown(bad_extension), dir.file("odd.\xef\xbf\xbd\xef\xbf\xbd").string());
}

// GoogleTest builds a new fixture for each test, so each has its own directory and can reuse file
// names. A skip in SetUp() keeps the test body from running.
class Mp3Loading : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fx::program_available("lame")) GTEST_SKIP() << "lame is not installed";
  }
  fx::TempDir dir_;
};

TEST_F(Mp3Loading, DecodesToMonoAtTheNativeRateWithTags) {
  const auto left = fx::sine(440, 2.0, 44100, 0.5f);
  const auto right = fx::sine(440, 2.0, 44100, 0.5f);
  // The raw values need interpreting: spaces around the title are trimmed, "3/12" gives track 3,
  // and the user-defined ORIGINALYEAR text fills `original_year`.
  fx::Mp3Tags tags{.version = fx::Id3Version::kV2Only, .title = " Song ", .artist = "Band", .album = "LP",
                   .genre = "Rock", .year = "1999", .track = "3/12", .raw_frames = {"TXXX=ORIGINALYEAR=1975"}};
  fx::write_mp3(dir_.file("song.mp3"), fx::interleave({left, right}), 2, 44100, tags);
  const auto decoded = load_with_tags(dir_.file("song.mp3"), true);
  ASSERT_TRUE(decoded) << message_of(decoded);
  EXPECT_EQ(decoded->sample_rate, 44100u);
  // Encoder delay and padding are kept (no gapless trimming): slightly longer than the source.
  EXPECT_GE(decoded->samples.size(), left.size());
  // Allows three MP3 frames, 3456 samples, beyond the 88200 of the source.
  EXPECT_LE(decoded->samples.size(), left.size() + 3 * 1152);
  ASSERT_TRUE(decoded->tags);
  const TrackTags expected{.title = "Song", .artist = "Band", .album = "LP", .genre = "Rock", .year = 1999,
                           .original_year = 1975, .track_no = 3};
  EXPECT_EQ(*decoded->tags, expected);
  const auto untagged = load_with_tags(dir_.file("song.mp3"), false);
  ASSERT_TRUE(untagged);
  EXPECT_FALSE(untagged->tags.has_value());
  // Asking for tags must not change the decoded samples.
  EXPECT_EQ(untagged->samples, decoded->samples);
  const auto shape = probe_audio(dir_.file("song.mp3"));
  ASSERT_TRUE(shape) << message_of(shape);
  EXPECT_EQ(shape->sample_rate, 44100u);
  EXPECT_EQ(shape->channels, 2u);
  // The same three frames last 0.078 s, which the tolerance of 0.1 s covers.
  EXPECT_NEAR(shape->duration_sec, 2.0, 0.1);
}

TEST_F(Mp3Loading, ReadsEachTagLayout) {
  const auto mono = fx::sine(330, 0.5, 48000);
  struct Case {
    const char* name;
    fx::Mp3Tags tags;
    TrackTags expected;
  };
  // Fields absent from the file stay unset in the expected tags. A full date in TDOR yields its
  // year alone, and a file without tags still returns a tag object, an empty one.
  const std::vector<Case> cases = {
      {"id3v1 only", {.version = fx::Id3Version::kV1Only, .title = "Old", .year = "2004", .track = "7"},
       {.title = "Old", .year = 2004, .track_no = 7}},
      {"both, v2 wins", {.version = fx::Id3Version::kV1AndV2, .title = "New", .artist = "Band"},
       {.title = "New", .artist = "Band"}},
      {"TDOR frame", {.version = fx::Id3Version::kV2Only, .raw_frames = {"TDOR=1970-02-03"}}, {.original_year = 1970}},
      {"no tags", {.version = fx::Id3Version::kNone}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::write_mp3(dir_.file("t.mp3"), mono, 1, 48000, c.tags, 64);
    const auto decoded = load_with_tags(dir_.file("t.mp3"), true);
    ASSERT_TRUE(decoded) << message_of(decoded);
    EXPECT_EQ(decoded->sample_rate, 48000u);
    ASSERT_TRUE(decoded->tags);
    EXPECT_EQ(*decoded->tags, c.expected);
  }
}

// The largest difference between two signals over [from, to).
float largest_difference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to) {
  // Both signals must reach `to`; the callers check that the lengths are equal first. An empty
  // range gives 0.
  float largest = 0.0f;
  for (std::size_t i = from; i < to; ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

// Samples per channel in an MPEG-1 Layer III frame; multiplying by it turns a frame number into a
// position in the mono signal.
constexpr std::size_t kMp3Frame = 1152;

// Damaged frames keep their length in the signal, so the audio after them lies where the clean
// decode has it.
TEST_F(Mp3Loading, SkipsDamagedFramesAmongGoodOnes) {
  fx::write_mp3(dir_.file("good.mp3"), fx::sine(440, 2.0, 44100), 1, 44100, {.version = fx::Id3Version::kNone});
  const auto good = load_with_tags(dir_.file("good.mp3"), false);
  ASSERT_TRUE(good) << message_of(good);
  // Damages frames 20 to 29. Two seconds make about 77 frames, so good ones remain on both sides.
  const std::size_t frames =
      fx::damage_mp3_frames(dir_.file("good.mp3"), dir_.file("damaged.mp3"), [](std::size_t i) { return i >= 20 && i < 30; });
  ASSERT_GT(frames, 40u);
  const auto damaged = load_with_tags(dir_.file("damaged.mp3"), false);
  ASSERT_TRUE(damaged) << message_of(damaged);
  EXPECT_GT(damaged->damage.damaged_frames, 0u);
  ASSERT_EQ(damaged->samples.size(), good->samples.size());
  // Before the damage the two decodes must agree to the bit. Frames 18 to 33 are not compared,
  // because Layer III frames overlap their neighbours and can draw bits from earlier frames; after
  // them a small difference is allowed.
  EXPECT_EQ(largest_difference(damaged->samples, good->samples, 0, 18 * kMp3Frame), 0.0f);
  EXPECT_LT(largest_difference(damaged->samples, good->samples, 34 * kMp3Frame, good->samples.size()), 1e-4f);
}

float peak_of(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (const float s : samples) peak = std::max(peak, std::abs(s));
  return peak;
}

// A stereo track in which a few frame headers were changed to mono keeps its other frames, in
// their places: what the decoder makes of the damaged ones, noise far louder than the track, is
// skipped with the frames it then misreads from the shared bit reservoir and their neighbours
// (at most three frames around each, counted once each at most).
TEST_F(Mp3Loading, FramesWhoseHeaderNamesAnotherChannelModeAreSkippedAndCounted) {
  const auto music = fx::generated_music({.seconds = 6.0, .seed = 3});
  fx::write_mp3(dir_.file("stereo.mp3"), fx::interleave({music.left, music.right}), 2, 44100,
                {.version = fx::Id3Version::kNone});
  const auto good = load_with_tags(dir_.file("stereo.mp3"), false);
  ASSERT_TRUE(good) << message_of(good);
  // The untouched track must report no damage, or the counts below would not come from the changed
  // headers.
  EXPECT_EQ(good->damage, DecodeDamage{});
  auto bytes = fx::read_bytes(dir_.file("stereo.mp3"));
  const auto frames = fx::mp3_frames(bytes);
  ASSERT_GT(frames.size(), 200u);
  constexpr std::uint8_t kChannelModeBits = 0xC0;  // the header's fourth byte, mono = 0b11
  // A quarter, a half and three quarters of the way: with about 230 frames these are more than 50
  // frames apart, so the effects of one do not reach the next.
  const std::size_t damaged[] = {frames.size() / 4, frames.size() / 2, 3 * frames.size() / 4};
  // Setting both bits gives mono whatever the mode was and leaves the rest of the byte alone. A
  // frame's length does not depend on its channel mode, so the frames that follow are still found.
  for (const std::size_t i : damaged) bytes[frames[i].first + 3] |= kChannelModeBits;
  fx::write_bytes(dir_.file("mixed.mp3"), bytes);
  const auto mixed = load_with_tags(dir_.file("mixed.mp3"), false);
  ASSERT_TRUE(mixed) << message_of(mixed);
  // At least the three changed frames are skipped, and at most three more that they spoil.
  EXPECT_GE(mixed->damage.skipped_frames(), 3u);
  EXPECT_LE(mixed->damage.skipped_frames(), 6u);
  EXPECT_FALSE(mixed->damage.cut);
  ASSERT_EQ(mixed->samples.size(), good->samples.size());
  const std::size_t after_last = (damaged[2] + 6) * kMp3Frame;  // past the frames its bit reservoir reaches
  EXPECT_LT(largest_difference(mixed->samples, good->samples, after_last, good->samples.size()), 1e-4f);
  // A factor of 1.06 is about 0.5 dB, the same margin as for the loudness and the true peak below.
  // Noise let through from a misread frame would exceed it.
  EXPECT_LE(peak_of(mixed->samples), peak_of(good->samples) * 1.06f);
  EXPECT_NEAR(mixed->loudness.loudness_lufs, good->loudness.loudness_lufs, 0.5);
  EXPECT_NEAR(mixed->loudness.true_peak_db, good->loudness.true_peak_db, 0.5);
}

TEST_F(Mp3Loading, AllFramesDamagedReportsTheFirstFailure) {
  fx::write_mp3(dir_.file("good.mp3"), fx::sine(440, 0.5, 44100), 1, 44100, {.version = fx::Id3Version::kNone});
  // The predicate picks every frame, so nothing can be decoded and the load fails instead of
  // returning silence.
  fx::damage_mp3_frames(dir_.file("good.mp3"), dir_.file("ruined.mp3"), [](std::size_t) { return true; });
  const auto decoded = load_with_tags(dir_.file("ruined.mp3"), false);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(),
            "Audio decoding error: " + dir_.file("ruined.mp3").string() +
                " (container='mp3', codec='mp3', stage=decode): malformed stream: Invalid data found when processing input");
}

TEST_F(Mp3Loading, AForgedFrameCountDoesNotExhaustMemory) {
  fx::write_mp3(dir_.file("good.mp3"), fx::sine(440, 1.0, 44100), 1, 44100, {.version = fx::Id3Version::kNone});
  auto bytes = fx::read_bytes(dir_.file("good.mp3"));
  // The first frame carries the encoder's "Info" header with the stream's frame count.
  const auto info = std::search(bytes.begin(), bytes.end(), std::begin("Info"), std::end("Info") - 1);
  ASSERT_NE(info, bytes.end());
  ASSERT_TRUE(info[7] & 1);  // the frame-count field is present
  // Bytes 8 to 11 after the start of "Info" hold the frame count. All ones claim 4294967295
  // frames, about 20 terabytes of mono float samples if memory were reserved for them up front.
  std::fill(info + 8, info + 12, 0xFF);
  fx::write_bytes(dir_.file("forged.mp3"), bytes);
  const auto decoded = load_with_tags(dir_.file("forged.mp3"), false);
  ASSERT_TRUE(decoded) << message_of(decoded);
  // The length must come from the frames really decoded, one second and a little padding, and not
  // from the forged count.
  EXPECT_NEAR(static_cast<double>(decoded->samples.size()), 44100.0, 3 * 1152.0);
}

const std::filesystem::path kRealMusic = "/usr/share/games/asc/music";  // Debian's asc-music

// Every 100th frame of a stretch of real music (encoded again at 44.1 kHz) declares half the
// length of its first granule's Huffman data (part2_3_length of its first channel, side
// information bits 20-31 of an MPEG-1 stereo frame): the decoder reads past the declared end,
// at times with no other sign of damage, and each such frame is counted damaged and left out.
TEST_F(Mp3Loading, HuffmanDataPastTheirDeclaredLengthAreDamage) {
  if (!std::filesystem::exists(kRealMusic)) GTEST_SKIP() << "Debian's asc-music is not installed (scripts/install-deps installs it)";
  // Takes 40 s from the middle of the track, about 1530 frames once encoded, and brings it to
  // stereo at 44.1 kHz so that the bit positions used below hold.
  ASSERT_EQ(fx::run_program({"ffmpeg", "-v", "error", "-nostdin", "-ss", "60", "-t", "40", "-i",
                             (kRealMusic / "machine_wars.mp3").string(), "-ac", "2", "-ar", "44100", "-f", "wav", "-y",
                             dir_.file("stretch.wav").string()}),
            0);
  ASSERT_EQ(fx::run_program({"lame", "--quiet", "--cbr", "-b", "128", dir_.file("stretch.wav").string(),
                             dir_.file("stretch.mp3").string()}),
            0);
  auto bytes = fx::read_bytes(dir_.file("stretch.mp3"));
  const auto frames = fx::mp3_frames(bytes);
  ASSERT_GT(frames.size(), 1000u);
  constexpr std::size_t kHeaderBytes = 4;
  std::size_t changed = 0;
  // Starting at 50 in steps of 100 changes about 15 frames, far enough apart to be counted
  // separately; `changed` grows along with `i`.
  for (std::size_t i = 50; i < frames.size(); i += 100, ++changed) {
    // The side information follows the 4-byte header, or the 16-bit checksum after it, which is
    // present when the lowest bit of the second header byte is 0.
    const std::size_t at = frames[i].first + kHeaderBytes + ((bytes[frames[i].first + 1] & 1) == 0 ? 2 : 0);
    std::uint32_t side = 0;
    // Reads four bytes with the highest first, so bits 20 to 31 of the side information end up as
    // the lowest 12 bits of `side`, which the mask 0xFFF selects.
    for (std::size_t b = 0; b < 4; ++b) side = side << 8 | bytes[at + b];
    const std::uint32_t length = side & 0xFFF;
    // A length of 0 would stay 0 when halved, and the frame would count as changed without being
    // so.
    ASSERT_GT(length, 1u);
    // Replaces just the 12 length bits, for instance 700 by 350; the 20 bits above them keep their
    // values.
    side = (side & ~0xFFFu) | length / 2;
    for (std::size_t b = 0; b < 4; ++b) bytes[at + b] = static_cast<std::uint8_t>(side >> (24 - 8 * b));
  }
  fx::write_bytes(dir_.file("short.mp3"), bytes);
  const auto decoded = load_with_tags(dir_.file("short.mp3"), false);
  ASSERT_TRUE(decoded) << message_of(decoded);
  EXPECT_GE(decoded->damage.damaged_frames, changed);
  // A changed frame may spoil one more on average: 15 changes allow 15 to 30 damaged frames.
  EXPECT_LE(decoded->damage.damaged_frames, 2 * changed);
  // The headers were not touched, so no frame may be counted as belonging to another stream
  // format.
  EXPECT_EQ(decoded->damage.foreign_frames, 0u);
}

// The sum of the squares of `samples`.
double energy_of(std::span<const float> samples) {
  double sum = 0.0;
  // Sums in double, because over millions of samples a float sum would lose the small squares.
  for (const float s : samples) sum += static_cast<double>(s) * s;
  return sum;
}

// The energy of FFmpeg's own decode of `track` with its default error handling, its channels
// averaged as the loader does.
double plain_decode_energy(const std::filesystem::path& track, const std::filesystem::path& pcm) {
  // EXPECT is used because ASSERT returns without a value and so does not compile in a function
  // that returns one.
  EXPECT_EQ(fx::run_program({"ffmpeg", "-v", "error", "-nostdin", "-i", track.string(), "-af",
                             "pan=mono|c0=0.5*c0+0.5*c1", "-f", "f32le", "-y", pcm.string()}),
            0);
  const auto bytes = fx::read_bytes(pcm);
  std::vector<float> samples(bytes.size() / sizeof(float));
  // The file holds little-endian 32-bit floats, copied as they are, which requires a host of the
  // same byte order.
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  // Removes the raw samples after each track, since one track's decode is large and the next call
  // writes to the same path.
  std::filesystem::remove(pcm);
  return energy_of(samples);
}

// Some encoders leave stuffing bits after a granule's Huffman data, as the standard allows;
// Debian's asc-music was encoded so. Its untouched tracks decode whole: no frame is taken for
// damage, and the decoded energy is FFmpeg's plain decode's.
TEST(LoadWithTags, GranulesFollowedByStuffingBitsAreNotTakenForDamage) {
  const std::filesystem::path& music = kRealMusic;
  if (!std::filesystem::exists(music)) GTEST_SKIP() << "Debian's asc-music is not installed (scripts/install-deps installs it)";
  if (!fx::program_available("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  fx::TempDir dir;
  for (const char* name : {"frontiers.mp3", "machine_wars.mp3", "time_to_strike.mp3"}) {
    SCOPED_TRACE(name);
    const auto decoded = load_with_tags(music / name, false);
    ASSERT_TRUE(decoded) << message_of(decoded);
    EXPECT_EQ(decoded->damage.damaged_frames, 0u);
    EXPECT_EQ(decoded->damage.foreign_frames, 0u);
    EXPECT_FALSE(decoded->damage.cut.has_value());
    const double plain = plain_decode_energy(music / name, dir.file("plain.f32"));
    // With a reference energy of 0 the tolerance below would be 0 too, and two empty decodes would
    // agree.
    ASSERT_GT(plain, 0.0);
    // Energies are compared, not samples, so the two decodes need not line up in time. Dropping
    // frames that hold more than a thousandth of the track's energy would show.
    EXPECT_NEAR(energy_of(decoded->samples), plain, 1e-3 * plain);
  }
}

}  // namespace
}  // namespace tymbra::core::audio
