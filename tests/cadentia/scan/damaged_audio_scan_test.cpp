#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/freshness.hpp"
#include "cadentia/scan/scan_library.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/fixtures/generated_music.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = tymbra::fixtures;
using cadentia::scan::DamagedFile;
using cadentia::scan::cache::Cache;
using Bytes = std::vector<std::uint8_t>;
using Frames = std::vector<std::pair<std::size_t, std::size_t>>;

constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kCrcBytes = 2;
constexpr std::size_t kStereoSideInfoBytes = 32;  // MPEG-1 Layer III, two channels

// Random main data in four frames: header, checksum and side information intact, so the decoder
// takes the frames as valid and its Huffman decoding runs through noise.
void randomize_main_data(Bytes& bytes, const Frames& frames, std::mt19937& random) {
  for (const std::size_t k : {1, 2, 3, 4}) {
    const auto [at, length] = frames[k * frames.size() / 5];
    const std::size_t crc = (bytes[at + 1] & 1) == 0 ? kCrcBytes : 0;
    for (std::size_t b = at + kHeaderBytes + crc + kStereoSideInfoBytes; b < at + length; ++b) bytes[b] = random() & 0xFF;
  }
}

// Eight random bytes, anywhere after the header, in 1 % of the frames.
void randomize_bytes(Bytes& bytes, const Frames& frames, std::mt19937& random) {
  for (std::size_t i = 50; i < frames.size(); i += 100) {
    const auto [at, length] = frames[i];
    for (int n = 0; n < 8; ++n) bytes[at + kHeaderBytes + random() % (length - kHeaderBytes)] = random() & 0xFF;
  }
}

constexpr std::size_t kCutFrames = 16;  // 0.4 s, 1 % of the track

// The file cut in the middle of its sixteenth frame from the end.
void cut(Bytes& bytes, const Frames& frames, std::mt19937&) {
  const auto [at, length] = frames[frames.size() - kCutFrames];
  bytes.resize(at + length / 2);
}

// Three frame headers rewritten: `mask` set in the header byte `index`.
std::function<void(Bytes&, const Frames&, std::mt19937&)> rewrite_headers(std::size_t index, std::uint8_t mask) {
  return [index, mask](Bytes& bytes, const Frames& frames, std::mt19937&) {
    for (const std::size_t k : {1, 2, 3}) bytes[frames[k * frames.size() / 4].first + index] |= mask;
  };
}

// What the report finds: damaged frames; three headers of another layout or rate, with the
// frames whose data the decoder then misreads (as damaged or foreign); a cut.
enum class Found { kDamagedFrames, kThreeHeaders, kCut };

struct Copy {
  const char* name;
  bool crc;  // the copy of the track whose frames carry a checksum
  std::function<void(Bytes&, const Frames&, std::mt19937&)> damage;
  // The true peak stays within 1 dB of the clean copy's. Random bytes in the side information of
  // a frame without a checksum (its gains, say) decode to a valid frame as loud as they make it:
  // only the level check, the last line, stands in their way.
  bool holds_peak;
  Found found;
};

const Copy kCopies[] = {
    {"random main data", false, randomize_main_data, true, Found::kDamagedFrames},
    {"random main data, crc", true, randomize_main_data, true, Found::kDamagedFrames},
    {"random bytes", false, randomize_bytes, false, Found::kDamagedFrames},
    {"random bytes, crc", true, randomize_bytes, true, Found::kDamagedFrames},
    {"cut", false, cut, true, Found::kCut},
    {"mono headers", false, rewrite_headers(3, 0xC0), false, Found::kThreeHeaders},  // channel mode bits: mono
    {"48 kHz headers", false, rewrite_headers(2, 0x04), false, Found::kThreeHeaders},  // sampling rate bits
};

// A clean track: writes its stereo samples at 44.1 kHz as a WAV file.
using Source = std::function<void(const fs::path& wav)>;

// The track encoded at 128 kb/s, with a checksum in every frame when `crc` is set.
void encode(const Source& source, bool crc, const fs::path& path) {
  const fs::path wav = fs::path(path).replace_extension(".wav.source");
  source(wav);
  std::vector<std::string> argv = {"lame", "--quiet", "--cbr", "-b", "128", wav.string(), path.string()};
  if (crc) argv.insert(argv.begin() + 1, "-p");
  ASSERT_EQ(fx::run_program(argv), 0);
  fs::remove(wav);
}

std::string clean_name(const std::string& track, bool crc) { return (crc ? "clean, crc " : "clean ") + track + ".mp3"; }

std::string copy_name(const Copy& copy, const std::string& track) { return std::string(copy.name) + " " + track + ".mp3"; }

constexpr double kTrackSec = 40.0;

