/*
 * Turns resolved entries into a folder of numbered audio copies plus a playlist. export_folder
 * drives it: for each entry it builds a name with copy_name, copies the file with copy_over and
 * collects failures instead of stopping at the first. The names gathered on the way become the
 * path lines handed to m3u8_body, so names and entries must stay in step, index for index. The
 * playlist is written last, once every copy has succeeded.
 */
#include "cadentia/playlist/folder_export.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "cadentia/playlist/detail/file_name.hpp"
#include "cadentia/playlist/detail/temp_file.hpp"
#include "cadentia/playlist/m3u8.hpp"
#include "cadentia/playlist/detail/playlist_error.hpp"
#include "common/fs/pending_file.hpp"
#include "common/fs/read_file.hpp"
#include "common/text/display_path.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::playlist {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNameBudget = 200;  // bytes of a copy's whole name

bool is_unsafe(char32_t c) {
  constexpr std::u32string_view kReserved = U"\"*/:<>?\\|";
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || kReserved.find(c) != std::u32string_view::npos;
}

// The early return matters, since substr with npos as its start would throw. Once a first kept
// character exists a last one does too: "..ab. " gives first 2, last 3 and so a length of 2.
std::string_view trim_dots_and_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(". ");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(". ") - first + 1);
}

// Two digits are a minimum, not a limit: 7 gives "07 - " and 123 gives "123 - ".
std::string prefix_of(std::size_t n) { return fmt::format("{:02} - ", n); }

// The text after the file name's last '.', when that '.' is not its first byte.
std::optional<std::string_view> raw_extension(std::string_view file_name) {
  // A leading dot starts no extension, so ".flac" has none, while "song." has an empty one, which
  // extension_of then drops together with its dot.
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string extension_of(const std::optional<std::string>& file_name) {
  const auto raw = file_name ? raw_extension(*file_name) : std::nullopt;
  // An extension that is not UTF-8 is dropped whole, unlike the stem, which stem_label keeps in
  // lossy form.
  if (!raw || !common::text::is_valid_utf8(*raw)) return {};
  const std::string clean = sanitize_component(*raw);
  return clean.empty() ? clean : "." + clean;
}

std::string stem_label(const std::optional<std::string>& file_name) {
  if (!file_name) return "track";
  const std::string_view name = *file_name;
  const std::string_view stem = raw_extension(name) ? name.substr(0, name.rfind('.')) : name;
  std::string clean = sanitize_component(common::text::lossy_utf8(stem));
  return clean.empty() ? "track" : clean;
}

// The artist counts only together with a title; an artist alone falls through to the file name.
// With no artist, a title made only of dots gives "track", not the file name. The trimmed views
// point into `entry`.
std::string tag_or_stem_label(const PlaylistEntry& entry, const std::optional<std::string>& file_name) {
  const auto trimmed = [](const std::optional<std::string>& text) {
    return text ? common::text::trim_unicode(*text) : std::string_view();
  };
  const std::string_view artist = trimmed(entry.artist);
  const std::string_view title = trimmed(entry.title);
  if (!artist.empty() && !title.empty()) {
    return fmt::format("{} - {}", sanitize_component(artist), sanitize_component(title));
  }
  if (!title.empty()) {
    std::string clean = sanitize_component(title);
    return clean.empty() ? "track" : clean;
  }
  return stem_label(file_name);
}

// `text` cut to at most `budget` bytes, at a character boundary.
std::string_view cut_to(std::string_view text, std::size_t budget) {
  if (text.size() <= budget) return text;
  // text[end] is the first byte left out; while it is a continuation byte, cutting there would
  // split a character. "aéb" with a budget of 2 has 0xA9 at that place, steps back to 1 and gives
  // "a".
  std::size_t end = budget;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string copy_name(const PlaylistEntry& entry, std::size_t n) {
  const auto file_name = detail::final_name(entry.path);
  const std::string prefix = prefix_of(n);
  const std::string extension = extension_of(file_name);
  const std::size_t used = prefix.size() + extension.size();
  // The comparison keeps the unsigned subtraction from wrapping. For entry 1 with ".mp3" the
  // prefix takes 5 bytes and the extension 4, which leaves 191 for the label.
  const std::size_t budget = used >= kNameBudget ? 0 : kNameBudget - used;
  const std::string label = tag_or_stem_label(entry, file_name);
  std::string_view cut = cut_to(label, budget);
  if (cut.empty()) cut = "track";
  // The cut can expose a new trailing dot or blank, so the piece is trimmed again although the
  // label's parts were trimmed before.
  cut = trim_dots_and_blanks(cut);
  if (cut.empty()) cut = "track";
  return fmt::format("{}{}{}", prefix, cut, extension);
}

// Copies `source` over `target` through a temporary file beside it; the copy's size.
std::expected<std::uint64_t, std::error_code> copy_over(const fs::path& source, const fs::path& target) {
  auto from = common::fs::RegularFile::open(source, common::fs::Links::kFollow);
  if (!from) return std::unexpected(from.error());
  const auto info = from->info();
  if (!info) return std::unexpected(info.error());
  auto to = common::fs::PendingFile::create(target.parent_path(), detail::temp_names(target));
  if (!to) return std::unexpected(to.error());
  auto copied = to->write_from(*from);
  if (!copied) return copied;
  // The mask keeps the read, write and execute bits and drops set-user-ID, set-group-ID and
  // sticky. The mode is set before the commit, so the copy does not appear under its final name
  // with other permissions.
  if (auto mode = to->set_permissions(info->st_mode & 0777); !mode) return std::unexpected(mode.error());
  if (auto done = to->commit(target, common::fs::Durability::kBestEffort); !done) return std::unexpected(done.error());
  return copied;
}

using detail::playlist_error;

}  // namespace

std::string sanitize_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Replacing comes before trimming, so "../x" turns into ".._x" and then "_x".
  for (const char32_t c : common::text::to_code_points(text)) common::text::append_utf8(out, is_unsafe(c) ? U'_' : c);
  return std::string(trim_dots_and_blanks(out));
}

