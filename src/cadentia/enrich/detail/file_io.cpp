/*
 * Reads and replaces the text files of the enrichment caches. Both functions report trouble as a
 * CadentiaError and leave the file work itself to scan::cache and common::fs.
 */
#include "cadentia/enrich/detail/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <utility>

#include "cadentia/scan/cache.hpp"
#include "cadentia/text/utf8.hpp"
#include "common/fs/pending_file.hpp"

namespace cadentia::enrich::detail {

std::expected<std::optional<std::string>, error::CadentiaError> read_text_file(const std::filesystem::path& path,
                                                                               common::fs::Links links) {
  struct stat info {};
  // lstat looks at a link itself, so a dangling link counts as present and goes on to
  // read_cache_text.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  auto text = scan::cache::read_cache_text(path, links);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<void, error::CadentiaError> atomic_write(const std::filesystem::path& path, std::string_view bytes) {
  if (!path.has_parent_path()) {
    return std::unexpected(error::CadentiaError(error::Enrich{fmt::format("no parent dir for {}", text::display_path(path))}));
  }
  const std::string name = path.filename().string();
  // A path ending in a slash has an empty file name; such a path, "." and ".." name no file that
  // could be replaced.
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) {
    return std::unexpected(error::CadentiaError(error::Enrich{fmt::format("bad file name {}", text::display_path(path))}));
  }
  const std::string temp = fmt::format(".{}.tmp.{}", name, ::getpid());
  // A temporary name left by an earlier crash is never reused: the next free one is taken.
  auto names = [&](unsigned attempt) { return attempt == 0 ? temp : fmt::format("{}.{}", temp, attempt); };
  // For artists.json and process 4711 the names tried are .artists.json.tmp.4711, then
  // .artists.json.tmp.4711.1 and so on.
  auto replaced = common::fs::replace_file(path, bytes, names, common::fs::Durability::kBestEffort);
  if (!replaced) return std::unexpected(error::path_io_error("write", path, replaced.error().code));
  return {};
}

}  // namespace cadentia::enrich::detail
