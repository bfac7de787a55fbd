/*
 * Walks a folder tree for files that pass a test on their path, and turns a found path into a text
 * key relative to the root. Both public searches share one walk and differ in the test they pass
 * to it; errors on the way shorten the result instead of being reported. Keys are built from path
 * components, so the spelling of the root does not matter.
 */
#include "cadentia/scan/discovery.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "cadentia/scan/content_hash.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::scan {
namespace fs = std::filesystem;
namespace {

// A name that starts with a dot but is not valid UTF-8 does not count as hidden.
bool is_hidden(const fs::path& name) {
  const std::string& text = name.native();
  return !text.empty() && text[0] == '.' && common::text::is_valid_utf8(text);
}

using Wanted = bool (*)(const fs::path&);

// Audio formats that people keep music in besides MP3.
constexpr std::array<std::string_view, 12> kOtherAudioFormats{
    "aac", "aif", "aiff", "alac", "ape", "flac", "m4a", "ogg", "opus", "wav", "wma", "wv"};

bool is_other_audio(const fs::path& path) {
  return std::ranges::find(kOtherAudioFormats, file_format(path)) != kOtherAudioFormats.end();
}

void walk(const fs::path& dir, Wanted wanted, std::vector<fs::path>& found) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An error while opening or advancing ends this folder alone: what was found before stays, and
  // the caller goes on with the next entry.
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (is_hidden(path.filename())) continue;
    std::error_code type_ec;
    // The status is that of the entry itself, so a link is neither a folder nor a regular file
    // here and is passed over. This also keeps a link to a parent folder from causing endless
    // recursion.
    const fs::file_status status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      walk(path, wanted, found);
    } else if (fs::is_regular_file(status) && wanted(path)) {
      found.push_back(path);
    }
  }
}

// The wanted files below `root`, or the root itself when it is a wanted file.
std::vector<fs::path> discover(const fs::path& root, Wanted wanted) {
  std::vector<fs::path> found;
  std::error_code ec;
  const fs::file_status status = fs::status(root, ec);  // a root that is a link is followed
  if (ec) return found;
  if (fs::is_directory(status)) {
    walk(root, wanted, found);
  } else if (fs::is_regular_file(status) && wanted(root)) {
    found.push_back(root);
  }
  return found;
}

// Components that name something: no empty trailing piece, no ".".
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path)
    if (!part.empty() && part != ".") parts.push_back(part);
  return parts;
}

}  // namespace

std::vector<fs::path> discover_mp3s(const fs::path& root) {
  std::vector<fs::path> found = discover(root, &has_mp3_extension);
  // Thus "a/b.mp3" comes before "a-b/c.mp3", although "-" sorts before "/" in plain text.
  std::stable_sort(found.begin(), found.end());  // path order compares component by component
  return found;
}

std::size_t count_other_audio_files(const fs::path& root) { return discover(root, &is_other_audio).size(); }

std::optional<std::string> relative_path(const fs::path& root, const fs::path& file) {
  const std::vector<fs::path> root_parts = components(root);
  const std::vector<fs::path> file_parts = components(file);
  // The size test must come first, since std::equal reads as many file parts as the root has.
  if (root_parts.size() > file_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), file_parts.begin()))
    return std::nullopt;
  std::string key;
  // Root "music/" and file "./music/a/b.mp3" have the parts [music] and [music, a, b.mp3], which
  // gives "a/b.mp3".
  for (std::size_t i = root_parts.size(); i < file_parts.size(); ++i) {
    if (i > root_parts.size()) key += '/';
    key += common::text::lossy_utf8(file_parts[i].native());
  }
  return key;
}

}  // namespace cadentia::scan