// A damaged corpus: every kind of damage applied to each track. Each copy scans to its clean
// copy's loudness, tempo and key (and true peak, where its headers are intact), and the report
// names each copy's damage with its count.
void hold_damaged_corpus(const std::vector<std::pair<std::string, Source>>& tracks) {
  fx::TempDir dir;
  std::mt19937 random(220);
  for (const auto& [track, source] : tracks) {
    for (const bool crc : {false, true}) {
      const fs::path clean = dir.file(clean_name(track, crc));
      ASSERT_NO_FATAL_FAILURE(encode(source, crc, clean));
      const Bytes bytes = fx::read_bytes(clean);
      const Frames frames = fx::mp3_frames(bytes);
      ASSERT_GT(frames.size(), 1000u);
      for (const Copy& copy : kCopies) {
        if (copy.crc != crc) continue;
        Bytes damaged = bytes;
        copy.damage(damaged, frames, random);
        fx::write_bytes(dir.file(copy_name(copy, track)), damaged);
      }
    }
  }
  const auto report =
      cadentia::scan::scan_library(dir.path(), {cadentia::scan::default_features(), nullptr, nullptr});
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_TRUE(report->failed.empty());
  EXPECT_EQ(report->analyzed, tracks.size() * (2u + std::size(kCopies)));

  const Cache cache(dir.path());
  const auto index = cache.load_index_file().value().entries;
  const auto analysis = [&](const std::string& name) {
    return cache.load_record(index.at(name).content_hash).value().value().analysis;
  };
  const auto damage = [&](const std::string& name) {
    for (const DamagedFile& file : report->damaged_files)
      if (file.path == dir.file(name)) return file.damage;
    return tymbra::core::audio::DecodeDamage{};
  };
  EXPECT_EQ(report->damaged_files.size(), tracks.size() * std::size(kCopies));
  for (const auto& [track, source] : tracks) {
    for (const Copy& copy : kCopies) {
      const std::string name = copy_name(copy, track);
      SCOPED_TRACE(name);
      const auto clean = analysis(clean_name(track, copy.crc));
      ASSERT_TRUE(clean.key.has_value());
      const auto copied = analysis(name);
      EXPECT_NEAR(copied.loudness_lufs, clean.loudness_lufs, 0.5f);
      if (copy.holds_peak) {
        EXPECT_NEAR(copied.true_peak_db.value(), clean.true_peak_db.value(), 1.0f);
      }
      EXPECT_NEAR(copied.bpm, clean.bpm, 0.005f * clean.bpm);
      EXPECT_EQ(copied.key, clean.key);
      const auto found = damage(name);
      EXPECT_EQ(found.cut.has_value(), copy.found == Found::kCut);
      if (copy.found == Found::kDamagedFrames) {
        EXPECT_GT(found.damaged_frames, 0u);
      }
      if (copy.found == Found::kThreeHeaders) {
        EXPECT_GE(found.skipped_frames(), 3u);
        EXPECT_LE(found.skipped_frames(), 12u);
      }
      if (copy.found == Found::kCut) {
        constexpr double kFrameSec = 1152.0 / 44100;
        EXPECT_NEAR(found.cut->declared_sec, kTrackSec, 3 * kFrameSec);  // with the encoder's delay and padding
        // The cut frame decodes from what is left of it, or not at all; or the decoder finds it
        // damaged (its main data cut off), and it is counted and left out with the frame before it.
        EXPECT_LE(found.skipped_frames(), 1u);
        const double lost = found.skipped_frames() == 0 ? kCutFrames - 0.5 : kCutFrames + 1.0;
        EXPECT_NEAR(found.cut->declared_sec - found.cut->decoded_sec, lost * kFrameSec, kFrameSec);
      }
    }
  }
}

Source generated(std::uint32_t seed) {
  return [seed](const fs::path& wav) {
    const auto music = fx::generated_music({.seconds = kTrackSec, .bpm = 112.0 + seed, .seed = seed});
    fx::write_wav(wav, fx::interleave({music.left, music.right}), 2, 44100);
  };
}

TEST(DamagedAudio, CopiesScanToTheCleanFiguresAndTheReportNamesTheirDamage) {
  hold_damaged_corpus({{"generated 5", generated(5)}, {"generated 9", generated(9)}});
}

// Real music that Debian ships (asc-music, a game's soundtrack, 22.05 kHz MP3s): a stretch from
// the middle of a track, decoded and encoded again so that its frames have the layout, rate and
// checksums the damage expects.
const fs::path kRealMusic = "/usr/share/games/asc/music";

Source real(const std::string& file) {
  return [file](const fs::path& wav) {
    ASSERT_EQ(fx::run_program({"ffmpeg", "-v", "error", "-nostdin", "-ss", "60", "-t", std::to_string(kTrackSec), "-i",
                               (kRealMusic / file).string(), "-ac", "2", "-ar", "44100", "-f", "wav", "-y", wav.string()}),
              0);
  };
}

TEST(DamagedAudio, RealMusicCopiesScanToTheCleanFiguresAndTheReportNamesTheirDamage) {
  if (!fs::exists(kRealMusic)) GTEST_SKIP() << "Debian's asc-music is not installed (scripts/install-deps installs it)";
  hold_damaged_corpus({{"time to strike", real("time_to_strike.mp3")},
                       {"machine wars", real("machine_wars.mp3")},
                       {"frontiers", real("frontiers.mp3")}});
}

}  // namespace
