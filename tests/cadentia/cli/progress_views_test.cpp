/*
 * Checks the functions that turn durations and the scan and enrichment snapshots into human text
 * or JSON. The current time is an argument in Unix seconds, so ages, rates and staleness are exact
 * and no clock is read. Rates come from the span between a snapshot's start and update times,
 * while staleness comes from the gap between its update time and now.
 */
#include "cadentia/cli/progress_views.hpp"

#include <gtest/gtest.h>

#include "cadentia/enrich/progress_file.hpp"
#include "cadentia/scan/progress_snapshot.hpp"

namespace cadentia::cli {
namespace {

using std::chrono::nanoseconds;

// The cases sit on both sides of each unit change. From an hour up the seconds are dropped, not
// rounded: 7322 is 2h 2m 2s and prints 2h02m. Negative values stay in plain seconds.
TEST(HumanSecs, PicksTheUnitByMagnitude) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0s"}, {59, "59s"}, {60, "1m00s"}, {61, "1m01s"}, {3599, "59m59s"},
      {3600, "1h00m"}, {7322, "2h02m"}, {-5, "-5s"}};
  for (const auto& [seconds, text] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(human_secs(seconds), text);
  }
}

// The unit is chosen before rounding: 999'995'000 ns is 999.995 ms, still under a second, so it
// prints as 1000.00ms and not as 1.00s.
TEST(ElapsedText, TwoDecimalsInTheLargestUnit) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {83'456'000'000, "83.46s"}, {250'000'000, "250.00ms"}, {1'000'000'000, "1.00s"},
      {999'995'000, "1000.00ms"}, {3'004, "3.00µs"}, {7, "7.00ns"}, {0, "0.00ns"}};
  for (const auto& [nanos, text] : cases) {
    SCOPED_TRACE(nanos);
    EXPECT_EQ(elapsed_text(nanoseconds(nanos)), text);
  }
}

// A run in the middle of its analysis, with 30 of 90 files analysed. Counts not set here stay at
// their defaults, which the JSON test expects to be 0.
scan::ScanProgressSnapshot analysing(std::int64_t started, std::int64_t updated) {
  scan::ScanProgressSnapshot s;
  s.pid = 7;
  s.stage = "analyze";
  s.done = 10;
  s.total = 20;
  s.analyze_done = 30;
  s.analyze_total = 90;
  s.started_unix = started;
  s.updated_unix = updated;
  return s;
}

TEST(ScanProgressHuman, ShowsRateEtaAndStaleness) {
  // 30 files in 60 seconds is 0.5 per second or 30.0 per minute; the 60 files left then need 120
  // seconds, hence eta 2m00s.
  const auto s = analysing(1000, 1060);
  EXPECT_EQ(scan_progress_human(s, 1060 + 120),
            "analyze — 10/20 files decided; analysis 30/90 (33%), 30.0/min, eta 2m00s");
  // The limit is inclusive: an update 120 seconds old still counts as live, one of 121 seconds is
  // stale.
  EXPECT_EQ(scan_progress_human(s, 1060 + 121),
            "analyze — 10/20 files decided; analysis 30/90 (33%), 30.0/min, eta 2m00s [STALE — writer gone?]");
}

TEST(ScanProgressHuman, HashingWithNothingToAnalyseIsComplete) {
  scan::ScanProgressSnapshot s;
  s.stage = "hash";
  s.done = 3;
  s.total = 9;
  // While hashing, the analysis total carries a plus sign. 0 of 0 counts as 100% instead of
  // dividing by zero, and without a rate both rate and eta are left out.
  EXPECT_EQ(scan_progress_human(s, 0), "hash — 3/9 files decided; analysis 0/0+ (100%)");
}

TEST(ScanProgressHuman, FinishedRunIsNeverStale) {
  scan::ScanProgressSnapshot s;
  s.stage = "done";
  s.total = 12;
  s.analyzed = 5;
  s.reused_stat = 4;
  s.reused_hash = 2;
  s.failed = 1;
  // The last update is a million seconds old, yet no stale mark appears. Reused is 4 + 2.
  EXPECT_EQ(scan_progress_human(s, 1'000'000), "complete — 12 files (5 analyzed, 6 reused, 1 failed)");
}

TEST(ScanProgressJson, HoldsFieldsAndDerivedValuesInNameOrder) {
  EXPECT_EQ(scan_progress_json(analysing(1000, 1060), 1180),
            "{\"age_sec\":120,\"analyze_done\":30,\"analyze_pct\":33.333333333333336,\"analyze_per_sec\":0.5,"
            "\"analyze_total\":90,\"analyzed\":0,\"damaged_files\":0,\"done\":10,\"eta_sec\":120,\"failed\":0,"
            "\"live\":true,\"pid\":7,\"reused_hash\":0,\"reused_stat\":0,\"skipped_frames\":0,\"stage\":\"analyze\",\"started_unix\":1000,\"total\":20,"
            "\"updated_unix\":1060}");
  // Start and update are equal, so there is no elapsed time to divide by: rate and eta become
  // null. The age is 126 - 5 = 121, one past the live limit.
  const std::string stale = scan_progress_json(analysing(5, 5), 126);
  EXPECT_NE(stale.find("\"analyze_per_sec\":null"), std::string::npos);
  EXPECT_NE(stale.find("\"eta_sec\":null"), std::string::npos);
  EXPECT_NE(stale.find("\"live\":false"), std::string::npos);
}

TEST(EnrichProgress, HumanAndJsonForms) {
  enrich::EnrichProgressSnapshot s;
  s.kind = "track";
  s.done = 50;
  s.total = 200;
  s.artists_fetched = 10;
  s.tracks_fetched = 50;
  s.tracks_failed = 2;
  s.started_unix = 0;
  s.updated_unix = 100;
  EXPECT_EQ(enrich_progress_human(s, 100),
            "fetching tracks 50/200 (25%); run total 60 fetched, 2 failed, 30.0/min, eta 5m00s");
  const std::string document = enrich_progress_json(s, 100);
  EXPECT_TRUE(document.starts_with("{\"age_sec\":0,\"albums_failed\":0,")) << document;
  EXPECT_NE(document.find("\"pct\":25.0,\"per_sec\":0.5,\"pid\":0,"), std::string::npos) << document;
  // Only the kind changes; the same counts now print as a finished run, without percentage, rate
  // or eta.
  s.kind = "done";
  EXPECT_EQ(enrich_progress_human(s, 100), "complete — 60 fetched, 2 failed this run");
}

}  // namespace
}  // namespace cadentia::cli
