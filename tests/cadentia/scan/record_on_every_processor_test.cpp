#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cadentia/scan/scan_library.hpp"
#include "cadentia/scan/tymbra_analyzer.hpp"
#include "cadentia/scan/vocalness_check.hpp"
#include "cadentia/scan/vocalness_model_text.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/fixtures/generated_music.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = tymbra::fixtures;

// The child run's arguments: the track to analyse and where to write its record.
constexpr char kTrackVariable[] = "CADENTIA_RECORD_TRACK";
constexpr char kRecordVariable[] = "CADENTIA_RECORD_OUT";

// The record text the scan would save for `track`, with every default feature.
std::string record_text(const fs::path& track) {
  const auto model = cadentia::scan::checked_vocalness_model(cadentia::testing::vocalness_model_text());
  const cadentia::scan::TymbraAnalyzer analyzer(
      cadentia::scan::TymbraAnalyzer::scan_config(cadentia::scan::default_features(), model.value()));
  const auto analysed = analyzer.analyze_one({track, {std::string(64, 'a'), "mp3-audio-v1", "t.mp3", 1, "mp3"}});
  if (!analysed) return "error: " + analysed.error().message();
  auto text = analysed->record.to_json_pretty();
  return text ? *text : "error: " + text.error().message();
}

// Run by the test below in a child process, on an emulated processor: writes the record.
TEST(RecordOnEveryProcessor, WritesTheRecordOfItsTrack) {
  const char* track = std::getenv(kTrackVariable);
  const char* out = std::getenv(kRecordVariable);
  if (!track || !out) GTEST_SKIP() << "run by RecordOnEveryProcessor.IsTheSameWithoutAvx";
  const std::string text = record_text(track);
  fx::write_bytes(out, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A processor without AVX (emulated: a Nehalem) runs the default clones of every vector loop and
// FFTW's SSE2 codelets; its record of a track is the one this processor makes, byte for byte.
TEST(RecordOnEveryProcessor, IsTheSameWithoutAvx) {
  if (std::getenv(kTrackVariable)) GTEST_SKIP() << "the child run";
  if (!fx::program_available("qemu-x86_64")) GTEST_SKIP() << "qemu-x86_64 (Debian's qemu-user) is not installed";
#if defined(__SANITIZE_ADDRESS__)
  // The emulator backs the sanitizer's terabytes of shadow memory for real and is killed.
  GTEST_SKIP() << "an emulated processor cannot hold the sanitizer's shadow memory";
#endif
  fx::TempDir dir;
  const auto music = fx::generated_music({.seconds = 30.0, .bpm = 124.0, .seed = 11});
  fx::write_mp3(dir.file("t.mp3"), fx::interleave({music.left, music.right}), 2, 44100);
  const std::string here = record_text(dir.file("t.mp3"));
  ASSERT_EQ(here.rfind("error: ", 0), std::string::npos) << here;

  ::setenv(kTrackVariable, dir.file("t.mp3").c_str(), 1);
  ::setenv(kRecordVariable, dir.file("nehalem.json").c_str(), 1);
  const int status = fx::run_program({"qemu-x86_64", "-cpu", "Nehalem", fs::read_symlink("/proc/self/exe").string(),
                                      "--gtest_filter=RecordOnEveryProcessor.WritesTheRecordOfItsTrack"});
  ::unsetenv(kTrackVariable);
  ::unsetenv(kRecordVariable);
  ASSERT_EQ(status, 0);
  const auto there = fx::read_bytes(dir.file("nehalem.json"));
  EXPECT_EQ(std::string(there.begin(), there.end()), here);
}

}  // namespace
