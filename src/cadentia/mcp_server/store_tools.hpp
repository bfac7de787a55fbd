#pragma once
// The music_playlist_show, music_playlist_update and music_playlist_delete tools: one stored
// playlist of the configured store, by slug. They take no lock and need no graph; the store
// checks the slug before it touches a file.
#include <string>

#include "cadentia/mcp_server/args.hpp"

namespace cadentia::mcp_server {

// The stored record of `args.slug`.
std::string music_playlist_show(const PlaylistSlugArgs& args);

// Sets the record's request to `args.description`, or clears it with `args.clear_description`;
// refuses both and neither before reading anything. The updated record.
std::string music_playlist_update(const PlaylistUpdateArgs& args);

// Removes the playlist's two files once `args.confirm_slug` equals `args.slug` byte for byte:
// {"deleted": whether either file was there, "slug": the slug as given}.
std::string music_playlist_delete(const PlaylistDeleteArgs& args);

}  // namespace cadentia::mcp_server
