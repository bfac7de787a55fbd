/*
 * Compares the MP3 files under a root with the cached index and records, and turns the counts into
 * an exit code and a JSON or human report. With a root argument, one root is probed; without one,
 * every configured source is probed and also compared with the graph file. Both ways meet in
 * status_with, which runs compare_cache, and in the per-root writers. In the configured case the
 * records loaded for the graph comparison are passed on as a memo, so the freshness probe need not
 * read them again. Probing comes before printing, so a failed probe yields only an error line.
 */
#include "cadentia/cli/status_command.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "cadentia/cli/damage_text.hpp"
#include "cadentia/cli/output.hpp"
#include "cadentia/cli/progress_views.hpp"
#include "cadentia/config/config.hpp"
#include "cadentia/enrich/enrichment_data.hpp"
#include "cadentia/enrich/progress_file.hpp"
#include "cadentia/graph/fingerprint.hpp"
#include "cadentia/scan/analysis_conversion.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/cached_freshness.hpp"
#include "cadentia/scan/discovery.hpp"
#include "cadentia/scan/failed_files.hpp"
#include "cadentia/scan/freshness.hpp"
#include "cadentia/scan/load_records.hpp"
#include "cadentia/scan/progress_snapshot.hpp"
#include "cadentia/text/utf8.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using error::CadentiaError;
using ombrel::graph::dir_graph::DirGraph;

// The three codes are ordered by severity, and std::max over them picks the worst source; a new
// code must keep that order.
constexpr std::int32_t kFresh = 0;
constexpr std::int32_t kNeedsScan = 1;
constexpr std::int32_t kNoCache = 2;
// Errors share the status of "needs scan"; scripts tell them apart by the "error: " line.
constexpr std::int32_t kFailed = 1;

// Without a root the configured sources are probed instead.
struct StatusRequest {
  std::optional<std::string> root;
  bool json = false;
};

// The arguments, or the message of the first one that is wrong.
std::expected<StatusRequest, std::string> parse_status_request(Args args) {
  StatusRequest request;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& argument = args[i];
    if (argument == "--json") {
      request.json = true;
    } else if (argument == "--format") {
      // Checked before the increment below, so a trailing --format never reads past the end.
      if (i + 1 >= args.size()) return std::unexpected("status: --format requires a value ('json' or 'human')");
      const std::string& value = args[++i];
      if (value != "json" && value != "human") {
        return std::unexpected("status: --format expects 'json' or 'human', got '" + value + "'");
      }
      // The last format option wins: `--json --format human` prints the human lines.
      request.json = value == "json";
    } else if (is_option(argument)) {
      return std::unexpected("status: unexpected argument '" + argument + "'");
    } else if (request.root) {
      return std::unexpected("status: unexpected extra argument '" + argument + "'");
    } else {
      request.root = argument;
    }
  }
  return request;
}

// Returns the exit code as well, so a caller can print and leave in one statement. Line feeds
// survive the escaping; other control characters in a path or message do not reach the terminal
// raw.
std::int32_t print_error(std::string_view message) {
  print_err("error: " + escape_controls_but_line_feeds(message) + "\n");
  return kFailed;
}

