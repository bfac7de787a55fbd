/*
 * Walks the source roots and gathers matching lines into one text. The regex and the glob are
 * compiled first, so a bad one returns its error before the walk starts. For each regular file the
 * walk reports, the searcher hands lines to a callback that appends them and counts the matches.
 * That count is shared across files: it sets how many matches the next file may add and ends the
 * walk at the cap.
 */
#include "vireo/server/source/grep.hpp"

#include <array>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "common/fs/read_file.hpp"
#include "common/text/utf8.hpp"
#include "vireo/server/source/roots.hpp"
#include "vireo/server/source/search.hpp"
#include "vireo/server/source/walk.hpp"

namespace vireo::server::source {
namespace {

namespace fs = std::filesystem;

std::expected<walk::WalkOptions, std::string> walk_options(const GrepOpts& options) {
  walk::WalkOptions settings;
  // An absent, empty or "*" glob sets no override, and the walk runs with its default options.
  if (!options.glob || options.glob->empty() || *options.glob == "*") return settings;
  auto rule = walk::Override::compile(*options.glob);
  if (!rule) {
    const char* frame = rule.error().kind == walk::OverrideError::Kind::kInvalidGlob
                            ? "Error: invalid glob pattern '{}': {}"
                            : "Error: failed to compile glob '{}': {}";
    // The frame is picked at run time, so fmt cannot check it while compiling and needs
    // fmt::runtime().
    return std::unexpected(fmt::format(fmt::runtime(frame), *options.glob, rule.error().message));
  }
  settings.override = std::move(*rule);
  return settings;
}

// Appends "path:line:text" (with "-" for a context line), after a line end unless `text` is empty.
void append_line(std::string& text, std::string_view shown, const search::Line& record) {
  const char separator = record.matched ? ':' : '-';
  // The longest 64-bit number has 20 digits, so to_chars() cannot run out of room and its error
  // code is not looked at.
  std::array<char, 24> number{};
  const auto digits = std::to_chars(number.data(), number.data() + number.size(), record.line_number).ptr;
  if (!text.empty()) text += '\n';
  text.append(shown);
  text += separator;
  text.append(number.data(), digits);
  text += separator;
  text.append(common::text::trim_unicode_end(record.text));
}

}  // namespace

std::string grep(const std::vector<std::string>& roots, const std::string& pattern, const GrepOpts& options) {
  const auto searcher = search::LineSearcher::compile(pattern, options.case_insensitive, options.context);
  if (!searcher) return "Error: invalid regex pattern: " + searcher.error();
  auto walk_settings = walk_options(options);
  if (!walk_settings) return std::move(walk_settings.error());

  // Paths from every root are displayed with respect to the first one.
  const fs::path first_root = roots.empty() ? fs::path() : fs::path(roots.front());
  std::string text;
  std::uint64_t matches = 0;
  const auto capped = [&] { return options.max_results && matches >= *options.max_results; };
  walk::Walker(roots, std::move(*walk_settings)).run([&](const fs::path& path, fs::file_type type,
                                                         const walk::Place& place) {
    if (type != fs::file_type::regular) return true;
    // Opened where the walk listed it, so no path is looked up again on the way.
    const auto file = common::fs::RegularFile::open_at(place.folder, std::string(place.name), common::fs::Links::kRefuse);
    // A file that cannot be opened, for instance one removed since it was listed, is passed over
    // and the walk goes on.
    if (!file) return true;
    std::optional<std::uint64_t> left;
    // With a cap of 50 and 48 matches so far, this file may add 2. The walk ends once the cap is
    // reached, which keeps the subtraction from wrapping.
    if (options.max_results) left = *options.max_results - matches;
    // A file that fails takes its lines back out.
    const std::size_t text_before = text.size();
    const std::uint64_t matches_before = matches;
    std::optional<std::string> shown;
    const auto searched = searcher->search(*file, left, [&](const search::Line& line) {
      // Worked out at the file's first reported line and reused, so files without a match cost
      // nothing here.
      if (!shown) shown = display_under(path, first_root);
      append_line(text, *shown, line);
      // Context lines do not count towards the cap.
      if (line.matched) ++matches;
    });
    if (!searched) {
      text.resize(text_before);
      // The count goes back together with the text, or a failed file would use up part of the cap.
      matches = matches_before;
    }
    return !capped();
  });
  if (text.empty()) return fmt::format("No matches for pattern '{}'.", pattern);
  if (capped()) {
    text += fmt::format("\n\n(showing first {} matches \u2014 pass max_results=None for all)", *options.max_results);
  }
  return text;
}

}  // namespace vireo::server::source
