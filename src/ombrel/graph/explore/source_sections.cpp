#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "ombrel/graph/explore/detail/phases.hpp"

namespace ombrel::graph::explore::detail {
namespace {

// The lines of one entry point, or the merged lines of several, with the ids they show.
struct LineRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::vector<std::string> ids;
};

constexpr std::string_view kFence = "```\n";

// The located entry points' ranges per file path (byte order), in ranking order within a file.
std::map<std::string, std::vector<LineRange>> slices_by_file(const std::vector<Hit>& entry_points) {
  std::map<std::string, std::vector<LineRange>> files;
  for (const Hit& hit : entry_points) {
    if (!hit.file_path || !hit.line_number || !hit.end_line) continue;
    if (*hit.line_number < 1 || *hit.end_line < *hit.line_number) continue;
    files[*hit.file_path].push_back(LineRange{*hit.line_number, *hit.end_line, {hit.id}});
  }
  return files;
}

// `slices` by start line, a slice that touches or overlaps the range before it folded into it.
std::vector<LineRange> merged(std::vector<LineRange> slices) {
  std::ranges::stable_sort(slices, {}, &LineRange::start);
  std::vector<LineRange> ranges;
  for (LineRange& slice : slices) {
    if (!ranges.empty() && slice.start <= ranges.back().end + 1) {
      ranges.back().end = std::max(ranges.back().end, slice.end);
      ranges.back().ids.push_back(std::move(slice.ids.front()));
    } else {
      ranges.push_back(std::move(slice));
    }
  }
  return ranges;
}

// `text` split at LF, a CR before each LF dropped; a final line end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Writes the Source section into `out`, counting the bytes of the formatted source lines, line
// feeds included, against the budget.
class SourceWriter {
 public:
  SourceWriter(std::string& out, std::uint64_t budget) : out_(out), budget_(budget) {}

  // Writes one file's ranges; false once the budget ended the section.
  bool write_file(std::string_view path, const std::vector<LineRange>& ranges,
                  const std::vector<std::string_view>& lines) {
    out_ += fmt::format("### `{}`\n\n", path);
    for (const LineRange& range : ranges) {
      if (used_ >= budget_) {
        out_ += "_… truncated (source budget reached) …_\n\n";
        return false;
      }
      const auto last = static_cast<std::int64_t>(lines.size());
      if (range.start > last) continue;
      if (!write_range(range, lines, std::min(range.end, last))) return false;
    }
    return true;
  }

 private:
  bool write_range(const LineRange& range, const std::vector<std::string_view>& lines, std::int64_t last) {
    out_ += fmt::format("<!-- {} -->\n", fmt::join(range.ids, ", "));
    out_ += kFence;
    for (std::int64_t number = range.start; number <= last; ++number) {
      const std::string line = fmt::format("{:>5}  {}\n", number, lines[static_cast<std::size_t>(number - 1)]);
      out_ += line;
      used_ += line.size();
      if (used_ >= budget_) {
        out_ += kFence;
        out_ += "_… truncated …_\n\n";
        return false;
      }
    }
    out_ += kFence;
    out_ += '\n';
    return true;
  }

  std::string& out_;
  std::uint64_t budget_;
  std::uint64_t used_ = 0;
};

}  // namespace

std::string render_source_sections(const std::vector<Hit>& entry_points, std::uint64_t budget,
                                   const SourceLocator& locator) {
  std::string out;
  SourceWriter writer(out, budget);
  for (auto& [path, slices] : slices_by_file(entry_points)) {
    const std::optional<std::string> text = locator(path);
    if (!text || !common::text::is_valid_utf8(*text)) {
      out += fmt::format("### `{}`\n_could not read source_\n\n", path);
      continue;
    }
    if (!writer.write_file(path, merged(std::move(slices)), split_lines(*text))) break;
  }
  return out;
}

}  // namespace ombrel::graph::explore::detail
