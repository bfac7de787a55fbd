#pragma once
// One stored playlist as a listing shows it, shared by the command line and the MCP list tool so
// that both list the same members.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cadentia/curation/types/contract_enums.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace common::json {
class Writer;
}

namespace cadentia::playlist {

// A stored playlist's record without tracks, ids or provenance.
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

// Every member, an absent one as null.
void write_value(common::json::Writer& out, const PlaylistSummary& v);

// The summaries of the playlists stored in `dir`, newest first; the errors of list_playlists.
[[nodiscard]] std::expected<std::vector<PlaylistSummary>, error::CadentiaError> stored_summaries(
    const std::filesystem::path& dir);

}  // namespace cadentia::playlist
