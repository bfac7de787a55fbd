/*
 * Each tool runs one store call inside in_playlist_store and wraps the outcome in the reply
 * envelope. Update and delete check their arguments first, so a refusal comes back before the
 * configuration is loaded.
 */
#include "cadentia/mcp_server/store_tools.hpp"

#include <filesystem>
#include <string_view>

#include "cadentia/mcp_server/reply.hpp"
#include "cadentia/playlist/store.hpp"

namespace cadentia::mcp_server {
namespace {

using std::filesystem::path;

std::string refused(std::string_view text) {
  return respond(error::CadentiaError{error::Playlist{std::string(text)}});
}

}  // namespace

std::string music_playlist_show(const PlaylistSlugArgs& args) {
  return respond(in_playlist_store([&](const path& dir) { return playlist::load_playlist_meta(dir, args.slug); }));
}

std::string music_playlist_update(const PlaylistUpdateArgs& args) {
  // An empty text is a description too.
  if (args.description.has_value() == args.clear_description) {
    // The two sides are equal in both bad cases: true and true when both are given, false and
    // false when neither is.
    return refused("pass exactly one of description or clear_description=true");
  }
  // When clearing, the description is known to be absent here, and that absent value is what asks
  // the store to clear the request.
  return respond(in_playlist_store(
      [&](const path& dir) { return playlist::update_playlist_request(dir, args.slug, args.description); }));
}

std::string music_playlist_delete(const PlaylistDeleteArgs& args) {
  if (args.confirm_slug != args.slug) return refused("confirm_slug must exactly match slug");
  const auto deleted = in_playlist_store([&](const path& dir) { return playlist::delete_playlist(dir, args.slug); });
  // Only an error ends here; a false from the store is still a success and is answered as
  // "deleted": false.
  if (!deleted) return respond(deleted.error());
  return respond(common::json::Value::object(
      {{"deleted", common::json::Value::boolean(*deleted)}, {"slug", common::json::Value::string(args.slug)}}));
}

}  // namespace cadentia::mcp_server
