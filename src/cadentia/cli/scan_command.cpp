/*
 * Scans one library root, or every configured source in turn, and by default enriches each as
 * well. scan_one() does the work for a root and prints its report; scan_sources() calls it per
 * source and adds up the counts for a combined summary. Reports go to standard output, while
 * progress, notes and warnings go to standard error. Both passes receive the same interrupt flag,
 * and an interrupted run over several sources relies on the caller to notice that flag.
 */
#include "cadentia/cli/scan_command.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cadentia/cli/damage_text.hpp"
#include "cadentia/cli/enrich_command.hpp"
#include "cadentia/cli/interrupts.hpp"
#include "cadentia/cli/output.hpp"
#include "cadentia/cli/progress_lines.hpp"
#include "cadentia/cli/progress_views.hpp"
#include "cadentia/config/config.hpp"
#include "cadentia/pipeline/scan_and_enrich.hpp"
#include "cadentia/scan/discovery.hpp"
#include "cadentia/scan/freshness.hpp"
#include "cadentia/text/utf8.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
using error::CadentiaError;

// Without a `root`, all configured sources are scanned.
struct ScanRequest {
  std::optional<std::string> root;
  bool enrich = true;
};

std::expected<ScanRequest, CadentiaError> parse_scan_request(Args args) {
  ScanRequest request;
  for (const std::string& argument : args) {
    if (argument == "--no-enrich") {
      request.enrich = false;
    } else if (is_option(argument)) {
      return config_error("scan: unexpected argument '" + argument + "' — try [<library_root>] [--no-enrich]");
    } else if (request.root) {
      return config_error("scan: unexpected extra argument '" + argument + "'");
    } else {
      request.root = argument;
    }
  }
  return request;
}


// The six count lines shared by a root's report and the combined summary.
std::string count_lines(const scan::ScanReport& r, std::size_t failed) {
  // `failed` is a separate argument because a report holds its failures as a list; the summary has
  // only their number and passes that instead.
  return fmt::format(
      "  total files:        {}\n"
      "  analyzed (new):     {}\n"
      "  migrated (cached):  {}\n"
      "  reused (hash match):{}\n"
      "  reused (stat match):{}\n"
      "  failed:             {}\n",
      r.total_files, r.analyzed, r.migrated_analysis, r.reused_hash_match, r.reused_stat_match, failed);
}

std::string scan_report_text(const fs::path& root, const scan::ScanReport& r) {
  std::string text = "scan report for " + shown_path(root) + "\n" + count_lines(r, r.failed.size());
  for (const scan::ScanFailure& failure : r.failed) {
    text += "    - " + shown_path(failure.path) + ": " + escape_controls(failure.message) + "\n";
  }
  if (!r.damaged_files.empty()) text += fmt::format("  damaged audio in {} file(s):\n", r.damaged_files.size());
  for (const scan::DamagedFile& file : r.damaged_files) {
    text += "    - " + shown_path(file.path) + ": " + damage_text(file.damage) + "\n";
  }
  return text + "  elapsed:            " + elapsed_text(r.elapsed) + "\n";
}

// A library of FLAC or M4A files scans as empty; this says why.
void note_other_audio(const fs::path& root, const scan::ScanReport& r) {
  // The extra count runs only when the scan found no files, so a library with even one MP3 gets no
  // note.
  if (r.total_files > 0) return;
  const std::size_t others = scan::count_other_audio_files(root);
  if (others > 0) print_err(fmt::format("[scan] found {} audio files that are not MP3 (only MP3 is read)\n", others));
}

std::expected<scan::ScanReport, CadentiaError> scan_one(const fs::path& root, bool enrich) {
  const scan::ScanOptions options{scan::default_features(), &stage_line, interrupt_flag()};
  // Without enrichment the scan is called directly, and a failed one is returned to the caller
  // with nothing printed.
  if (!enrich) {
    auto report = scan::scan_library(root, options);
    if (report) {
      note_other_audio(root, *report);
      print_out(scan_report_text(root, *report));
    }
    return report;
  }
  // Here the pipeline runs the scan itself, so scan_library() must not be called as well.
  auto result = pipeline::scan_and_enrich_library(root, options, enrich::EnrichOptions{std::nullopt, &enrich_line, interrupt_flag()});
  if (!result) return std::unexpected(std::move(result.error()));
  // An empty `enrich` is not a failure: the scan is still reported and the command succeeds.
  if (result->enrich) {
    print_out(enrich_report_text(root, *result->enrich));
  } else {
    print_err("[enrich] no LASTFM_API_KEY configured — scanned without enrichment (see `cadentia enrich --help`)\n");
  }
  // A failed enrichment pass is only a warning. The scan report below is still printed and
  // returned, so the exit status does not show the failure.
  if (result->enrich_error) {
    print_err("[enrich] warning: an enrichment pass failed: " + result->enrich_error->message() + "\n");
  }
  note_other_audio(root, result->scan);
  print_out(scan_report_text(root, result->scan));
  // The explicit move is needed because a member of a local is not moved on return by itself;
  // without it the report and its lists would be copied.
  return std::move(result->scan);
}

std::expected<void, CadentiaError> scan_sources(bool enrich) {
  const auto config = config::Config::load();
  if (!config) return std::unexpected(config.error());
  const auto sources = configured_source_paths(config->sources);
  if (!sources) return std::unexpected(sources.error());
  scan::ScanReport total;
  std::size_t failed = 0;
  for (const fs::path& source : *sources) {
    // Checked before each source, so no new one starts after an interrupt. Returning success is
    // enough: run() sees the flag and gives 130. The combined summary is skipped.
    if (interrupted()) return {};
    const auto report = scan_one(source, enrich);
    // The first source that fails ends the run without a summary; reports of earlier sources have
    // already been printed.
    if (!report) return std::unexpected(report.error());
    // Only counts are summed: sources with 100 and 40 files show 140. Damaged files and elapsed
    // time appear in the individual reports alone.
    total.total_files += report->total_files;
    total.analyzed += report->analyzed;
    total.migrated_analysis += report->migrated_analysis;
    total.reused_hash_match += report->reused_hash_match;
    total.reused_stat_match += report->reused_stat_match;
    failed += report->failed.size();
  }
  print_out(fmt::format("combined scan over {} source(s):\n", sources->size()) + count_lines(total, failed));
  return {};
}

}  // namespace

std::expected<void, CadentiaError> cmd_scan(Args args) {
  const auto request = parse_scan_request(args);
  if (!request) return std::unexpected(request.error());
  if (!request->root) return scan_sources(request->enrich);
  const auto report = scan_one(*request->root, request->enrich);
  // On success the report is dropped, since scan_one() has already printed it.
  if (!report) return std::unexpected(report.error());
  return {};
}

}  // namespace cadentia::cli
