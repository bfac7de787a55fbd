/*
 * Checks that a scan's fingerprint is read from the index file alone, with no scan run. One cache
 * object meets four states of that file in turn: absent, saved by the cache, written by hand
 * without a fingerprint, and broken JSON.
 */
#include <gtest/gtest.h>

#include "cadentia/scan/cache.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace {

using cadentia::scan::cache::Cache;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

TEST(ScanFingerprint, ReadFromTheIndex) {
  TempDir dir;
  const Cache cache(dir.path());
  const auto none = cache.load_scan_fingerprint();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  const cadentia::scan::cache::IndexEntries entries = {{"a.mp3", {3, 4, std::string(64, 'a')}}};
  ASSERT_TRUE(cache.save_index(entries).has_value());
  EXPECT_EQ(cache.load_scan_fingerprint().value(), cadentia::scan::cache::scan_fingerprint(entries));

  // An index without a stored fingerprint still loads, extra key and all, and gives an empty
  // optional; only a broken file is an error.
  write_file(cache.index_path(),
             R"({"a.mp3": {"size": 1, "mtime_unix": 2, "content_hash": ")" + std::string(64, 'b') +
                 R"(", "added_later": true}})");
  const auto without = cache.load_scan_fingerprint();
  ASSERT_TRUE(without.has_value()) << without.error().message();
  EXPECT_FALSE(without->has_value());

  write_file(cache.index_path(), "[");
  const auto damaged = cache.load_scan_fingerprint();
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(damaged.error().message().starts_with("cache error: index.json: ")) << damaged.error().message();
}

}  // namespace
