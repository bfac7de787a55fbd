/*
 * Scans a library with the built-in analyzer. The model is checked first, since both the migration
 * and the analyzer use it, and the migration runs before the engine so that upgraded records can
 * be reused.
 */
#include "cadentia/scan/scan_library.hpp"

#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/migration.hpp"
#include "cadentia/scan/tymbra_analyzer.hpp"
#include "cadentia/scan/vocalness_check.hpp"

namespace cadentia::scan {

std::expected<ScanReport, error::CadentiaError> scan_library(const std::filesystem::path& root,
                                                             const ScanOptions& options) {
  auto model = builtin_vocalness_model();
  if (!model) return std::unexpected(std::move(model.error()));
  const TymbraAnalyzer analyzer(TymbraAnalyzer::scan_config(options.features, *model));
  const auto start = std::chrono::steady_clock::now();
  auto migrated = migrate_library_records(cache::Cache(root), options.features, **model);
  if (!migrated) return std::unexpected(std::move(migrated.error()));
  const auto migration_time = std::chrono::steady_clock::now() - start;
  auto report = scan_library_with(root, options, analyzer);
  if (!report) return report;
  report->migrated_analysis = *migrated;
  // The engine timed only its own run: 2 s of migration and 10 s of scanning give 12 s.
  report->elapsed += std::chrono::duration_cast<std::chrono::nanoseconds>(migration_time);
  return report;
}

}  // namespace cadentia::scan
