/*
 * Runs one enrichment of a library: collects the wanted entities from the scan records, takes the
 * run lock, then works through artists, tracks and albums in that order. run_kind takes the same
 * steps for each kind: load the cache, list what is missing, look each one up, save at intervals
 * and at the end. KindWork supplies what differs between kinds, and RunContext carries what they
 * share, including the report and the count of unreachable lookups. The first error ends the run,
 * and the report is then not returned.
 */
#include "cadentia/enrich/enrich_run.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cadentia/enrich/api_key.hpp"
#include "cadentia/enrich/enrich_store.hpp"
#include "cadentia/enrich/entity_sets.hpp"
#include "cadentia/enrich/http_client.hpp"
#include "cadentia/enrich/lookups.hpp"
#include "cadentia/enrich/progress_file.hpp"
#include "cadentia/enrich/run_lock.hpp"
#include "cadentia/scan/load_records.hpp"
#include "cadentia/scan/scan_library.hpp"

namespace cadentia::enrich {
namespace {

using error::CadentiaError;

// The cache file of a kind is rewritten after every this many entities.
constexpr std::uint64_t kCheckpointEvery = 25;
// Lookups in a row whose main request got no answer at all before the run gives up: the
// API cannot be reached, and every further lookup would only wait for its time limit.
constexpr int kUnreachableLimit = 3;

CadentiaError enrich_error(std::string text) { return CadentiaError(error::Enrich{std::move(text)}); }

CadentiaError key_rejected_error() {
  return enrich_error("Last.fm refused the API key (invalid or suspended); check LASTFM_API_KEY");
}

// What every kind's pass shares.
struct RunContext {
  // The references point at objects of enrich_library_with and its caller, which outlive the
  // context.
  LastfmApi& api;
  const EnrichOptions& options;
  EnrichProgressWriter& writer;
  std::int64_t started_unix;
  EnrichReport& report;
  // Not reset between kinds: one unreachable artist at the end and two unreachable tracks right
  // after it reach the limit.
  int unreachable_in_a_row = 0;