// Follows links, so a dangling link counts as missing, as does a path that stat cannot reach for
// another reason.
bool metadata_readable(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Compared as the scan's stat reuse compares: links followed, whole seconds. A file whose
// metadata cannot be read does not match.
bool stat_matches(const fs::path& file, const scan::cache::IndexEntry& entry) {
  struct stat info;
  if (::stat(file.c_str(), &info) != 0) return false;
  // Both must agree: an edit that keeps the size is noticed by its time, and one that keeps the
  // time by its size. A change within the same second that keeps the size goes unnoticed.
  return static_cast<std::uint64_t>(info.st_size) == entry.size &&
         static_cast<std::int64_t>(info.st_mtim.tv_sec) == entry.mtime_unix;
}

// Whether the file is as it was when a scan failed it for good.
bool failed_unchanged(const fs::path& file, const std::string& relative, const scan::RememberedFailures& remembered) {
  struct stat info;
  if (::stat(file.c_str(), &info) != 0) return false;
  // A remembered failure counts only for the same path, size and time, so a file replaced after
  // its failure is reported as new again.
  return remembered.unchanged(relative, static_cast<std::uint64_t>(info.st_size),
                              static_cast<std::int64_t>(info.st_mtim.tv_sec)) != nullptr;
}

// The freshness of the entry's record and the damage it keeps; a damaged record is stale, as
// the scan counts it, so that one cut-short record file does not hide the state of the rest.
std::expected<scan::CachedRecord, CadentiaError> record_state(const scan::cache::Cache& cache, const std::string& hash,
                                                             const std::vector<std::string>& features,
                                                             scan::FreshnessMemo& memo) {
  auto cached = scan::cached_record(cache, hash, features, memo);
  if (cached) return *cached;
  // Other record errors end the probe of the root; only damage is turned into a stale record.
  if (!scan::is_damaged_record_error(cached.error())) return std::unexpected(std::move(cached.error()));
  // Stored under the content hash, so another file with the same content finds the verdict in the
  // memo.
  memo.insert_or_assign(hash, scan::CachedRecord{});
  return scan::CachedRecord{};
}

// The report of the root's files; the records `memo` holds are answered from it, not read.
std::expected<FreshnessReport, CadentiaError> compare_cache(const fs::path& root, scan::FreshnessMemo memo) {
  const scan::cache::Cache cache(root);
  FreshnessReport report;
  // Asked of the file itself, so that an index with no entries still counts as a cache and
  // root_exit_code can tell the two apart.
  report.has_cache = metadata_readable(cache.index_path());
  const auto index = cache.load_index_file();
  if (!index) return std::unexpected(index.error());
  const auto files = scan::discover_mp3s(root);
  // Counts every discovered file, including one skipped below for want of a relative path. Each
  // other file lands in exactly one counter: 10 files may split into 6 fresh, 2 stale, 1 new and 1
  // failed.
  report.total_files = files.size();
  const scan::RememberedFailures remembered(scan::load_failed_files(cache));
  const std::vector<std::string> features = scan::default_features();
  std::unordered_set<std::string> on_disk;
  for (const fs::path& file : files) {
    std::optional<std::string> relative = scan::relative_path(root, file);
    if (!relative) continue;
    const auto entry = index->entries.find(*relative);
    // Noted before any branch leaves the iteration, because the count of deleted entries below
    // needs stale files to be known as present too.
    on_disk.insert(*relative);
    if (entry == index->entries.end()) {
      (failed_unchanged(file, *relative, remembered) ? report.failed : report.missing_from_index) += 1;
      continue;
    }
    // The cheap test comes first: a file whose size or time changed is stale whatever its record
    // says, so the record is not looked up.
    if (!stat_matches(file, entry->second)) {
      report.stale += 1;
      continue;
    }
    // The record is found by the hash in the index; the audio file itself is not read or hashed
    // again.
    const auto cached = record_state(cache, entry->second.content_hash, features, memo);
    if (!cached) return std::unexpected(cached.error());
    (cached->fresh ? report.fresh : report.stale) += 1;
    // Damage of a stale record is left out, since a new scan is due for that file anyway.
    if (cached->fresh && cached->damage.any()) report.damaged_audio.push_back({file, cached->damage});
  }
  // Entries whose path was not seen on disk: with a, b and c indexed and a and c found, the result
  // is 1. A renamed file counts here under its old path and as unindexed under its new one.
  report.deleted_in_index = static_cast<std::uint64_t>(std::ranges::count_if(
      index->entries, [&](const auto& indexed) { return !on_disk.contains(indexed.first); }));
  return report;
}

// Whether the root's Last.fm cache loads and holds an entry; a failing cache holds none.
bool has_enrichment_entries(const fs::path& root) {
  const auto loaded = enrich::EnrichmentData::load(root);
  // Two separate cases, a failed load and a load that found no data, and both answer no.
  if (!loaded || !*loaded) return false;
  const enrich::EnrichmentData& data = **loaded;
  return !data.artists.empty() || !data.tracks.empty() || !data.albums.empty();
}

// Failed files do not count as a change: 3 failed and nothing else gives 0, while a single deleted
// entry gives 1.
std::int32_t root_exit_code(const FreshnessReport& report) {
  // Comes first, because without an index every file is unindexed and the answer would otherwise
  // be 1.
  if (!report.has_cache) return kNoCache;
  const bool changed = report.stale != 0 || report.missing_from_index != 0 || report.deleted_in_index != 0;
  return changed ? kNeedsScan : kFresh;
}

std::string_view status_name(std::int32_t exit_code) {
  if (exit_code == kFresh) return "fresh";
  return exit_code == kNoCache ? "no_cache" : "needs_scan";
}

// The progress snapshots of a scan or an enrichment that has not finished.
std::optional<scan::ScanProgressSnapshot> live_scan(const fs::path& root) {
  auto snapshot = scan::load_scan_progress(root);
  // A finished run can leave its snapshot behind; it is treated as if there were none.
  if (snapshot && snapshot->stage == "done") return std::nullopt;
  return snapshot;
}
std::optional<enrich::EnrichProgressSnapshot> live_enrich(const fs::path& root) {
  auto snapshot = enrich::load_enrich_progress(root);
  // An enrichment marks its end in `kind`, where a scan uses `stage`.
  if (snapshot && snapshot->kind == "done") return std::nullopt;
  return snapshot;
}

// `object` (a compact JSON object's text) under `name`, or null.
void object_member(json::Writer& out, std::string_view name, const std::optional<std::string>& object) {
  // Written in either case, so the member is present even when its value is null.
  out.key(name);
  if (!object) return out.null();
  const auto value = json::Value::parse(*object);
  // The callers pass text made by enrich_progress_json or scan_progress_json, so a parse failure
  // would be a programming error and not bad input.
  assert(value.has_value());
  out.value(*value);
}

// One object a file, with the members of the scan's damaged list in Python: `path`,
// `damaged_frames`, `foreign_frames`, and `decoded_sec` and `declared_sec` of a cut (null for a
// whole stream).
void write_damaged_audio(json::Writer& out, const std::vector<scan::DamagedFile>& files) {
  out.begin_array();
  for (const scan::DamagedFile& file : files) {
    const auto& cut = file.damage.cut;
    out.begin_object();
    out.member("path", text::display_path(file.path));
    out.member("damaged_frames", static_cast<std::uint64_t>(file.damage.damaged_frames));
    out.member("foreign_frames", static_cast<std::uint64_t>(file.damage.foreign_frames));
    // Both lengths come from the same cut, so they are either both numbers or both null.
    out.member("decoded_sec", cut ? std::optional(cut->decoded_sec) : std::nullopt);
    out.member("declared_sec", cut ? std::optional(cut->declared_sec) : std::nullopt);
    out.end_object();
  }
  out.end_array();
}

// Writes members only and leaves the braces to the caller, so the configured report can add graph
// members to the same object.
void write_root_members(json::Writer& out, const fs::path& root, const FreshnessReport& report,
                        bool has_enrichment, std::int32_t exit_code, std::int64_t now) {
  // The snapshots are read while printing, after the probe, so they can be newer than the counts
  // beside them.
  const auto scan = live_scan(root);
  const auto enrich = live_enrich(root);
  out.key("damaged_audio");
  write_damaged_audio(out, report.damaged_audio);
  out.member("deleted_in_index", report.deleted_in_index);
  object_member(out, "enrich_progress", enrich ? std::optional(enrich_progress_json(*enrich, now)) : std::nullopt);
  out.member("exit_code", static_cast<std::int64_t>(exit_code));
  out.member("failed", report.failed);
  out.member("fresh", report.fresh);
  out.member("has_cache", report.has_cache);
  out.member("has_enrichment", has_enrichment);
  out.member("library_root", text::display_path(root));
  out.member("missing_from_index", report.missing_from_index);
  // False for a root without a cache, whose code is 2; the configured report's own `needs_scan` is
  // true for both codes.
  out.member("needs_scan", exit_code == kNeedsScan);
  object_member(out, "scan_progress", scan ? std::optional(scan_progress_json(*scan, now)) : std::nullopt);
  out.member("schema_version", scan::kSchemaVersion);
  out.member("similarity_version", scan::kEmbeddingVersion);
  out.member("stale", report.stale);
  out.member("status", status_name(exit_code));
  out.member("total_files", report.total_files);
}

// The failed, damaged and progress lines appear only when there is something to tell; the others
// are printed even at zero. The exit code, not the counts, picks the closing line, so the text
// agrees with the process status.
std::string human_lines(const fs::path& root, const FreshnessReport& report, bool has_enrichment,
                        std::int32_t exit_code, std::int64_t now) {
  const std::string shown = shown_path(root);
  std::string lines = "status for " + shown + "\n";
  lines += "  cache:              " + std::string(report.has_cache ? "present" : "absent — run `cadentia scan`") + "\n";
  lines += "  total files:        " + std::to_string(report.total_files) + "\n";
  lines += "  fresh:              " + std::to_string(report.fresh) + "\n";
  lines += "  stale:              " + std::to_string(report.stale) + "\n";
  lines += "  new (unindexed):    " + std::to_string(report.missing_from_index) + "\n";
  lines += "  deleted:            " + std::to_string(report.deleted_in_index) + "\n";
  if (report.failed > 0) {
    lines += "  failed:             " + std::to_string(report.failed) + ", see `cadentia scan` report\n";
  }
  if (!report.damaged_audio.empty()) {
    lines += "  damaged audio:      " + std::to_string(report.damaged_audio.size()) + " file(s)\n";
    for (const scan::DamagedFile& file : report.damaged_audio) {
      lines += "    - " + shown_path(file.path) + ": " + damage_text(file.damage) + "\n";
    }
  }
  lines += "  enrichment cache:   " + std::string(has_enrichment ? "present" : "absent") + "\n";
  if (const auto scan = live_scan(root)) lines += "  scan progress:      " + scan_progress_human(*scan, now) + "\n";
  if (const auto enrich = live_enrich(root)) {
    lines += "  enrich progress:    " + enrich_progress_human(*enrich, now) + "\n";
  }
  if (exit_code == kFresh) return lines + "  => fresh\n";
  if (exit_code == kNoCache) return lines + "  => no cache (run `cadentia scan " + shown + "`)\n";
  return lines + "  => needs scan (run `cadentia scan " + shown + "`)\n";
}

// Prints the report only after the whole probe succeeded, so standard output stays empty on an
// error.
std::int32_t status_explicit(const fs::path& root, bool as_json, std::int64_t now) {
  const auto probed = status_one(root);
  if (!probed) return print_error(probed.error().message());
  if (as_json) {
    print_out(status_json_obj(root, probed->report, probed->has_enrichment, probed->exit_code, now) + "\n");
  } else {
    print_status_human(root, probed->report, probed->has_enrichment, probed->exit_code, now);
  }
  return probed->exit_code;
}

// The configured graph file as this probe found it.
struct GraphAbsent {};
// Kept apart from an absent graph so that both reports can give the reason; either state makes the
// graph stale.
struct GraphUnreadable {
  std::string reason;
};
struct GraphLoaded {
  ombrel::graph::io::SharedGraph graph;  // released once every source is compared
};
using GraphState = std::variant<GraphAbsent, GraphUnreadable, GraphLoaded>;

// Loads the whole graph when it can, which makes this the step to run once per command and not
// once per source.
GraphState probe_graph(const std::optional<fs::path>& path) {
  // An unresolved path and a missing file look the same from here on.
  if (!path || !metadata_readable(*path)) return GraphAbsent{};
  if (!text::is_valid_utf8(path->native())) return GraphUnreadable{"graph path is not valid UTF-8"};
  auto loaded = ombrel::graph::io::load_file(*path);
  // Folded to one line because the reason is embedded in a single line of the human report.
  if (!loaded) return GraphUnreadable{one_line(loaded.error().message())};
  return GraphLoaded{std::move(*loaded)};
}

// Whether the graph's Source node of `source` was built from exactly `records`, the source's
// cached records; any failure on the way means it was not.
bool graph_current_for(const DirGraph& graph, const fs::path& source,
                       const std::expected<std::vector<record::AnalysisRecord>, CadentiaError>& records) {
  namespace datatypes = ombrel::datatypes;
  // Source nodes are looked up by the source's absolute path text, so a graph built from the same
  // folder under another path does not match.
  const auto node =
      ombrel::graph::dir_graph::lookup_by_id_normalized(graph, "Source", datatypes::Value::string(abs_string(source)));
  if (!node) return false;
  const auto view = graph.backend.node_view(*node);
  if (!view) return false;
  const datatypes::Value stored =
      ombrel::graph::languages::cypher::executor::resolve_node_property(*view, "build_input_fingerprint", graph);
  // A node without a usable fingerprint cannot prove what it was built from, so it counts as not
  // current.
  if (!stored.is(datatypes::Kind::String) || stored.as_string().empty()) return false;
  // Must precede the dereference below; records that failed to load leave nothing to compare.
  if (!records) return false;
  const auto computed = graph::build_input_fingerprint(*records);
  return computed && *computed == stored.as_string();
}

// What reading each of `records` would tell the freshness probe: they are the records fresh for
// the default features, as the probe asks.
scan::FreshnessMemo freshness_of(const std::vector<record::AnalysisRecord>& records) {
  scan::FreshnessMemo memo;
  for (const record::AnalysisRecord& record : records) {
    // Keyed by content hash, as record_state looks records up. A hash missing here is not taken as
    // stale: the probe goes on to check its record itself.
    memo.emplace(record.source.content_hash, scan::CachedRecord{true, scan::recorded_damage(record)});
  }
  return memo;
}

// The root's status, the records in `memo` answered from it.
std::expected<RootStatus, CadentiaError> status_with(const fs::path& root, scan::FreshnessMemo memo) {
  auto report = compare_cache(root, std::move(memo));
  if (!report) return std::unexpected(std::move(report.error()));
  // Enrichment is only reported; its absence does not change the exit code.
  return RootStatus{*report, root_exit_code(*report), has_enrichment_entries(root)};
}

struct SourceEntry {
  fs::path source;
  RootStatus status;
  std::optional<bool> graph_current;  // none when the graph is not loaded
};

// `worst` covers the sources alone and `exit_code` adds the graph, so the report can tell a needed
// scan from a needed build.
struct ConfiguredStatus {
  std::optional<fs::path> graph_path;
  GraphState graph;
  std::vector<SourceEntry> sources;
  std::int32_t worst = kFresh;
  bool graph_stale = false;
  std::int32_t exit_code = kFresh;
};

// Probes every source and compares it with the graph; the error line's text when a probe fails.
std::expected<ConfiguredStatus, std::string> probe_configured(const config::Config& config,
                                                              const std::vector<fs::path>& sources) {
  ConfiguredStatus status;
  // An error in resolving the path is dropped: the path stays empty and the graph is reported as
  // absent.
  if (auto graph = config.resolved_graph()) status.graph_path = std::move(*graph);
  status.graph = probe_graph(status.graph_path);
  // Points into status.graph, which must not be reassigned while the loop uses it.
  auto* loaded = std::get_if<GraphLoaded>(&status.graph);
  for (const fs::path& source : sources) {
    // The records the graph is compared with also answer the freshness probe, which would
    // otherwise read each of them a second time.
    scan::FreshnessMemo known;
    std::optional<bool> current;
    if (loaded) {
      // A failure here is not final: the graph counts as not current, the memo stays empty, and
      // the probe below decides whether the source has an error to report.
      const auto records = scan::load_records(source);
      current = graph_current_for(*loaded->graph, source, records);
      if (records) known = freshness_of(*records);
    }
    auto probed = status_with(source, std::move(known));
    // The first failing source ends the whole probe, so no partial report is printed; its path in
    // front tells the user which one it was.
    if (!probed) return std::unexpected(text::display_path(source) + ": " + probed.error().message());
    status.worst = std::max(status.worst, probed->exit_code);
    // True only for a definite mismatch, since an empty optional does not equal false. Once set by
    // one source it stays set.
    status.graph_stale = status.graph_stale || current == false;
    status.sources.push_back({source, std::move(*probed), current});
  }
  // Empties the pointer but keeps the GraphLoaded alternative, which the reports still test to
  // tell a present graph from an absent one.
  if (loaded) loaded->graph.reset();
  // A graph that is absent or unreadable left every `current` empty, so it is counted as stale
  // here.
  status.graph_stale = status.graph_stale || !loaded;
  // A stale graph raises 0 to 1 but does not lower a 2: fresh sources with a stale graph give 1, a
  // source without a cache gives 2.
  status.exit_code = std::max(status.worst, status.graph_stale ? kNeedsScan : kFresh);
  return status;
}

// A scan is named before a build: code 1 with a stale graph is `needs_scan`, and `needs_build`
// appears only when every source is fresh, though its exit code is 1 too.
std::string configured_status_name(const ConfiguredStatus& status) {
  if (status.worst != kFresh) return std::string(status_name(status.worst));
  return status.graph_stale ? "needs_build" : "fresh";
}

std::string configured_json(const ConfiguredStatus& status, std::int64_t now) {
  const auto* unreadable = std::get_if<GraphUnreadable>(&status.graph);
  json::Writer out(json::Layout::kCompact);
  out.begin_object();
  out.member("exit_code", static_cast<std::int64_t>(status.exit_code));
  out.member("graph", status.graph_path ? std::optional(text::display_path(*status.graph_path)) : std::nullopt);
  out.member("graph_error", unreadable ? std::optional(unreadable->reason) : std::nullopt);
  // True for an unreadable graph as well; `graph_error` tells that case apart.
  out.member("graph_present", !std::holds_alternative<GraphAbsent>(status.graph));
  out.member("graph_stale", status.graph_stale);
  out.member("n_sources", static_cast<std::uint64_t>(status.sources.size()));
  out.member("needs_scan", status.worst != kFresh);
  out.key("sources");
  out.begin_array();
  for (const SourceEntry& entry : status.sources) {
    out.begin_object();
    write_root_members(out, entry.source, entry.status.report, entry.status.has_enrichment, entry.status.exit_code,
                       now);
    // Null when no graph was loaded. Both names carry the same value.
    out.member("graph_current", entry.graph_current);
    out.member("graph_current_for_cache", entry.graph_current);
    out.end_object();
  }
  out.end_array();
  out.member("status", configured_status_name(status));
  out.end_object();
  // Sorting comes last, so the order of the writes above does not set the order of the output.
  return json::sorted_members(out.take(), json::Layout::kCompact);
}

std::string graph_line(const ConfiguredStatus& status) {
  if (std::holds_alternative<GraphAbsent>(status.graph)) return "=> graph: not built yet — run `cadentia build`\n";
  if (const auto* unreadable = std::get_if<GraphUnreadable>(&status.graph)) {
    return "=> graph: exists but this build cannot read it: " + escape_controls(unreadable->reason) +
           " — run `cadentia build` to rewrite it\n";
  }
  // Only a loaded graph gets this far, so stale here means that at least one source did not match.
  return status.graph_stale ? "=> graph: STALE — run `cadentia build` (~1s from cache)\n" : "=> graph: current\n";
}

std::string configured_human(const ConfiguredStatus& status, std::int64_t now) {
  std::string out = "status over " + std::to_string(status.sources.size()) + " configured source(s):\n";
  for (const SourceEntry& entry : status.sources) {
    out += human_lines(entry.source, entry.status.report, entry.status.has_enrichment, entry.status.exit_code, now);
    // Neither line is printed when the comparison was not made; the closing graph line then
    // explains why.
    if (entry.graph_current == false) out += "  graph:              STALE — run `cadentia build`\n";
    if (entry.graph_current == true) out += "  graph:              current\n";
  }
  return out + "=> worst: " + std::string(status_name(status.worst)) + "\n" + graph_line(status);
}

// Any failure in loading the configuration, resolving the sources or probing them ends in one
// error line and code 1.
std::int32_t status_configured(bool as_json, std::int64_t now) {
  const auto config = config::Config::load();
  if (!config) return print_error(config.error().message());
  const auto sources = configured_source_paths(config->sources);
  if (!sources) return print_error(sources.error().message());
  const auto status = probe_configured(*config, *sources);
  if (!status) return print_error(status.error());
  // The JSON text has no line feed of its own, while the human text already ends with one.
  print_out(as_json ? configured_json(*status, now) + "\n" : configured_human(*status, now));
  return status->exit_code;
}

}  // namespace

// Starts with an empty memo, as there are no records loaded beforehand to answer from.
std::expected<RootStatus, CadentiaError> status_one(const fs::path& root) { return status_with(root, {}); }

std::string status_json_obj(const fs::path& root, const FreshnessReport& report, bool has_enrichment,
                            std::int32_t exit_code, std::int64_t now) {
  json::Writer out(json::Layout::kCompact);
  out.begin_object();
  write_root_members(out, root, report, has_enrichment, exit_code, now);
  out.end_object();
  return json::sorted_members(out.take(), json::Layout::kCompact);
}

void print_status_human(const fs::path& root, const FreshnessReport& report, bool has_enrichment,
                        std::int32_t exit_code, std::int64_t now) {
  print_out(human_lines(root, report, has_enrichment, exit_code, now));
}

std::int32_t cmd_status(Args args) {
  const auto request = parse_status_request(args);
  if (!request) return print_error(request.error());
  // Read once, so that the progress of every root is dated against the same moment.
  const std::int64_t now = scan::unix_now();
  if (request->root) return status_explicit(fs::path(*request->root), request->json, now);
  return status_configured(request->json, now);
}

}  // namespace cadentia::cli