std::expected<FolderExport, error::CadentiaError> export_folder(std::span<const PlaylistEntry> entries,
                                                                const fs::path& dest, std::string_view name) {
  if (entries.empty()) {
    return std::unexpected(playlist_error(
        "refusing to export an empty playlist folder (no tracks to copy — did the query match anything?)"));
  }
  std::error_code failed;
  fs::create_directories(dest, failed);
  if (failed) return std::unexpected(error::path_io_error("create", dest, failed));
  FolderExport result;
  std::vector<std::string> names;
  std::vector<std::string> failures;
  for (const auto& entry : entries) {
    // The name is recorded before the copy is tried, so a failed entry still uses up its number.
    // The number is the size before the push plus one, and it keeps the names of a track listed
    // twice apart.
    names.push_back(copy_name(entry, names.size() + 1));
    const auto copied = copy_over(entry.path, dest / names.back());
    if (!copied) {
      failures.push_back(fmt::format("{}: {}", common::text::display_path(entry.path), copied.error().message()));
      continue;
    }
    ++result.copied;
    result.bytes += *copied;
  }
  if (!failures.empty()) {
    return std::unexpected(playlist_error(fmt::format("{} file(s) failed to copy into {} (partial copies left in place): [{}]",
                                                      failures.size(), common::text::display_path(dest),
                                                      fmt::join(failures, ", "))));
  }
  const std::string stem = sanitize_component(name);
  result.m3u8_path = dest / fmt::format("{}.m3u8", stem.empty() ? "playlist" : stem);
  if (auto written = detail::replace_with(result.m3u8_path, m3u8_body(entries, names)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return result;
}

}  // namespace cadentia::playlist
