/*
 * Runs TymbraAnalyzer over small audio files that each test writes into its own temporary folder,
 * and compares the resulting record, or the error, with what the feature list calls for. The
 * analyzer is built from that list and a checked model text, and each analysis pairs a file on
 * disk with a made-up source identity. The last test goes through scan_library instead, where a
 * track that fails is listed beside its path while the scan itself still succeeds.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/freshness.hpp"
#include "cadentia/scan/progress_snapshot.hpp"
#include "cadentia/scan/scan_library.hpp"
#include "cadentia/scan/tymbra_analyzer.hpp"
#include "cadentia/scan/vocalness_check.hpp"
#include "cadentia/scan/vocalness_model_text.hpp"
#include "cadentia/support/click_track.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = tymbra::fixtures;
using cadentia::scan::ScanProgress;
using cadentia::scan::ScanStage;
using cadentia::scan::TymbraAnalyzer;
using cadentia::scan::cache::Cache;
using Names = std::vector<std::string>;

// The hash is 64 times 'a' rather than a digest of the file, so a record whose source equals this
// one took its identity from the caller.
cadentia::record::SourceInfo source_of(const std::string& relative) {
  return {std::string(64, 'a'), "mp3-audio-v1", relative, 1, "mp3"};
}

// The model is handed over for every feature list, also one without "aggression". The default
// model text carries the id that the check accepts.
TymbraAnalyzer analyzer_for(const Names& features) {
  const auto model = cadentia::scan::checked_vocalness_model(cadentia::testing::vocalness_model_text());
  return TymbraAnalyzer(TymbraAnalyzer::scan_config(features, model.value()));
}

using cadentia::testing::write_track;

TEST(TymbraAnalyzer, AnalysesAtTheNativeRateAndCopiesTheSource) {
  fx::TempDir dir;
  write_track(dir.file("44k.mp3"), 440.0, 44100, "Forty-four");
  write_track(dir.file("22k.mp3"), 330.0, 22050, "Twenty-two");
  // The two rates guard against a fixed analysis rate: whichever value it had, at least one row
  // would report the wrong sample_rate. The 44100 Hz file runs both with and without aggression,
  // so that feature cannot change the rate unnoticed.
  const struct {
    const char* file;
    // A row that wants aggression must name it first, because the trace label and the confidence
    // check look only at features[0].
    Names features;
    std::uint32_t rate;
  } cases[] = {{"44k.mp3", {"key", "tags"}, 44100}, {"44k.mp3", {"aggression", "tags"}, 44100},
               {"22k.mp3", {"aggression", "tags"}, 22050}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.features[0] == "aggression" ? " with aggression" : ""));
    const auto track = analyzer_for(c.features).analyze_one({dir.file(c.file), source_of(c.file)});
    ASSERT_TRUE(track.has_value()) << track.error().message();
    EXPECT_FALSE(track->damage.any());
    const auto* record = &track->record;
    EXPECT_EQ(record->record_version, 1u);
    EXPECT_EQ(record->source, source_of(c.file));
    EXPECT_EQ(record->analysis.provenance.mode, "playlist");
    EXPECT_EQ(record->analysis.provenance.sample_rate, c.rate);
    ASSERT_TRUE(record->tags.has_value());
    EXPECT_TRUE(record->tags->title.has_value());
    // A record just made has to count as fresh for the very list it was made with.
    EXPECT_TRUE(cadentia::scan::record_is_fresh_for_features(*record, c.features));
    EXPECT_EQ(record->analysis.aggression_confidence.has_value(), c.features[0] == "aggression");
  }
}

// A file's loudness, true peak and gain come from its channels, not its mono mix: a stereo sine
// with one channel inverted cancels in the mix but plays at full level. Both analysis roads.
TEST(TymbraAnalyzer, MeasuresLoudnessOverTheFilesChannels) {
  fx::TempDir dir;
  const auto sine = fx::sine(1000.0, 6.0, 44100, 0.8f);
  auto inverted = sine;
  for (float& x : inverted) x = -x;
  fx::write_wav(dir.file("antiphase.wav"), fx::interleave({sine, inverted}), 2, 44100, fx::WavEncoding::kFloat32);
  // The silent channel adds nothing to the sum of mean squares, so this file must measure the same
  // as the mono one. An averaged mix would halve the amplitude and read about 6 dB lower.
  fx::write_wav(dir.file("one_side.wav"), fx::interleave({sine, fx::silence(6.0, 44100)}), 2, 44100,
                fx::WavEncoding::kFloat32);
  fx::write_wav(dir.file("mono.wav"), sine, 1, 44100, fx::WavEncoding::kFloat32);
  // By hand: the K-weighting's gain at 1 kHz offsets its -0.691 dB, so the loudness is the sum
  // of the channels' mean squares, 0.32 each.
  const float two_channels = 10.0f * std::log10(0.64f), one_channel = 10.0f * std::log10(0.32f);
  // A sine of peak 0.8 has a mean square of 0.8 * 0.8 / 2 = 0.32. One channel therefore gives
  // about -4.95 and two give about -1.94, with expected gains of about -13.05 and -16.06.
  const struct {
    const char* file;
    float loudness;
  } cases[] = {{"antiphase.wav", two_channels}, {"one_side.wav", one_channel}, {"mono.wav", one_channel}};
  for (const Names& features : {Names{"loudness"}, Names{"loudness", "aggression"}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} with {} features", c.file, features.size()));
      const auto track = analyzer_for(features).analyze_one({dir.file(c.file), source_of(c.file)});
      ASSERT_TRUE(track.has_value()) << track.error().message();
      const auto& a = track->record.analysis;
      EXPECT_NEAR(a.loudness_lufs, c.loudness, 0.1f);
      // The peak is the highest of the channels and not their sum, so all three files share one
      // expected value, about -1.94 dB.
      EXPECT_NEAR(a.true_peak_db.value(), 20.0f * std::log10(0.8f), 0.05f);
      EXPECT_NEAR(a.replaygain_db.value(), -18.0f - c.loudness, 0.1f);
      // The tone is steady, so its loudest momentary window should sit at the overall loudness.
      EXPECT_NEAR(a.loudness_momentary_max_db.value(), c.loudness, 0.2f);
    }
  }
}

TEST(TymbraAnalyzer, FailsWithTheLibrarysError) {
  fx::TempDir dir;
  // The file does not exist either, yet the message has to name the unknown feature.
  const auto unknown = analyzer_for({"key", "no_such_feature"}).analyze_one({dir.file("absent.mp3"), source_of("a")});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().message().find("no_such_feature"), std::string::npos) << unknown.error().message();

  // The bytes hold no 0xFF, which an MPEG frame header starts with, so there is nothing to decode
  // despite the file's extension.
  fx::write_bytes(dir.file("text.mp3"), std::vector<std::uint8_t>(2000, 'z'));
  const auto undecodable = analyzer_for({"key"}).analyze_one({dir.file("text.mp3"), source_of("text.mp3")});
  EXPECT_FALSE(undecodable.has_value());
}

// A transform that fails (as one FFTW cannot plan) fails the analysis of the track, with or
// without aggression, and the scan names it among its failures instead of ending the process.
TEST(TymbraAnalyzer, AFailedTransformFailsTheTrackInTheScanReport) {
  fx::TempDir dir;
  write_track(dir.file("a.mp3"), 440.0, 44100, "A");
  const struct {
    const char* name;
    Names features;
  } cases[] = {{"without aggression", {"key"}}, {"default", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case's scan may have left in the library, so that each case starts
    // from the bare track.
    fs::remove_all(dir.file(".cadentia"));
    // The switch outlives a single call, so a guard turns it off at the end of each pass, also
    // when an ASSERT returns early. Left on, it would make later tests in the process fail.
    struct FailingTransforms {
      FailingTransforms() { tymbra::core::fft::fail_transforms_for_testing(true); }
      ~FailingTransforms() { tymbra::core::fft::fail_transforms_for_testing(false); }
    } failing;
    // An empty list in the table stands for the default features.
    const auto features = c.features.empty() ? cadentia::scan::default_features() : c.features;
    const auto report = cadentia::scan::scan_library(dir.path(), {features, nullptr, nullptr});
    ASSERT_TRUE(report.has_value()) << report.error().message();
    // Comparing the whole list also proves that the track is reported once and that nothing else
    // failed.
    EXPECT_EQ(report->failed, (std::vector<cadentia::scan::ScanFailure>{
                                  {dir.file("a.mp3"), "audio analysis error: FFT error: cannot transform a frame of 2048 samples"}}));
  }
}

}  // namespace
