#pragma once
// The music tool home with records in its playlist folder, written by the playlist store: plain
// ones and curated ones, each created at a fixed time.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cadentia/curation/types/report_sample.hpp"
#include "cadentia/mcp_server/music_tool_home.hpp"
#include "cadentia/playlist/store.hpp"

namespace cadentia::mcp_server::testing {

class StoredPlaylistHome : public MusicToolHome {
 protected:
  // The two tracks of the sample curation, as entries.
  static playlist::PlaylistEntries entries() {
    return {{.content_hash = "aa11", .path = "/m/a.mp3", .artist = "Ann", .title = "Dawn", .duration_sec = 200.0f},
            {.content_hash = "bb22", .path = "/m/b.mp3", .duration_sec = 100.0f}};
  }

  // Stores a playlist without curation named `name`, created at `at` seconds after the epoch.
  playlist::StoredPlaylist save_plain(std::string_view name, std::int64_t at,
                                      std::optional<std::string> request = std::nullopt) const {
    return stored(playlist::save_playlist_inner(lists(), name, std::move(request), std::nullopt, std::nullopt,
                                                entries(), graph_path(), std::nullopt, std::nullopt,
                                                [at] { return at; }));
  }

  // Stores the sample curation under `name` with the preset `preset`, created at `at`.
  playlist::StoredPlaylist save_curated(std::string_view name, std::int64_t at,
                                        curation::types::PlaylistPreset preset) const {
    auto curated = curation::testing::sample_playlist();
    curated.policy.preset = preset;
    return stored(playlist::save_curated_playlist(lists(), name, "for the drive", curated, entries(), graph_path(),
                                                  [at] { return at; }));
  }

 private:
  static playlist::StoredPlaylist stored(std::expected<playlist::StoredPlaylist, error::CadentiaError> saved) {
    EXPECT_TRUE(saved.has_value()) << saved.error().message();
    return saved ? std::move(*saved) : playlist::StoredPlaylist{};
  }
};

}  // namespace cadentia::mcp_server::testing
