/*
 * Writes enrichment progress to a file in a temporary directory and reads it back. The writer
 * takes two clocks from the test: a steady one that decides whether an unforced write is due, and
 * a wall clock that stamps the snapshot. The reader returns a whole snapshot or nothing, so the
 * refused inputs are tested beside the accepted ones.
 */
#include "cadentia/enrich/progress_file.hpp"

#include <gtest/gtest.h>

#include "enrich_test_support.hpp"

namespace cadentia::enrich {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(EnrichProgressWriter, ThinsUnforcedWritesToOneASecond) {
  TempDir dir;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The first clock reads the local variable by reference, so changing it below moves the writer's
  // time. The negative wall time shows that times before 1970 survive the round trip.
  ProgressClocks clocks{[&] { return now; }, [] { return std::int64_t{-86400}; }};
  EnrichProgressWriter writer(enrich_progress_path(dir.path()), clocks);
  EnrichReport counters;
  counters.tracks_skipped = 4;
  writer.write(-90000, counters, "track", 0, 9, true);
  writer.write(-90000, counters, "track", 1, 9, false);  // within the second: skipped
  auto snapshot = load_enrich_progress(dir.path());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->done, 0u);
  EXPECT_EQ(snapshot->tracks_skipped, 4u);
  EXPECT_EQ(snapshot->started_unix, -90000);
  EXPECT_EQ(snapshot->updated_unix, -86400);
  EXPECT_EQ(snapshot->pid, static_cast<std::uint32_t>(::getpid()));
  // A forced write goes through although no time has passed.
  writer.write(-90000, counters, "track", 2, 9, true);
  EXPECT_EQ(load_enrich_progress(dir.path())->done, 2u);
  // Exactly one second is enough for an unforced write.
  now += std::chrono::seconds(1);
  writer.write(-90000, counters, "track", 3, 9, false);
  EXPECT_EQ(load_enrich_progress(dir.path())->done, 3u);
  now -= std::chrono::seconds(5);  // a clock that went back counts as no time passed
  writer.write(-90000, counters, "track", 4, 9, false);
  EXPECT_EQ(load_enrich_progress(dir.path())->done, 3u);
}

TEST(EnrichProgressWriter, WritesTheMembersInFileOrder) {
  TempDir dir;
  EnrichProgressWriter writer(enrich_progress_path(dir.path()), {{}, [] { return std::int64_t{7}; }});
  // The report lists fetched, skipped, failed for each kind, but the file has fetched, failed,
  // skipped. The distinct values 1 to 9 expose a swap: artists must read 1, 3, 2.
  writer.write(5, EnrichReport{1, 2, 3, 4, 5, 6, 7, 8, 9, {}}, "done", 0, 0, true);
  const std::string text = testing::read_file(enrich_progress_path(dir.path()));
  const std::string tail =
      "  \"kind\": \"done\",\n  \"done\": 0,\n  \"total\": 0,\n  \"artists_fetched\": 1,\n  \"artists_failed\": 3,\n"
      "  \"artists_skipped\": 2,\n  \"tracks_fetched\": 4,\n  \"tracks_failed\": 6,\n  \"tracks_skipped\": 5,\n"
      "  \"albums_fetched\": 7,\n  \"albums_failed\": 9,\n  \"albums_skipped\": 8,\n  \"started_unix\": 5,\n"
      "  \"updated_unix\": 7\n}";
  // The process id varies from run to run, so only the text after it and the opening ten
  // characters are compared.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.substr(0, 10), "{\n  \"pid\":");
}

TEST(LoadEnrichProgress, ReadsOnlyWholeSnapshots) {
  // The albums_skipped member is left out here, so that each case can add it, or omit it to make
  // the snapshot incomplete.
  const std::string members =
      R"("pid": 1, "kind": "album", "done": 2, "total": 3, "artists_fetched": 0, "artists_failed": 0,
         "artists_skipped": 0, "tracks_fetched": 0, "tracks_failed": 0, "tracks_skipped": 0,
         "albums_fetched": 0, "albums_failed": 0, "started_unix": -5, "updated_unix": 6)";
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  // Unknown keys are ignored, but a missing or repeated one refuses the file. The array form lists
  // the 15 values in file order. The refused pid is 2 to the power 32, one above the 32-bit
  // maximum.
  const Case cases[] = {
      {"complete", "{" + members + R"(, "albums_skipped": 1})", true},
      {"extra key", "{" + members + R"(, "albums_skipped": 1, "extra": [1]})", true},
      {"array form", R"([1, "album", 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, -5, 6])", true},
      {"missing albums_skipped", "{" + members + "}", false},
      {"repeated key", "{" + members + R"(, "albums_skipped": 1, "done": 2})", false},
      {"pid too large", R"([4294967296, "album", 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, -5, 6])", false},
      {"negative count", R"([1, "album", -2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, -5, 6])", false},
      {"text after the brace", "{" + members + R"(, "albums_skipped": 1} x)", false},
      {"not JSON", "nope", false},
  };
  TempDir dir;
  // No file has been written yet, which also reads as no snapshot.
  EXPECT_FALSE(load_enrich_progress(dir.path()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(enrich_progress_path(dir.path()), c.text);
    const auto snapshot = load_enrich_progress(dir.path());
    EXPECT_EQ(snapshot.has_value(), c.readable);
    if (snapshot) {
      EXPECT_EQ(snapshot->started_unix, -5);
    }
  }
}

}  // namespace
}  // namespace cadentia::enrich
