/*
 * Reports how far scans and enrichments have come by reading their saved progress, without running
 * either. The arguments become a request, the request becomes a list of checked roots, and each
 * root is rendered as text or as a JSON object by the functions of progress_views. The whole
 * output is gathered in one string and printed at the end, so an error in the arguments, the
 * configuration or a root leaves standard output empty.
 */
#include "cadentia/cli/progress_command.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cadentia/cli/output.hpp"
#include "cadentia/cli/progress_views.hpp"
#include "cadentia/config/config.hpp"
#include "cadentia/enrich/progress_file.hpp"
#include "cadentia/scan/progress_snapshot.hpp"
#include "cadentia/scan/scan_library.hpp"
#include "cadentia/text/utf8.hpp"
#include "common/json/writer.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using error::CadentiaError;

// An empty `root` stands for every configured source.
struct ProgressRequest {
  std::optional<std::string> root;
  bool json = false;
};

std::expected<ProgressRequest, CadentiaError> parse_progress_request(Args args) {
  ProgressRequest request;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& argument = args[i];
    if (argument == "--json") {
      request.json = true;
    } else if (argument == "--format") {
      // Rendered for the error message only: `--format xml` is reported as Some("xml"), and
      // `--format` as the last argument as None.
      const std::string value = i + 1 < args.size() ? "Some(" + json::quote(args[i + 1]) + ")" : "None";
      // The bounds test has to come first, because the next argument may be read only if there is
      // one.
      if (i + 1 >= args.size() || (args[i + 1] != "json" && args[i + 1] != "human")) {
        return config_error("progress: --format expects 'json' or 'human', got " + value);
      }
      // Advancing `i` consumes the value; otherwise the next turn would take "json" for a library
      // root.
      request.json = args[++i] == "json";
    } else if (is_option(argument)) {
      return config_error("progress: unexpected argument '" + argument + "'");
    } else {
      request.root = argument;
    }
  }
  return request;
}

// The roots to report on; a root that is not a folder fails the command, so a mistyped path
// is not shown as a library that was never scanned.
std::expected<std::vector<fs::path>, CadentiaError> roots_of(const ProgressRequest& request) {
  std::vector<fs::path> roots;
  if (request.root) {
    roots.emplace_back(*request.root);
  } else {
    const auto config = config::Config::load();
    if (!config) return std::unexpected(config.error());
    auto configured = configured_source_paths(config->sources);
    if (!configured) return std::unexpected(configured.error());
    roots = std::move(*configured);
  }
  // Configured sources are checked just like a root from the command line, and all of them before
  // the first is rendered. One bad source therefore fails the whole report.
  for (const fs::path& root : roots) {
    if (auto found = scan::check_library_root(root); !found) return std::unexpected(found.error());
  }
  return roots;
}


// The two snapshots are independent: a root that was scanned but never enriched shows its scan
// line beside "no enrichment has run".
std::string human_lines(const fs::path& root, std::int64_t now) {
  const auto scan = scan::load_scan_progress(root);
  const auto enrich = enrich::load_enrich_progress(root);
  return "progress for " + shown_path(root) + "\n" +
         "  scan:    " + (scan ? scan_progress_human(*scan, now) : "no scan has run") + "\n" +
         "  enrich:  " + (enrich ? enrich_progress_human(*enrich, now) : "no enrichment has run") + "\n";
}

// {"enrich": ..., "library_root": ..., "scan": ...} for one root.
std::string json_source(const fs::path& root, std::int64_t now) {
  const auto scan = scan::load_scan_progress(root);
  const auto enrich = enrich::load_enrich_progress(root);
  // The members are written by hand in name order. The snapshot texts are already encoded objects
  // and go in as they are; only the path needs quoting. An absent snapshot becomes null.
  return "{\"enrich\":" + (enrich ? enrich_progress_json(*enrich, now) : "null") +
         ",\"library_root\":" + json::quote(text::display_path(root)) +
         ",\"scan\":" + (scan ? scan_progress_json(*scan, now) : "null") + "}";
}

}  // namespace

std::expected<void, CadentiaError> cmd_progress(Args args) {
  const auto request = parse_progress_request(args);
  if (!request) return std::unexpected(request.error());
  const auto roots = roots_of(*request);
  if (!roots) return std::unexpected(roots.error());
  // Read once, so that ages and stale marks of all roots refer to the same moment.
  const std::int64_t now = scan::unix_now();
  std::string out;
  if (request->json) {
    // No sources at all gives {"sources":[]} here, and empty output in the human form.
    out = "{\"sources\":[";
    for (std::size_t i = 0; i < roots->size(); ++i) {
      if (i > 0) out += ',';
      out += json_source((*roots)[i], now);
    }
    out += "]}\n";
  } else {
    for (const fs::path& root : *roots) out += human_lines(root, now);
  }
  print_out(out);
  return {};
}

}  // namespace cadentia::cli
