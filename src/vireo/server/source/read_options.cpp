/*
 * Turns a file's text into the answer an agent sees: the text is split into lines, a line range is
 * selected, and the range is either printed whole or reduced to pattern matches with context.
 * apply_read_options() drives this and hands the range to the search with file line numbers
 * attached, so matches keep their place in the file. Lines are views into the caller's content,
 * which has to stay alive until the output string is built. The size cap works on the rendered
 * text.
 */
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "vireo/server/source/read_source.hpp"

namespace vireo::server::source {
namespace {

// The lines of `content`: split at "\n", a "\r" before it belonging to the terminator, and no
// empty line after a final terminator.
std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    if (end == std::string_view::npos) {
      // Text after the last "\n" is a line as it stands, so a "\r" at its very end is kept:
      // "a\r\nb\r" gives "a" and "b\r".
      lines.push_back(content);
      break;
    }
    std::string_view line = content.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    content.remove_prefix(end + 1);
  }
  return lines;
}

// A window of positions within the selected lines, both ends included.
struct Block {
  std::size_t first = 0;
  std::size_t last = 0;
};

// Relies on `hits` being ascending and below `count`, as a new window is compared with the latest
// block only. With 10 lines, context 1 and hits 2 and 5, windows 1-3 and 4-6 touch and become 1-6,
// while hits 2 and 6 stay apart as 1-3 and 5-7.
std::vector<Block> merged_windows(std::span<const std::size_t> hits, std::size_t count, std::uint64_t context) {
  std::vector<Block> blocks;
  for (const std::size_t hit : hits) {
    const std::size_t first = hit - std::min<std::uint64_t>(hit, context);
    // Compared by subtraction, since hit + context could wrap around for a huge context.
    const std::size_t last = context >= count - 1 - hit ? count - 1 : hit + static_cast<std::size_t>(context);
    if (!blocks.empty() && first <= blocks.back().last + 1) {
      blocks.back().last = std::max(blocks.back().last, last);
    } else {
      blocks.push_back({first, last});
    }
  }
  return blocks;
}

std::string joined(std::span<const std::string_view> lines) { return fmt::format("{}", fmt::join(lines, "\n")); }

std::string grep_output(std::string_view label, std::span<const NumberedLine> selected, std::size_t line_count,
                        const ReadOpts& options) {
  RE2::Options settings;
  settings.set_log_errors(false);
  const RE2 pattern(*options.grep, settings);
  if (!pattern.ok()) return "Error: invalid grep pattern: " + pattern.error();
  const GrepResult found = grep_lines(selected, pattern, options.grep_context.value_or(2), options.max_matches);
  const std::string summary = found.shown < found.total ? fmt::format("showing {} of {} matches", found.shown, found.total)
                                                        : fmt::format("{} matches", found.total);
  std::string header = fmt::format("{}  ({} in {} lines)", label, summary, line_count);
  // Reached when nothing matches, and also when max_matches is 0, where the header still tells the
  // total.
  if (found.lines.empty()) return header;
  std::string output = fmt::format("{}\n{}", header, fmt::join(found.lines, "\n"));
  truncate_at_max_chars(output, options.max_chars, found.total);
  return output;
}

}  // namespace

GrepResult grep_lines(std::span<const NumberedLine> lines, const RE2& pattern, std::uint64_t context,
                      std::optional<std::uint64_t> max_matches) {
  std::vector<std::size_t> hits;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    // Positions in `lines` are kept, not file line numbers, as the windows index into the same
    // span.
    if (RE2::PartialMatch(lines[at].text, pattern)) hits.push_back(at);
  }
  GrepResult result;
  result.total = hits.size();
  result.shown = std::min<std::uint64_t>(hits.size(), max_matches.value_or(hits.size()));
  const auto shown = std::span<const std::size_t>(hits).first(result.shown);
  bool first_block = true;
  for (const Block& block : merged_windows(shown, lines.size(), context)) {
    if (!first_block) result.lines.emplace_back("--");
    first_block = false;
    for (std::size_t at = block.first; at <= block.last; ++at) {
      result.lines.push_back(fmt::format("{:>6}: {}", lines[at].number, lines[at].text));
    }
  }
  return result;
}

void truncate_at_max_chars(std::string& text, std::optional<std::uint64_t> max_chars, std::uint64_t total_matches) {
  if (!max_chars || text.size() <= *max_chars) return;
  // `cut` is below text.size() here, so text[cut] exists. With a cap of 5 on "abcdé", 6 bytes
  // long, byte 5 continues the "é", so the cut moves back to 4. The note is added afterwards and
  // is not counted in the cap.
  std::size_t cut = static_cast<std::size_t>(*max_chars);
  // Back to the first byte of a character: never between a lead byte and its continuations.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  text.resize(cut);
  text += total_matches != 0 ? fmt::format("\n\n[... truncated at {} chars \u2014 {} matches total]", *max_chars,
                                           total_matches)
                             : fmt::format("\n\n[... truncated at {} chars]", *max_chars);
}

std::string apply_read_options(std::string_view label, std::string_view content, const ReadOpts& options) {
  const std::vector<std::string_view> lines = split_lines(content);
  const std::uint64_t count = lines.size();
  const bool ranged = options.start_line || options.end_line;
  const std::uint64_t start = std::max<std::uint64_t>(options.start_line.value_or(1), 1);
  const std::uint64_t end = std::min(options.end_line.value_or(count), count);
  const auto selected =
      start <= end ? std::span<const std::string_view>(lines).subspan(start - 1, end - start + 1)
                   : std::span<const std::string_view>();
  if (options.grep) {
    std::vector<NumberedLine> numbered;
    numbered.reserve(selected.size());
    for (std::size_t at = 0; at < selected.size(); ++at) numbered.push_back({start + at, selected[at]});
    return grep_output(label, numbered, count, options);
  }
  std::string output = ranged ? fmt::format("{}  (lines {}-{} of {})\n{}", label, start, end, count, joined(selected))
                              : fmt::format("{}  ({} lines)\n{}", label, count, joined(selected));
  truncate_at_max_chars(output, options.max_chars, 0);
  return output;
}

}  // namespace vireo::server::source
