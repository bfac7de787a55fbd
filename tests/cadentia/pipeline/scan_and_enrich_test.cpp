#include "cadentia/pipeline/scan_and_enrich.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "cadentia/enrich/enrich_run.hpp"
#include "cadentia/enrich/enrich_test_support.hpp"

namespace cadentia::pipeline {
namespace {

using enrich::testing::FakeApi;
using enrich::testing::TempDir;
using enrich::testing::write_file;

ScanRunner scan_giving(std::expected<scan::ScanReport, error::CadentiaError> outcome) {
  // The lambda keeps its own copy of the outcome and returns a copy of it per call, whatever path
  // and options it is given.
  return [outcome](const std::filesystem::path&, const scan::ScanOptions&) { return outcome; };
}

scan::ScanReport report_of(std::size_t files) {
  scan::ScanReport report;
  // Both counters get the same number, so the report is consistent: report_of(3) describes three
  // files, all of them reused.
  report.total_files = files;
  report.reused_stat_match = files;
  return report;
}

TEST(ScanAndEnrich, CarriesTheScanReportAndTheEnrichmentReport) {
  TempDir library;
  FakeApi api;
  const auto result = scan_and_enrich_library_with(library.path(), {}, {}, api, scan_giving(report_of(3)));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->scan.total_files, 3u);
  ASSERT_TRUE(result->enrich.has_value());
  EXPECT_EQ(result->enrich->artists_fetched, 0u);
  EXPECT_FALSE(result->enrich_error.has_value());
  EXPECT_TRUE(api.calls.empty());  // no records: nothing to look up
}

TEST(ScanAndEnrich, AMissingLibraryIsRefusedBeforeTheEnrichmentWritesAnything) {
  TempDir dir;
  const std::filesystem::path root = dir.path() / "missing";
  FakeApi api;
  // The injected scan would succeed, so the refusal cannot come from it. Enrichment run alone must
  // give the same message, and neither call may create the folder.
  const auto result = scan_and_enrich_library_with(root, {}, {}, api, scan_giving(report_of(0)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "io error: no such folder: " + root.string());
  const auto alone = enrich::enrich_library_with(root, {}, api);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().message(), result.error().message());
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(ScanAndEnrich, AScanFailureWinsOverTheEnrichment) {
  TempDir library;
  FakeApi api;
  const error::CadentiaError failure{error::Cache{"scan state poisoned"}};
  const auto result = scan_and_enrich_library_with(library.path(), {}, {}, api, scan_giving(std::unexpected(failure)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "cache error: scan state poisoned");
}

TEST(ScanAndEnrich, FailingPassesAreReportedNotHidden) {
  TempDir library;
  // Text that is not JSON makes the enrichment fail on its artists file while the scan still
  // succeeds.
  write_file(library.path() / ".cadentia" / "lastfm" / "artists.json", "{ not json");
  FakeApi api;
  const auto result = scan_and_enrich_library_with(library.path(), {}, {}, api, scan_giving(report_of(1)));
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result->enrich.has_value());
  // One sum covers both counters: counts are not negative, so a total of zero means neither pass
  // fetched anything.
  EXPECT_EQ(result->enrich->artists_fetched + result->enrich->tracks_fetched, 0u);
  ASSERT_TRUE(result->enrich_error.has_value());
  EXPECT_NE(result->enrich_error->message().find("artists.json"), std::string::npos) << result->enrich_error->message();
}

TEST(ScanAndEnrich, AScanThatThrowsStillEndsTheEnrichmentThread) {
  TempDir library;
  FakeApi api;
  const ScanRunner throwing = [](const std::filesystem::path&, const scan::ScanOptions&)
      -> std::expected<scan::ScanReport, error::CadentiaError> { throw std::runtime_error("decoder fault"); };
  // Unwinding past a std::thread that is still joinable calls std::terminate, which would end the
  // whole test program. That the runtime_error arrives here shows the enrichment thread was
  // finished first.
  EXPECT_THROW((void)scan_and_enrich_library_with(library.path(), {}, {}, api, throwing), std::runtime_error);
}

}  // namespace
}  // namespace cadentia::pipeline
