#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github::compact {

// What a file entry of a pull request says about its patch.
struct FilePatch {
  std::string patch;  // the non-empty `patch` text
  std::string filename;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::uint64_t lines = 0;  // pieces between "\n"
};

// The patch of a file entry, nothing when the entry is not an object or has no non-empty text `patch`.
std::optional<FilePatch> read_file_patch(const nlohmann::json& file);
// The preview of a collapsed patch: its first `preview_lines` lines, then the count left out.
std::string patch_preview(std::string_view patch, std::uint64_t preview_lines);

// The id under which `patch` is stored: the entry's text `patch_id` when it has one, else a new
// "patch_{n}" element in `elements`; nothing without a map (`elements` null).
std::optional<std::string> ensure_patch_cached(const nlohmann::json& file, const FilePatch& patch,
                                               nlohmann::json* elements);
// Gives every file entry with a patch and no `patch_id` one, keeping the patch.
void cache_all_patches(nlohmann::json& thread, nlohmann::json* elements);
// Replaces each patch of more than `max_lines` lines by its preview of `preview_lines` lines.
void collapse_patches_over(nlohmann::json& thread, std::uint64_t max_lines, std::uint64_t preview_lines,
                           nlohmann::json* elements);
// Caches every non-empty patch, then removes `patch` and `patch_preview` from every file entry.
void remove_inline_patches(nlohmann::json& thread, nlohmann::json* elements);

}  // namespace vireo::github::compact
