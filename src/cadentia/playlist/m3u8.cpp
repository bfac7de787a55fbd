#include "cadentia/playlist/m3u8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "cadentia/playlist/detail/file_name.hpp"
#include "cadentia/playlist/detail/temp_file.hpp"
#include "common/text/display_path.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::playlist {
namespace {

std::string label_of(const PlaylistEntry& entry) {
  const auto trimmed = [](const std::optional<std::string>& text) {
    return text ? common::text::trim_unicode(*text) : std::string_view();
  };
  const std::string_view artist = trimmed(entry.artist);
  const std::string_view title = trimmed(entry.title);
  // An artist without a title is not used; such an entry is labelled with its file name.
  if (!artist.empty() && !title.empty()) return fmt::format("{} - {}", artist, title);
  if (!title.empty()) return std::string(title);
  const auto name = detail::final_name(entry.path);
  return name ? common::text::lossy_utf8(*name) : "unknown";
}

}  // namespace

std::optional<std::int64_t> whole_seconds(std::optional<float> duration_sec) {
  if (!duration_sec || !std::isfinite(*duration_sec) || *duration_sec < 0.0f) return std::nullopt;
  const double rounded = std::round(static_cast<double>(*duration_sec));
  // 2^63 is exact as a double while the int64 maximum is not, and converting a double this large
  // to int64 would be undefined. Ordinary values pass on: 2.5 rounds to 3.
  constexpr double kBeyondInt64 = 0x1p63;
  if (rounded >= kBeyondInt64) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(rounded);
}

std::string m3u8_body(std::span<const PlaylistEntry> entries, std::span<const std::string> paths) {
  std::string out = "#EXTM3U\n";
  const std::size_t pairs = std::min(entries.size(), paths.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    // A track of 215.5 seconds, artist "A" and title "B", gives "#EXTINF:216,A - B"; one of
    // unknown length gives -1 in place of 216.
    fmt::format_to(std::back_inserter(out), "#EXTINF:{},{}\n{}\n", whole_seconds(entries[i].duration_sec).value_or(-1),
                   label_of(entries[i]), paths[i]);
  }
  return out;
}

std::string m3u8_text(std::span<const PlaylistEntry> entries) {
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const auto& entry : entries) paths.push_back(common::text::display_path(entry.path));
  return m3u8_body(entries, paths);
}

std::expected<void, error::CadentiaError> write_m3u8(const std::filesystem::path& path,
                                                     std::span<const PlaylistEntry> entries) {
  if (entries.empty()) {
    return std::unexpected(error::CadentiaError{error::Playlist{
        "refusing to write an empty playlist (no tracks to export — did the query match anything?)"}});
  }
  // A bare name such as "list.m3u8" has an empty parent, so there is no folder to create.
  if (const auto parent = path.parent_path(); !parent.empty()) {
    std::error_code failed;
    std::filesystem::create_directories(parent, failed);
    if (failed) return std::unexpected(error::path_io_error("create", parent, failed));
  }
  return detail::replace_with(path, m3u8_text(entries));
}

}  // namespace cadentia::playlist
