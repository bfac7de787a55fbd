#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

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
using tymbra::core::audio::DecodeDamage;
using Bytes = std::vector<std::uint8_t>;
using Frames = std::vector<std::pair<std::size_t, std::size_t>>;

constexpr std::size_t kHeaderBytes = 4;
constexpr double kFrameSec = 1152.0 / 44100;
constexpr double kTrackSec = 30.0;
constexpr std::uint32_t kSeeds = 10;
// The share of a kind's copies that must keep each of the clean copy's figures.
constexpr double kHeld = 0.95;

// Distinct audio frames picked at random, away from the first (the encoder's length header) and
// the last.
std::vector<std::size_t> random_frames(const Frames& frames, std::size_t count, std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> pick(2, frames.size() - 2);
  std::set<std::size_t> picked;
  while (picked.size() < count) picked.insert(pick(random));
  return {picked.begin(), picked.end()};
}

// In 1 % of the frames, a run of random bytes of random length somewhere after the header: the
// side information, the checksum, the main data, or all of them.
void randomize_bytes(Bytes& bytes, const Frames& frames, std::mt19937& random) {
  for (const std::size_t i : random_frames(frames, frames.size() / 100, random)) {
    const auto [at, length] = frames[i];
    const std::size_t run = std::uniform_int_distribution<std::size_t>(8, length - kHeaderBytes)(random);
    const std::size_t from = at + kHeaderBytes + random() % (length - kHeaderBytes - run + 1);
    for (std::size_t b = from; b < from + run; ++b) bytes[b] = random() & 0xFF;
  }
}

// Cut in the middle of a frame between 80 % and 95 % of the track; the cut frame's index is `cut_at`.
std::function<void(Bytes&, const Frames&, std::mt19937&)> cut(std::size_t& cut_at) {
  return [&cut_at](Bytes& bytes, const Frames& frames, std::mt19937& random) {
    cut_at = std::uniform_int_distribution<std::size_t>(frames.size() * 4 / 5, frames.size() * 19 / 20)(random);
    const auto [at, length] = frames[cut_at];
    bytes.resize(at + length / 2);
  };
}

// Three frame headers rewritten: `mask` set in the header byte `index`.
std::function<void(Bytes&, const Frames&, std::mt19937&)> rewrite_headers(std::size_t index, std::uint8_t mask) {
  return [index, mask](Bytes& bytes, const Frames& frames, std::mt19937& random) {
    for (const std::size_t k : random_frames(frames, 3, random)) bytes[frames[k].first + index] |= mask;
  };
}

// What the report finds: damaged frames; three headers of another layout or rate, with the
// frames whose data the decoder then misreads (as damaged or foreign); a cut.
enum class Found { kDamagedFrames, kThreeHeaders, kCut };

struct Kind {
  const char* name;
  bool crc;  // the copy of the track whose frames carry a checksum
  Found found;
};

const Kind kKinds[] = {
    {"random bytes", false, Found::kDamagedFrames},
    {"random bytes, crc", true, Found::kDamagedFrames},
    {"mono headers", false, Found::kThreeHeaders},  // channel mode bits: mono
    {"48 kHz headers", false, Found::kThreeHeaders},  // sampling rate bits
    {"cut", false, Found::kCut},
};

std::function<void(Bytes&, const Frames&, std::mt19937&)> damage_of(const Kind& kind, std::size_t& cut_at) {
  const std::string name = kind.name;
  if (name == "mono headers") return rewrite_headers(3, 0xC0);
  if (name == "48 kHz headers") return rewrite_headers(2, 0x04);
  if (name == "cut") return cut(cut_at);
  return randomize_bytes;
}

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

// One damaged copy and what the test knows of it.
struct Copy {
  const Kind* kind;
  std::string track;
  std::string name;
  double file_sec;  // the audio the file holds: the clean copy's, or up to the cut
};

// Which of a kind's copies missed each figure of their clean copy.
struct Missed {
  std::size_t copies = 0;
  std::vector<std::string> timeline, tempo, loudness, key;
};

void expect_held(const std::string& figure, const std::vector<std::string>& missed, std::size_t copies) {
  const auto least = static_cast<std::size_t>(std::ceil(kHeld * static_cast<double>(copies)));
  std::string names;
  for (const std::string& name : missed) names += "\n  " + name;
  EXPECT_GE(copies - missed.size(), least) << figure << " missed by" << names;
}

