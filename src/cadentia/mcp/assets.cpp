/*
 * Hands out the bundled MCP texts as views, with no file access.
 */
#include "cadentia/mcp/assets.hpp"

#include <array>

#include "cadentia/mcp/asset_texts.hpp"

namespace cadentia::mcp {
namespace {

constexpr std::array kSkills{
    SkillText{"music_library_profile.md", kLibraryProfileSkill},
    SkillText{"music_curation_policy.md", kCurationPolicySkill},
    SkillText{"music_playlist_audit.md", kPlaylistAuditSkill},
    SkillText{"music_playlist_store.md", kPlaylistStoreSkill},
    SkillText{"music_song_versions.md", kSongVersionsSkill},
};

}  // namespace

std::string_view manifest_template() { return kManifestText; }
// The span stays valid for the whole run because kSkills has static storage; its order is the
// order of the array above.
std::span<const SkillText> music_skills() { return kSkills; }
std::string_view environment_template() { return kEnvironmentText; }

}  // namespace cadentia::mcp
