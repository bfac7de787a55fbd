/*
 * Scans real MP3 files through scan_library with the analyzer it uses by default, and checks the
 * counts, the reuse between scans and the saved records. The fixture's library is built once for
 * the suite, and its cache stays in the folder, so the scans in the first test depend on their
 * order: a full scan, one that finds nothing to do, then one after a rename and a damaged record.
 * The test of damaged frames works in a folder of its own.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/freshness.hpp"
#include "cadentia/scan/progress_snapshot.hpp"
#include "cadentia/scan/scan_library.hpp"
#include "cadentia/support/click_track.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/fixtures/generated_music.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = tymbra::fixtures;
using cadentia::scan::ScanProgress;
using cadentia::scan::ScanStage;
using cadentia::scan::cache::Cache;
using Names = std::vector<std::string>;

using cadentia::testing::write_track;

// Writes another title into the file's trailing ID3v1 tag; its audio stays as it was.
void retitle_id3v1(std::vector<std::uint8_t>& bytes, const std::string& title) {
  // An ID3v1 tag is the last 128 bytes of a file: "TAG", then a title of 30 bytes. Longer titles
  // are cut there and shorter ones padded with zeros, so "Copy 3" fills 6 bytes and leaves 24
  // zero.
  constexpr std::size_t kTagBytes = 128, kTitleOffset = 3, kTitleBytes = 30;
  ASSERT_GE(bytes.size(), kTagBytes);
  const std::size_t tag = bytes.size() - kTagBytes;
  ASSERT_EQ(std::string(bytes.begin() + tag, bytes.begin() + tag + 3), "TAG");
  for (std::size_t i = 0; i < kTitleBytes; ++i)
    bytes[tag + kTitleOffset + i] = i < title.size() ? static_cast<std::uint8_t>(title[i]) : 0;
}

// A library of 21 MP3 files: 8 distinct tracks, copies of them with other tags, nested and
// hidden folders, one file that does not decode.
class RealLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fx::TempDir();
    const fs::path root = dir_->path();
    // Tracks go to album t % 3, so track 5 lies in album2. The numeric argument runs from 200 to
    // 620 and the sample rate alternates, which keeps the eight contents distinct.
    for (int t = 0; t < 8; ++t)
      write_track(root / fmt::format("album{}/track{}.mp3", t % 3, t), 200.0 + 60.0 * t, t % 2 ? 44100 : 22050,
                  fmt::format("Track {}", t));
    // Twelve copies of eight tracks: tracks 0 to 3 are copied twice, 4 to 7 once. Copy 10 comes
    // from track 2, in album2.
    for (int c = 0; c < 12; ++c) {
      const fs::path copy = root / fmt::format("copies/deep/c{:02}.mp3", c);
      fs::create_directories(copy.parent_path());
      auto bytes = fx::read_bytes(root / fmt::format("album{}/track{}.mp3", (c % 8) % 3, c % 8));
      // The file's bytes change but its audio does not; the scan is expected to see the copy as
      // the same content.
      retitle_id3v1(bytes, fmt::format("Copy {}", c));
      fx::write_bytes(copy, bytes);
    }
    fs::create_directories(root / ".hidden");
    // Must not be counted: 8 tracks, 12 copies and the broken file already make the 21.
    fs::copy_file(root / "album0/track0.mp3", root / ".hidden/skipped.mp3");
    // A run of 'z' holds no MP3 frame sync, which starts with the byte 0xFF, so nothing can be
    // decoded.
    fx::write_bytes(root / "broken.mp3", std::vector<std::uint8_t>(4000, 'z'));
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path root() { return dir_->path(); }
  static cadentia::scan::ScanReport scan(std::vector<ScanProgress>* events = nullptr) {
    cadentia::scan::ScanOptions options{cadentia::scan::default_features(), nullptr, nullptr};
    if (events) options.progress = [events](const ScanProgress& p) { events->push_back(p); };
    auto report = cadentia::scan::scan_library(root(), options);
    EXPECT_TRUE(report.has_value()) << report.error().message();
    // An empty report after a failed scan lets the caller's own expectations fail instead of
    // ending the test program.
    return report.value_or(cadentia::scan::ScanReport{});
  }
  static fx::TempDir* dir_;
};
fx::TempDir* RealLibrary::dir_ = nullptr;

TEST_F(RealLibrary, ScansAnalyseEachContentOnceThenReuse) {
  const auto first = scan();
  EXPECT_EQ(first.total_files, 21u);
  EXPECT_EQ(first.analyzed, 8u);
  EXPECT_EQ(first.reused_hash_match, 12u);
  ASSERT_EQ(first.failed.size(), 1u);
  EXPECT_EQ(first.failed[0].path, root() / "broken.mp3");
  EXPECT_TRUE(first.failed[0].message.starts_with("audio analysis error: ")) << first.failed[0].message;
  EXPECT_EQ(cadentia::scan::load_scan_progress(root())->stage, "done");

  std::vector<ScanProgress> events;
  const auto second = scan(&events);
  // The 20 good files match by their stat alone; the broken one is the 21st.
  EXPECT_EQ(second.reused_stat_match, 20u);
  EXPECT_EQ(second.analyzed, 0u);
  std::size_t hashed = 0;
  for (const auto& e : events) hashed += e.stage == ScanStage::kHash;
  EXPECT_EQ(hashed, 0u);  // the broken file failed for good: remembered as it is

  // The content is unchanged but the path is new to the index, so this file has to be recognised
  // by its hash.
  fs::rename(root() / "album1/track1.mp3", root() / "album2/renamed.mp3");
  const Cache cache(root());
  const std::string damaged_hash = cache.load_index_file()->entries.at("album2/track2.mp3").content_hash;
  cadentia::testing::write_file(cache.record_path(damaged_hash), "{\"record_version\": 1, \"sou");
  const auto third = scan();
  EXPECT_EQ(third.analyzed, 1u);  // the damaged record's content
  EXPECT_EQ(third.damaged_records, 1u);
  // A lower bound, because copies of the damaged track can also be counted as hash matches once it
  // has been analysed.
  EXPECT_GE(third.reused_hash_match, 1u);  // the renamed file
  EXPECT_EQ(third.analyzed + third.reused_hash_match + third.reused_stat_match + third.failed.size(), 21u);
  // The record is shared by all copies of the track, and its path now follows the renamed file.
  EXPECT_EQ(cache.load_record(cache.load_index_file()->entries.at("album2/renamed.mp3").content_hash)
                .value()
                ->source.path,
            "album2/renamed.mp3");
}

// A copy of a stereo track with three frame headers marked mono scans to the intact track's
// figures: the decoder's noise for those frames stays out of the record, and the report names
// the file with its count.
TEST(DamagedFrames, AreSkippedCountedAndKeptOutOfTheRecord) {
  fx::TempDir dir;
  const auto music = fx::generated_music({.seconds = 30.0, .bpm = 118.0, .seed = 7});
  fx::write_mp3(dir.file("intact.mp3"), fx::interleave({music.left, music.right}), 2, 44100);
  auto bytes = fx::read_bytes(dir.file("intact.mp3"));
  const auto frames = fx::mp3_frames(bytes);
  // 30 seconds at 44100 Hz in frames of 1152 samples make about 1148 frames, so three marked ones
  // are a small share.
  ASSERT_GT(frames.size(), 1000u);
  // Both bits of the channel mode field set mean mono, so OR-ing them in changes the mode whatever
  // it was and leaves the lower six bits alone.
  constexpr std::uint8_t kMonoChannelMode = 0xC0;  // the header's fourth byte
  for (const std::size_t i : {frames.size() / 4, frames.size() / 2, 3 * frames.size() / 4})
    bytes[frames[i].first + 3] |= kMonoChannelMode;
  fx::write_bytes(dir.file("damaged.mp3"), bytes);

  const auto report =
      cadentia::scan::scan_library(dir.path(), {cadentia::scan::default_features(), nullptr, nullptr});
  ASSERT_TRUE(report.has_value()) << report.error().message();
  // Both files are analysed: the changed headers give the copy a content of its own. It is listed
  // as damaged, not as failed.
  EXPECT_EQ(report->analyzed, 2u);
  EXPECT_TRUE(report->failed.empty());
  EXPECT_EQ(report->damaged_files,
            (std::vector<cadentia::scan::DamagedFile>{{dir.file("damaged.mp3"), {.damaged_frames = 3, .foreign_frames = 0, .cut = std::nullopt}}}));

  const Cache cache(dir.path());
  const auto index = cache.load_index_file().value().entries;
  const auto intact = cache.load_record(index.at("intact.mp3").content_hash).value().value().analysis;
  const auto damaged = cache.load_record(index.at("damaged.mp3").content_hash).value().value().analysis;
  EXPECT_NEAR(damaged.loudness_lufs, intact.loudness_lufs, 0.5f);
  EXPECT_NEAR(damaged.true_peak_db.value(), intact.true_peak_db.value(), 0.5f);
  EXPECT_NEAR(damaged.bpm, intact.bpm, 0.01f * intact.bpm);
  // Without this, two records with a tempo of 0 would pass the comparison above, whose tolerance
  // is 1% of the intact tempo.
  EXPECT_GT(intact.bpm, 0.0f);
}

}  // namespace