// A damaged corpus: every kind of damage applied to each track with kSeeds seeds. The report
// names every copy's damage with its count, and at least kHeld of each kind's copies keep their
// clean copy's tempo within 0.5 %, decode to the length of the audio their file holds within a
// frame (reported cut short exactly when cut), and, when the file holds the whole track, keep
// the clean copy's loudness within 0.5 LU and its key. A header damaged so that the MPEG parser
// takes the bytes of the frames after it for fewer packets loses those frames from the timeline.
void hold_damaged_corpus(const std::vector<std::pair<std::string, Source>>& tracks) {
  fx::TempDir dir;
  std::vector<Copy> copies;
  for (const auto& [track, source] : tracks) {
    for (const bool crc : {false, true}) {
      const std::string clean = clean_name(track, crc);
      ASSERT_NO_FATAL_FAILURE(encode(source, crc, dir.file(clean)));
      const Bytes bytes = fx::read_bytes(dir.file(clean));
      const Frames frames = fx::mp3_frames(bytes);
      ASSERT_GT(frames.size(), 1000u);
      for (const Kind& kind : kKinds) {
        if (kind.crc != crc) continue;
        for (std::uint32_t seed = 0; seed < kSeeds; ++seed) {
          std::mt19937 random(seed);
          std::size_t cut_at = frames.size();
          Bytes damaged = bytes;
          damage_of(kind, cut_at)(damaged, frames, random);
          const std::string name = std::string(kind.name) + " " + std::to_string(seed) + " " + track + ".mp3";
          fx::write_bytes(dir.file(name), damaged);
          // Half of the cut frame is there: it decodes to a whole frame, or leaves one concealed.
          const double lost = cut_at < frames.size() ? static_cast<double>(frames.size() - cut_at) - 0.5 : 0.0;
          copies.push_back({&kind, track, name, -lost * kFrameSec});
        }
      }
    }
  }
  const auto report =
      cadentia::scan::scan_library(dir.path(), {cadentia::scan::default_features(), nullptr, nullptr});
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_TRUE(report->failed.empty());
  // Copies of one content (two cuts in one frame, say) share one analysis.
  EXPECT_EQ(report->analyzed + report->reused_hash_match, 2 * tracks.size() + copies.size());
  EXPECT_EQ(report->damaged_files.size(), copies.size());

  const Cache cache(dir.path());
  const auto index = cache.load_index_file().value().entries;
  const auto analysis = [&](const std::string& name) {
    return cache.load_record(index.at(name).content_hash).value().value().analysis;
  };
  const auto damage = [&](const std::string& name) {
    for (const DamagedFile& file : report->damaged_files)
      if (file.path == dir.file(name)) return file.damage;
    return DecodeDamage{};
  };
  std::map<std::string, Missed> missed;
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.name);
    const auto clean = analysis(clean_name(copy.track, copy.kind->crc));
    ASSERT_TRUE(clean.key.has_value());
    const auto copied = analysis(copy.name);
    const DecodeDamage found = damage(copy.name);
    const bool whole = copy.kind->found != Found::kCut;
    const std::string seen = fmt::format("{}: {} BPM of {}, {} s of {}, {} LUFS of {}, key {} of {}", copy.name,
                                         copied.bpm, clean.bpm, copied.duration_sec, clean.duration_sec + copy.file_sec,
                                         copied.loudness_lufs, clean.loudness_lufs, copied.key.value_or("none"),
                                         clean.key.value_or("none"));
    Missed& kind = missed[copy.kind->name];
    kind.copies += 1;
    if (std::fabs(copied.duration_sec - (clean.duration_sec + copy.file_sec)) > kFrameSec + 1e-3 ||
        found.cut.has_value() == whole) {
      kind.timeline.push_back(seen);
    }
    if (std::fabs(copied.bpm - clean.bpm) > 0.005f * clean.bpm) kind.tempo.push_back(seen);
    if (whole && std::fabs(copied.loudness_lufs - clean.loudness_lufs) > 0.5f) kind.loudness.push_back(seen);
    if (whole && copied.key != clean.key) kind.key.push_back(seen);
    if (copy.kind->found == Found::kDamagedFrames) {
      EXPECT_GT(found.skipped_frames(), 0u);
    }
    if (copy.kind->found == Found::kThreeHeaders) {
      EXPECT_GE(found.skipped_frames(), 3u);
      EXPECT_LE(found.skipped_frames(), 12u);
    }
    if (copy.kind->found == Found::kCut) {
      // The cut frame decodes from what is left of it, or not at all; or the decoder finds it
      // damaged (its main data cut off), and it is counted and left out with the frame before it.
      EXPECT_LE(found.skipped_frames(), 1u);
      if (found.cut) {
        EXPECT_NEAR(found.cut->decoded_sec, copied.duration_sec, 1e-3);
      }
    }
  }
  for (const auto& [kind, copy] : missed) {
    SCOPED_TRACE(kind);
    expect_held("the timeline", copy.timeline, copy.copies);
    expect_held("the tempo", copy.tempo, copy.copies);
    expect_held("the loudness", copy.loudness, copy.copies);
    expect_held("the key", copy.key, copy.copies);
  }
}

Source generated(std::uint32_t seed) {
  return [seed](const fs::path& wav) {
    const auto music = fx::generated_music({.seconds = kTrackSec, .bpm = 112.0 + seed, .drift = 0.0, .seed = seed});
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
