/*
 * Loads the analysis records that a library's index refers to, one per distinct content. The index
 * is reduced to a map from hash to path, and the records are then read in hash order. A stale
 * record is left out silently, whereas one that is missing, holds another hash or has a field the
 * graph cannot place ends the load with an error, so a caller gets a complete list or none.
 */
#include "cadentia/scan/load_records.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "cadentia/graph/node_tables.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/freshness.hpp"
#include "cadentia/scan/scan_library.hpp"
#include "cadentia/text/utf8.hpp"

namespace cadentia::scan {
namespace {

constexpr int kLowestEnergy = 1;
constexpr int kHighestEnergy = 10;

// Why the graph has no node for a field of `record`, naming the field and its value.
std::optional<std::string> unmapped_field(const record::AnalysisRecord& record) {
  // Returns nothing when the record is acceptable. An absent key or energy level is accepted; only
  // a value that is present can be refused.
  const auto& analysis = record.analysis;
  if (analysis.key &&
      std::ranges::none_of(graph::KEY_TABLE, [&](const graph::KeyEntry& key) { return key.name == *analysis.key; })) {
    return fmt::format("`key` \"{}\" is none of the 24 keys", text::lossy_utf8(*analysis.key));
  }
  // Both limits are allowed: 1 and 10 pass, 0 and 11 are refused.
  if (analysis.energy_level && (*analysis.energy_level < kLowestEnergy || *analysis.energy_level > kHighestEnergy)) {
    return fmt::format("`energy_level` {} is outside {} to {}", int{*analysis.energy_level}, kLowestEnergy,
                       kHighestEnergy);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<record::AnalysisRecord>, error::CadentiaError> load_records(
    const std::filesystem::path& library_root) {
  if (auto found = check_library_root(library_root); !found) return std::unexpected(std::move(found.error()));
  const cache::Cache cache(library_root);
  auto index = cache.load_index_file();
  if (!index) return std::unexpected(std::move(index.error()));
  std::map<std::string, std::string> first_path_of_hash;  // walked in path order: the smallest path wins
  // If "a/x.mp3" and "b/x.mp3" have the same hash, the record is loaded once, and an error about a
  // missing record names "a/x.mp3".
  for (const auto& [path, entry] : index->entries) first_path_of_hash.try_emplace(entry.content_hash, path);

  const std::vector<std::string> features = default_features();
  std::vector<record::AnalysisRecord> records;
  // This is an upper limit, since stale records are skipped below.
  records.reserve(first_path_of_hash.size());
  for (const auto& [hash, path] : first_path_of_hash) {
    auto loaded = cache.load_record(hash);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // There are two layers to test: the outer one holds a read error, the inner one is empty when
    // no record exists for the hash.
    if (!*loaded)
      return std::unexpected(error::CadentiaError{error::Cache{fmt::format(
          "index entry `{}` references missing analysis record `{}`; run `cadentia scan` to repair the cache", path,
          hash)}});
    // This comes before the freshness test, so a record stored under the wrong hash is an error
    // even when it is stale.
    if ((*loaded)->source.content_hash != hash)
      return std::unexpected(error::CadentiaError{error::Cache{fmt::format(
          "analysis record `{}` contains mismatched content hash `{}`; run `cadentia scan` to repair the cache",
          hash, (*loaded)->source.content_hash)}});
    // Freshness is tested before the fields, so a stale record with an unknown key is skipped and
    // does not block the load.
    if (!record_is_fresh_for_features(**loaded, features)) continue;
    if (const auto why = unmapped_field(**loaded)) {
      return std::unexpected(error::CadentiaError{error::Cache{
          fmt::format("analysis record {} is refused: {}; run `cadentia scan` to analyse its track again",
                      text::display_path(cache.record_path(hash)), *why)}});
    }
    records.push_back(std::move(**loaded));
  }
  return records;
}

}  // namespace cadentia::scan
