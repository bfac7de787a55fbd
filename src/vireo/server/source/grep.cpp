#include "vireo/server/source/grep.hpp"

#include <array>
#include <charconv>
#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "common/text/utf8.hpp"
#include "vireo/server/source/roots.hpp"
#include "vireo/server/source/search.hpp"
#include "vireo/server/source/walk.hpp"

namespace vireo::server::source {
namespace {

namespace fs = std::filesystem;

std::expected<walk::WalkOptions, std::string> walk_options(const GrepOpts& options) {
  walk::WalkOptions settings;
  if (!options.glob || options.glob->empty() || *options.glob == "*") return settings;
  auto rule = walk::Override::compile(*options.glob);
  if (!rule) {
    const char* frame = rule.error().kind == walk::OverrideError::Kind::kInvalidGlob
                            ? "Error: invalid glob pattern '{}': {}"
                            : "Error: failed to compile glob '{}': {}";
    return std::unexpected(fmt::format(fmt::runtime(frame), *options.glob, rule.error().message));
  }
  settings.override = std::move(*rule);
  return settings;
}

// Appends "path:line:text" (with "-" for a context line), after a line end unless `text` is empty.
void append_line(std::string& text, std::string_view shown, const search::Record& record) {
  const char separator = record.matched ? ':' : '-';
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
  RE2::Options settings;
  settings.set_log_errors(false);
  settings.set_case_sensitive(!options.case_insensitive);
  const RE2 matcher(pattern, settings);
  if (!matcher.ok()) return "Error: invalid regex pattern: " + matcher.error();
  auto walk_settings = walk_options(options);
  if (!walk_settings) return std::move(walk_settings.error());

  const search::LineSearcher searcher(matcher, options.context);
  const fs::path first_root = roots.empty() ? fs::path() : fs::path(roots.front());
  std::string text;
  std::uint64_t matches = 0;
  const auto capped = [&] { return options.max_results && matches >= *options.max_results; };
  walk::Walker(roots, std::move(*walk_settings)).run([&](const fs::path& path, fs::file_type type) {
    if (type != fs::file_type::regular) return true;
    std::optional<std::uint64_t> left;
    if (options.max_results) left = *options.max_results - matches;
    const auto records = searcher.search(path, left);
    if (!records) return true;
    const std::string shown = display_under(path, first_root);
    for (const auto& record : *records) {
      append_line(text, shown, record);
      if (record.matched) ++matches;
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
