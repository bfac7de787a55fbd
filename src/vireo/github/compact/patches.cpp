/*
 * Takes patches out of a thread's file entries while keeping them reachable. Each reduction reads
 * an entry's patch into a `FilePatch` copy, stores it in the element map under an id, and only
 * then erases `patch`, leaving a preview or nothing. The `patch_id` left on the entry links it to
 * its element and keeps later passes from storing the patch twice. Without a map, no new id is set
 * and the removed text is gone from the result.
 */
#include "vireo/github/compact/patches.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vireo/github/compact/detail/text_cut.hpp"
#include "vireo/github/compact/elements.hpp"

namespace vireo::github::compact {
namespace {

nlohmann::json* files_of(nlohmann::json& thread) {
  if (!thread.is_object()) return nullptr;
  const auto files = thread.find("files");
  return files != thread.end() && files->is_array() ? &*files : nullptr;
}

void set_patch_id(nlohmann::json& file, const FilePatch& patch, nlohmann::json* elements) {
  if (auto id = ensure_patch_cached(file, patch, elements)) file["patch_id"] = std::move(*id);
}

}  // namespace

std::optional<FilePatch> read_file_patch(const nlohmann::json& file) {
  std::string patch = text_field(file, "patch");
  if (patch.empty()) return std::nullopt;
  FilePatch read{std::move(patch), text_field(file, "filename"), unsigned_field(file, "additions"),
                 unsigned_field(file, "deletions"), 0};
  // `patch` was moved from above, so the count has to come from `read.patch`.
  read.lines = detail::line_count(read.patch);
  return read;
}

std::string patch_preview(std::string_view patch, std::uint64_t preview_lines) {
  const auto lines = detail::split_lines(patch);
  // The guard stops the unsigned subtraction from wrapping: 100 lines with a preview of 20 leave
  // 80, while 3 long lines leave 0 and the notice still appears.
  const std::uint64_t left_out = lines.size() > preview_lines ? lines.size() - preview_lines : 0;
  return fmt::format("{}\n\n... [{} more lines]", detail::join_lines(lines, 0, preview_lines), left_out);
}

std::optional<std::string> ensure_patch_cached(const nlohmann::json& file, const FilePatch& patch,
                                               nlohmann::json* elements) {
  const auto existing = file.find("patch_id");
  if (existing != file.end() && existing->is_string()) return existing->get<std::string>();
  if (elements == nullptr) return std::nullopt;
  const std::string id = next_id(*elements, "patch_");
  store(*elements, id,
        {{"type", "patch"}, {"filename", patch.filename}, {"additions", patch.additions},
         {"deletions", patch.deletions}, {"total_lines", patch.lines}, {"content", patch.patch}});
  return id;
}

void cache_all_patches(nlohmann::json& thread, nlohmann::json* elements) {
  nlohmann::json* files = files_of(thread);
  if (files == nullptr) return;
  for (auto& file : *files) {
    if (!file.is_object() || file.contains("patch_id")) continue;
    if (const auto patch = read_file_patch(file)) set_patch_id(file, *patch, elements);
  }
}

void collapse_patches_over(nlohmann::json& thread, std::uint64_t max_lines, std::uint64_t preview_lines,
                           nlohmann::json* elements) {
  nlohmann::json* files = files_of(thread);
  if (files == nullptr) return;
  for (auto& file : *files) {
    const auto patch = read_file_patch(file);
    // At a limit of 80, a patch of 80 lines stays and one of 81 becomes 20 lines and "61 more
    // lines". An entry collapsed before has no `patch`, so it is skipped and keeps its preview.
    if (!patch || patch->lines <= max_lines) continue;
    set_patch_id(file, *patch, elements);
    file.erase("patch");
    file["patch_preview"] = patch_preview(patch->patch, preview_lines);
  }
}

void remove_inline_patches(nlohmann::json& thread, nlohmann::json* elements) {
  nlohmann::json* files = files_of(thread);
  if (files == nullptr) return;
  for (auto& file : *files) {
    if (!file.is_object()) continue;
    // Caching must come first, because the text is gone after the erase; an entry collapsed
    // earlier keeps the `patch_id` it has.
    if (const auto patch = read_file_patch(file)) set_patch_id(file, *patch, elements);
    file.erase("patch");
    file.erase("patch_preview");
  }
}

}  // namespace vireo::github::compact
