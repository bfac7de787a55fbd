/*
 * Builds a graph from cached scan records and saves it, either for one library root and output
 * path given as arguments or for the configured sources. cmd_build chooses between the two by the
 * number of positional arguments. Both routes load records, enrichment and scan fingerprints first
 * and then meet in build_and_save, so a load error ends the command before anything is saved. With
 * configured sources, enrichment is merged in source order before the single build. Progress goes
 * through print_err and the closing result line through print_out.
 */
#include "cadentia/cli/build_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cadentia/cli/interrupts.hpp"
#include "cadentia/cli/output.hpp"
#include "cadentia/config/config.hpp"
#include "cadentia/enrich/enrichment_data.hpp"
#include "cadentia/graph/build.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/discovery.hpp"
#include "cadentia/scan/load_records.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace cadentia::cli {
namespace {

using error::CadentiaError;
using Result = std::expected<void, CadentiaError>;
namespace fs = std::filesystem;

// One entry in any of the three maps is enough, even an entry whose fetch failed; holds_data is
// the stricter test for a single entry.
bool has_entries(const enrich::EnrichmentData& data) {
  return !data.artists.empty() || !data.tracks.empty() || !data.albums.empty();
}

template <class Entry>
bool holds_data(const Entry& entry) {
  return entry.fetched && !entry.failed;
}

// The first entry with data wins, so the order of calls matters. If source A holds a failed entry
// for a key and B and C hold fetched ones, B's replaces A's and C's is then ignored. Keys without
// data anywhere keep their first entry.
template <class Map>
void merge_map(Map& merged, const Map& source) {
  for (const auto& [key, entry] : source) {
    // try_emplace leaves an existing entry untouched and returns its position, so one lookup
    // serves both the insert and the possible replacement.
    const auto [held, inserted] = merged.try_emplace(key, entry);
    if (!inserted && !holds_data(held->second) && holds_data(entry)) held->second = entry;
  }
}

void print_plain_build() { print_err("[build] no enrichment cache — plain build\n"); }

// The build's cancel check; run() reports the cancel itself, so the error is never shown.
bool build_interrupted() { return interrupted(); }

// Builds from `sources` and saves the graph at `out`, unless an interrupt came first.
std::expected<std::shared_ptr<ombrel::graph::dir_graph::DirGraph>, CadentiaError> build_and_save(
    const std::vector<graph::SourceInput>& sources, const enrich::EnrichmentData* enrichment, std::string_view name,
    std::string_view out) {
  // The builder gets the cancel check as a callback, so an interrupt can be noticed while the
  // build is under way.
  auto built = graph::build_graph_from_sources(sources, enrichment, name, &build_interrupted);
  if (!built) return std::unexpected(built.error());
  // Covers an interrupt that arrived without the builder returning an error; without this check,
  // the finished graph would still be saved.
  if (interrupted()) return std::unexpected<CadentiaError>(error::Graph{std::string(graph::kBuildCancelled)});
  if (auto saved = graph::save(*built, out, &pass_point_of_no_return); !saved) return std::unexpected(saved.error());
  return built;
}

// A graph without a "Track" index counts as having no tracks.
std::size_t track_count(const ombrel::graph::dir_graph::DirGraph& graph) {
  const auto tracks = graph.type_indices.get("Track");
  return tracks ? tracks->to_vec().size() : 0;
}

// Keeps one source's data between loading and building, because the build starts only after all
// sources are loaded and their enrichment is merged.
struct LoadedSource {
  std::string root;
  std::vector<record::AnalysisRecord> records;
  std::optional<std::string> fingerprint;
};

// Why `root` gave no records, and what to run next: a scan when none ran, else what the scan
// found there.
std::string no_records_text(const fs::path& root) {
  const std::string shown = shown_path(root);
  std::error_code ec;
  // The order of the tests matters: without an index no scan has been recorded, so looking at the
  // files would say little. An error from exists() also reads as no index and leads to the advice
  // to scan.
  if (!fs::exists(scan::cache::Cache(root).index_path(), ec)) return "no cached records under " + shown + " — run `cadentia scan` first";
  // The index exists here, so MP3 files without records mean that their scan failed, not that it
  // is still to be run.
  if (!scan::discover_mp3s(root).empty()) {
    return "no cached records under " + shown + ": every MP3 file there failed its scan — `cadentia scan` lists why";
  }
  const std::size_t others = scan::count_other_audio_files(root);
  const std::string add = "add a folder of MP3 files with `cadentia sources add <dir>` and scan it";
  if (others == 0) return "no cached records under " + shown + ": it holds no MP3 files — " + add;
  return fmt::format("no cached records under {}: it holds no MP3 files, only {} audio file(s) in other formats (only "
                     "MP3 is read) — convert them to MP3, or {}",
                     shown, others, add);
}

// Builds from one root without reading the configuration; `out` is used as given.
Result build_explicit(const std::string& library_root, const std::string& out) {
  const fs::path root(library_root);
  print_err("[build] loading cached records from " + shown_path(root) + "\n");
  auto records = scan::load_records(root);
  if (!records) return std::unexpected(records.error());
  // An empty cache is an error here, so no empty graph is written over an existing file at `out`.
  if (records->empty()) {
    return std::unexpected<CadentiaError>(error::Playlist{no_records_text(root)});
  }
  // Two layers: the outer one holds a load failure, which ends the build, and the inner one is
  // empty when there is no cache, which only means a plain build.
  const auto enrichment = enrich::EnrichmentData::load(root);
  if (!enrichment) return std::unexpected(enrichment.error());
  if (*enrichment && has_entries(**enrichment)) report_enrichment(**enrichment);
  else print_plain_build();
  print_err(fmt::format("[build] {} records → building graph\n", records->size()));
  auto fingerprint = scan::cache::Cache(root).load_scan_fingerprint();
  if (!fingerprint) return std::unexpected(fingerprint.error());
  const std::vector<graph::SourceInput> sources{{abs_string(root), std::move(*fingerprint), *records}};
  auto built = build_and_save(sources, *enrichment ? &**enrichment : nullptr, graph::library_name(library_root), out);
  if (!built) return std::unexpected(built.error());
  print_out(fmt::format("built graph from {} tracks → {}\n", records->size(), shown_path(fs::path(out))));
  return {};
}

// Besides returning the source's own data, it merges the source's enrichment into `merged` and
// sets `any_cache`, which it never clears. Call it once per source, in configured order, since
// merging favours earlier sources.
std::expected<LoadedSource, CadentiaError> load_source(const fs::path& source, enrich::EnrichmentData& merged,
                                                       bool& any_cache) {
  auto records = scan::load_records(source);
  if (!records) return std::unexpected(records.error());
  const scan::cache::Cache cache(source);
  const auto index = cache.load_index_file();
  if (!index) return std::unexpected(index.error());
  const std::size_t files = index->entries.size();
  std::string line = fmt::format("[build] {} records from {}", records->size(), shown_path(source));
  // The index counts files and the records count recordings: 12 entries with 10 records are
  // reported as 12 files, 2 of them duplicates.
  if (files > records->size()) {
    line += fmt::format(" ({} files — {} duplicate file(s) share a recording)", files, files - records->size());
  }
  print_err(line + "\n");
  const auto enrichment = enrich::EnrichmentData::load(source);
  if (!enrichment) return std::unexpected(enrichment.error());
  if (*enrichment) {
    merge_enrichment(merged, **enrichment);
    any_cache = true;
  }
  auto fingerprint = cache.load_scan_fingerprint();
  if (!fingerprint) return std::unexpected(fingerprint.error());
  return LoadedSource{abs_string(source), std::move(*records), std::move(*fingerprint)};
}

// Settles the sources and the graph path before loading any records, so a configuration error
// shows up before the slower work. One source that fails to load stops the whole build.
Result build_configured() {
  const auto config = config::Config::load();
  if (!config) return std::unexpected(config.error());
  const auto paths = configured_source_paths(config->sources);
  if (!paths) return std::unexpected(paths.error());
  const auto graph_path = config->resolved_graph();
  if (!graph_path) return std::unexpected(graph_path.error());
  enrich::EnrichmentData merged;
  bool any_cache = false;
  std::vector<LoadedSource> loaded;
  for (const auto& path : *paths) {
    auto source = load_source(path, merged, any_cache);
    if (!source) return std::unexpected(source.error());
    loaded.push_back(std::move(*source));
  }
  // A source without records is accepted as long as another has some. The list cannot be empty
  // here, because configured_source_paths has already refused that case.
  if (std::ranges::all_of(loaded, [](const LoadedSource& s) { return s.records.empty(); })) {
    std::string reasons;
    // Each source gets its own reason, joined by "; ", since one may need a scan while another
    // holds no MP3 files.
    for (const auto& path : *paths) reasons += (reasons.empty() ? "" : "; ") + no_records_text(path);
    return std::unexpected<CadentiaError>(error::Playlist{"no configured source has cached records: " + reasons});
  }
  // Caches that exist but hold no entries count as a plain build, and the builder then gets
  // nullptr.
  const bool enriched = any_cache && has_entries(merged);
  if (enriched) report_enrichment(merged);
  else print_plain_build();
  std::vector<graph::SourceInput> sources;
  for (const auto& source : loaded) sources.push_back({source.root, source.fingerprint, source.records});
  // A single source names the graph after its root path; two or more share the fixed name.
  const std::string name = loaded.size() == 1 ? loaded.front().root : "multi-source";
  auto built = build_and_save(sources, enriched ? &merged : nullptr, name, graph_path->native());
  if (!built) return std::unexpected(built.error());
  // The track count is taken from the finished graph, not summed over the sources' records, so it
  // states what was actually built.
  print_out(fmt::format("built multi-source graph from {} source(s), {} tracks → {}\n", loaded.size(),
                        track_count(**built), shown_path(*graph_path)));
  return {};
}

}  // namespace

