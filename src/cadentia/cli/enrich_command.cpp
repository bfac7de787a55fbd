/*
 * Enriches one library root named on the command line, or each configured source in turn when none
 * is named, and prints a report per root. The arguments are checked in full before any work
 * starts. Both forms go through one helper that runs the enrichment with a progress callback and
 * the shared cancel flag, then prints its counts. The first root that fails ends the run with its
 * error.
 */
#include "cadentia/cli/enrich_command.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "cadentia/cli/interrupts.hpp"
#include "cadentia/cli/output.hpp"
#include "cadentia/cli/progress_lines.hpp"
#include "cadentia/cli/progress_views.hpp"
#include "cadentia/config/config.hpp"
#include "cadentia/enrich/enrich_run.hpp"
#include "cadentia/text/utf8.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
using error::CadentiaError;

std::expected<void, CadentiaError> enrich_one(const fs::path& root) {
  // The cancel flag is the one the signal handler sets, so a signal can reach an enrichment that
  // is already under way.
  const auto report = enrich::enrich_library(root, enrich::EnrichOptions{std::nullopt, &enrich_line, interrupt_flag()});
  if (!report) return std::unexpected(report.error());
  print_out(enrich_report_text(root, *report));
  return {};
}

}  // namespace

std::string enrich_report_text(const fs::path& root, const enrich::EnrichReport& r) {
  return fmt::format(
      "enrich report for {}\n"
      "  artists: {} fetched, {} skipped, {} failed\n"
      "  tracks:  {} fetched, {} skipped, {} failed\n"
      "  albums:  {} fetched, {} skipped, {} failed\n"
      "  elapsed: {}\n",
      shown_path(root), r.artists_fetched, r.artists_skipped, r.artists_failed, r.tracks_fetched,
      r.tracks_skipped, r.tracks_failed, r.albums_fetched, r.albums_skipped, r.albums_failed,
      elapsed_text(r.elapsed));
}

std::expected<void, CadentiaError> cmd_enrich(Args args) {
  std::optional<std::string> root;
  for (const std::string& argument : args) {
    if (is_option(argument)) {
      return config_error("enrich: unexpected argument '" + argument + "' — try [<library_root>]");
    }
    // `enrich a b` fails here at `b`, before `a` is touched, because the work starts only after
    // the loop.
    if (root) return config_error("enrich: unexpected extra argument '" + argument + "'");
    root = argument;
  }
  if (root) return enrich_one(*root);
  const auto config = config::Config::load();
  if (!config) return std::unexpected(config.error());
  const auto sources = configured_source_paths(config->sources);
  if (!sources) return std::unexpected(sources.error());
  for (const fs::path& source : *sources) {
    // A signal seen between two sources ends the loop without an error, and the sources not yet
    // reached print no report.
    if (interrupted()) return {};
    if (auto enriched = enrich_one(source); !enriched) return enriched;
  }
  return {};
}

}  // namespace cadentia::cli
