/*
 * Reduces stored records to the short form used in listings and writes that form as JSON.
 * stored_summaries takes the records from list_playlists, keeps their order and passes its error
 * on unchanged; a folder that does not exist gives an empty list.
 */
#include "cadentia/playlist/playlist_summary.hpp"

#include "cadentia/playlist/playlist_meta.hpp"
#include "cadentia/playlist/store.hpp"
#include "common/json/writer.hpp"

namespace cadentia::playlist {
namespace {

PlaylistSummary playlist_summary(const PlaylistMeta& meta) {
  PlaylistSummary summary{.name = meta.name,
                          .slug = meta.slug,
                          .created_at = meta.created_at,
                          .request = meta.request,
                          .n_tracks = meta.n_tracks,
                          .total_duration_sec = meta.total_duration_sec};
  // Both fields are set together or not at all, so a null audit_passed means the playlist has no
  // curation block, while false means an audit that did not pass.
  if (meta.curation) {
    summary.preset = meta.curation->policy.preset;
    summary.audit_passed = meta.curation->audit.passed;
  }
  return summary;
}

}  // namespace

void write_value(common::json::Writer& out, const PlaylistSummary& v) {
  out.begin_object();
  out.member("name", v.name);
  out.member("slug", v.slug);
  out.member("created_at", v.created_at);
  out.member("request", v.request);
  out.member("n_tracks", v.n_tracks);
  out.member("total_duration_sec", v.total_duration_sec);
  // Written with member, so a listing shows null for a playlist without curation instead of
  // dropping the key.
  out.member("preset", v.preset);
  out.member("audit_passed", v.audit_passed);
  out.end_object();
}

std::expected<std::vector<PlaylistSummary>, error::CadentiaError> stored_summaries(const std::filesystem::path& dir) {
  const auto records = list_playlists(dir);
  if (!records) return std::unexpected(records.error());
  std::vector<PlaylistSummary> summaries;
  summaries.reserve(records->size());
  for (const auto& meta : *records) summaries.push_back(playlist_summary(meta));
  return summaries;
}

}  // namespace cadentia::playlist