  bool cancelled() const { return options.cancel && options.cancel->load(); }
};

template <class Entry>
using EntryMap = std::map<std::string, Entry>;

// One kind: its entities, cache file operations, lookup and counters.
template <class Entry, class Query>
struct KindWork {
  EnrichKind kind;
  const char* label;  // the progress file's kind
  const std::map<std::string, Query>& wanted;
  std::function<std::expected<EntryMap<Entry>, CadentiaError>()> load;
  std::function<std::expected<void, CadentiaError>(const EntryMap<Entry>&)> save;
  std::function<Lookup<Entry>(LastfmApi&, const Query&)> lookup;
  // These refer to the report's own counters, so progress writes see them change, even through a
  // const KindWork. The initialisers go by position and all three have the same type, so a swapped
  // pair would still compile.
  std::uint64_t& fetched;
  std::uint64_t& skipped;
  std::uint64_t& failed;
};

// The wanted entities, in key order, that have no attempted entry.
template <class Entry, class Query>
std::vector<const std::pair<const std::string, Query>*> work_list(const std::map<std::string, Query>& wanted,
                                                                  const EntryMap<Entry>& cache) {
  std::vector<const std::pair<const std::string, Query>*> todo;
  for (const auto& entity : wanted) {
    const auto found = cache.find(entity.first);
    // An entry with `fetched` unset counts as missing. The pointers lead into `wanted`, which must
    // stay unchanged while the list is in use.
    if (found == cache.end() || !found->second.fetched) todo.push_back(&entity);
  }
  return todo;
}

// Looks up one entity and records the outcome; the error that ends the run when Last.fm
// refused the key or has not answered several lookups in a row.
template <class Entry, class Query>
std::optional<CadentiaError> settle_entity(RunContext& ctx, const KindWork<Entry, Query>& work, EntryMap<Entry>& cache,
                                           const std::pair<const std::string, Query>& entity) {
  Lookup<Entry> looked = work.lookup(ctx.api, entity.second);
  // Returned before any counting, so the refused lookup shows up in neither `fetched` nor
  // `failed`.
  if (looked.verdict == Verdict::kKeyRejected) return key_rejected_error();
  ++work.fetched;
  if (looked.verdict == Verdict::kUnreachable) {
    ++work.failed;  // not stored: a later run asks again
    if (++ctx.unreachable_in_a_row >= kUnreachableLimit)
      return enrich_error("the Last.fm API cannot be reached: " + looked.unreachable_reason);
    return std::nullopt;
  }
  // Every other verdict, even kRetryLater, breaks the row.
  ctx.unreachable_in_a_row = 0;
  if (looked.verdict == Verdict::kRetryLater) {
    ++work.failed;  // not stored: a later run asks again
  } else {
    // An entry marked failed is counted as such and still stored.
    if (looked.entry.failed) ++work.failed;
    // Assigns rather than inserts, because the key may already hold an entry whose `fetched` is
    // unset.
    cache.insert_or_assign(entity.first, std::move(looked.entry));
  }
  return std::nullopt;
}

template <class Entry, class Query>
std::expected<void, CadentiaError> run_kind(RunContext& ctx, const KindWork<Entry, Query>& work) {
  auto cache = work.load();
  if (!cache) return std::unexpected(std::move(cache.error()));
  const auto todo = work_list(work.wanted, *cache);
  const std::uint64_t total = todo.size();
  // With 100 wanted and 30 to do, 70 are skipped.
  work.skipped = work.wanted.size() - total;
  ctx.writer.write(ctx.started_unix, ctx.report, work.label, 0, total, true);
  std::uint64_t since_save = 0;
  for (std::uint64_t done = 1; done <= total; ++done) {
    // Cancelling leaves the loop the same way as a fatal lookup, so both save the answers gathered
    // so far.
    std::optional<CadentiaError> ended =
        ctx.cancelled() ? enrich_error("enrichment cancelled") : settle_entity(ctx, work, *cache, *todo[done - 1]);
    if (ended) {
      // If this save fails as well, its error is returned instead of the one that ended the run.
      if (auto saved = work.save(*cache); !saved) return saved;
      return std::unexpected(std::move(*ended));
    }
    if (ctx.options.progress) ctx.options.progress(EnrichProgress{work.kind, done, total});
    ctx.writer.write(ctx.started_unix, ctx.report, work.label, done, total, false);
    // For 60 entities the file is saved after 25, after 50 and once more at the end.
    if (++since_save == kCheckpointEvery) {
      since_save = 0;
      if (auto saved = work.save(*cache); !saved) return saved;
    }
  }
  // Reached even when there was nothing to look up, so the file is written for each completed
  // kind.
  return work.save(*cache);
}

std::expected<void, CadentiaError> run_kinds(RunContext& ctx, const EntitySets& sets, const EnrichStore& store) {
  EnrichReport& r = ctx.report;
  using Pair = std::pair<std::string, std::string>;
  const KindWork<ArtistEnrich, std::string> artists{
      EnrichKind::kArtist, "artist", sets.artists, [&] { return store.load_artists(); },
      [&](const ArtistMap& m) { return store.save_artists(m); },
      [](LastfmApi& api, const std::string& name) { return fetch_artist(api, name); },
      r.artists_fetched, r.artists_skipped, r.artists_failed};
  if (auto done = run_kind(ctx, artists); !done) return done;
  const KindWork<TrackEnrich, Pair> tracks{
      EnrichKind::kTrack, "track", sets.tracks, [&] { return store.load_tracks(); },
      [&](const TrackMap& m) { return store.save_tracks(m); },
      [](LastfmApi& api, const Pair& q) { return fetch_track(api, q.first, q.second); },
      r.tracks_fetched, r.tracks_skipped, r.tracks_failed};
  if (auto done = run_kind(ctx, tracks); !done) return done;
  const KindWork<AlbumEnrich, Pair> albums{
      EnrichKind::kAlbum, "album", sets.albums, [&] { return store.load_albums(); },
      [&](const AlbumMap& m) { return store.save_albums(m); },
      [](LastfmApi& api, const Pair& q) { return fetch_album(api, q.first, q.second); },
      r.albums_fetched, r.albums_skipped, r.albums_failed};
  return run_kind(ctx, albums);
}

}  // namespace

std::expected<EnrichReport, CadentiaError> enrich_library_with(const std::filesystem::path& library_root,
                                                               const EnrichOptions& options, LastfmApi& api) {
  if (auto found = scan::check_library_root(library_root); !found) return std::unexpected(std::move(found.error()));
  const auto started = std::chrono::steady_clock::now();
  EnrichProgressWriter writer(enrich_progress_path(library_root));
  const std::int64_t started_unix = writer.now_unix();
  auto records = scan::load_records(library_root);
  if (!records) return std::unexpected(std::move(records.error()));
  const EntitySets sets = entity_sets(*records);
  // The sets keep their own strings, so the records can go before the long series of lookups.
  records->clear();
  const EnrichStore store = EnrichStore::of_library(library_root);
  // Taken before any cache is loaded and held until return: another run saving between this run's
  // load and save would have its entries overwritten.
  auto lock = RunLock::acquire(store.dir());
  if (!lock) return std::unexpected(std::move(lock.error()));
  EnrichReport report;
  RunContext ctx{api, options, writer, started_unix, report};
  if (auto done = run_kinds(ctx, sets, store); !done) return std::unexpected(std::move(done.error()));
  writer.write(started_unix, report, "done", 0, 0, true);
  // Set last so that it includes the final progress write.
  report.elapsed = std::chrono::steady_clock::now() - started;
  return report;
}

std::expected<EnrichReport, CadentiaError> enrich_library(const std::filesystem::path& library_root,
                                                          const EnrichOptions& options) {
  auto key = api_key(library_root, options.api_key);
  if (!key) return std::unexpected(std::move(key.error()));
  // The client has to live through the whole run, as enrich_library_with takes it by reference.
  LastfmHttpClient client(std::move(*key));
  return enrich_library_with(library_root, options, client);
}

}  // namespace cadentia::enrich