void report_enrichment(const enrich::EnrichmentData& enrichment) {
  if (!has_entries(enrichment)) return print_plain_build();
  print_err(fmt::format("[build] enriched build: {} artists, {} tracks\n", enrichment.artists_present(),
                        enrichment.tracks_present()));
}

// Changes `merged` in place and leaves `source` as it was. Starting from an empty `merged`, call
// it in order of precedence, highest first.
void merge_enrichment(enrich::EnrichmentData& merged, const enrich::EnrichmentData& source) {
  merge_map(merged.artists, source.artists);
  merge_map(merged.tracks, source.tracks);
  merge_map(merged.albums, source.albums);
}

// No positional arguments use the configuration and two name the root and output; one, or three or
// more, give a Graph error. An argument starting with "--" is refused as a Config error wherever
// it stands, but one such as "-x" counts as positional.
std::expected<void, CadentiaError> cmd_build(Args args) {
  std::vector<std::string> positional;
  for (const auto& argument : args) {
    if (is_option(argument)) {
      return config_error("build: unexpected argument '" + argument + "' — try [<library_root> <out.omb>]");
    }
    positional.push_back(argument);
  }
  if (positional.empty()) return build_configured();
  if (positional.size() == 2) return build_explicit(positional[0], positional[1]);
  return std::unexpected<CadentiaError>(
      error::Graph{"build: pass `<library_root> <out.omb>` (explicit) or no args (config-driven)"});
}

}  // namespace cadentia::cli
