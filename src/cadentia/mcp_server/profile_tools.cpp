#include "cadentia/mcp_server/profile_tools.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "cadentia/curation/profile/library_profile.hpp"
#include "cadentia/curation/types/contract_enums.hpp"
#include "cadentia/mcp_server/reply.hpp"
#include "cadentia/playlist/playlist_meta.hpp"
#include "cadentia/playlist/store.hpp"
#include "common/json/writer.hpp"

namespace cadentia::mcp_server {
namespace {

// One stored playlist as the list shows it: its record without tracks, ids or provenance.
struct PlaylistSummary {
  std::string name;
  std::string slug;
  std::string created_at;
  std::optional<std::string> request{};
  std::uint64_t n_tracks = 0;
  std::int64_t total_duration_sec = 0;
  std::optional<curation::types::PlaylistPreset> preset{};  // none without a curation block
  std::optional<bool> audit_passed{};                       // likewise
};

PlaylistSummary playlist_summary(const playlist::PlaylistMeta& meta) {
  PlaylistSummary summary{.name = meta.name,
                          .slug = meta.slug,
                          .created_at = meta.created_at,
                          .request = meta.request,
                          .n_tracks = meta.n_tracks,
                          .total_duration_sec = meta.total_duration_sec};
  if (meta.curation) {
    summary.preset = meta.curation->policy.preset;
    summary.audit_passed = meta.curation->audit.passed;
  }
  return summary;
}

// Every member, an absent one as null.
void write_value(common::json::Writer& out, const PlaylistSummary& v) {
  out.begin_object();
  out.member("name", v.name);
  out.member("slug", v.slug);
  out.member("created_at", v.created_at);
  out.member("request", v.request);
  out.member("n_tracks", v.n_tracks);
  out.member("total_duration_sec", v.total_duration_sec);
  out.member("preset", v.preset);
  out.member("audit_passed", v.audit_passed);
  out.end_object();
}

using Summaries = std::expected<std::vector<PlaylistSummary>, error::CadentiaError>;

Summaries stored_summaries(const std::filesystem::path& dir) {
  const auto records = playlist::list_playlists(dir);
  if (!records) return std::unexpected(records.error());
  std::vector<PlaylistSummary> summaries;
  summaries.reserve(records->size());
  for (const auto& meta : *records) summaries.push_back(playlist_summary(meta));
  return summaries;
}

}  // namespace

std::string music_library_profile(const ombrel_mcp::extensions::DomainGraphState& state, const EmptyArgs&) {
  return handle_graph(state, &curation::profile::profile_library);
}

std::string music_playlists_list(const EmptyArgs&) { return respond(in_playlist_store(&stored_summaries)); }

}  // namespace cadentia::mcp_server
