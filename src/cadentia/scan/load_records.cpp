#include "cadentia/scan/load_records.hpp"

#include <map>
#include <string>

#include <fmt/format.h>

#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/freshness.hpp"
#include "cadentia/scan/scan_library.hpp"

namespace cadentia::scan {

std::expected<std::vector<record::AnalysisRecord>, error::CadentiaError> load_records(
    const std::filesystem::path& library_root) {
  if (auto found = check_library_root(library_root); !found) return std::unexpected(std::move(found.error()));
  const cache::Cache cache(library_root);
  auto index = cache.load_index_file();
  if (!index) return std::unexpected(std::move(index.error()));
  std::map<std::string, std::string> first_path_of_hash;  // walked in path order: the smallest path wins
  for (const auto& [path, entry] : index->entries) first_path_of_hash.try_emplace(entry.content_hash, path);

  const std::vector<std::string> features = default_features();
  std::vector<record::AnalysisRecord> records;
  records.reserve(first_path_of_hash.size());
  for (const auto& [hash, path] : first_path_of_hash) {
    auto loaded = cache.load_record(hash);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded)
      return std::unexpected(error::CadentiaError{error::Cache{fmt::format(
          "index entry `{}` references missing analysis record `{}`; run `cadentia scan` to repair the cache", path,
          hash)}});
    if ((*loaded)->source.content_hash != hash)
      return std::unexpected(error::CadentiaError{error::Cache{fmt::format(
          "analysis record `{}` contains mismatched content hash `{}`; run `cadentia scan` to repair the cache",
          hash, (*loaded)->source.content_hash)}});
    if (record_is_fresh_for_features(**loaded, features)) records.push_back(std::move(**loaded));
  }
  return records;
}

}  // namespace cadentia::scan
