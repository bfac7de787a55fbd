#pragma once
// Reading one source file for an agent: under the roots or at a git revision, sliced to a line
// range, filtered by a pattern with context, capped in size.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vireo::server::source {

// How to read: the meanings of the read_source tool's arguments of the same names.
struct ReadOpts {
  std::optional<std::uint64_t> start_line;
  std::optional<std::uint64_t> end_line;
  std::optional<std::uint64_t> grep_context;
  std::optional<std::uint64_t> max_matches;
  std::optional<std::uint64_t> max_chars;
  std::optional<std::string> grep;
  std::optional<std::string> rev;
};

// One line of a file with its number (from 1).
struct NumberedLine {
  std::uint64_t number = 0;
  std::string_view text;
};

// The outcome of searching the lines of one file.
struct GrepResult {
  std::vector<std::string> lines;  // rendered, "--" between blocks
  std::uint64_t total = 0;         // matching lines found
  std::uint64_t shown = 0;         // matching lines rendered
};

// The largest file (or git output) read into memory, in bytes.
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{64} << 20;

// Why a file under the roots was not read: no root holds the path, or the reason it could not
// be read.
struct ReadFailure {
  bool found = false;
  std::string reason;  // when found
};

// The whole regular file that `file_path` names under `roots`, found as resolve_under_roots()
// finds it, then opened from its root's descriptor with no link followed on the way, so a
// link swapped in after the look-up is refused, not read. Refused past kMaxReadBytes before
// anything is read (and again should it grow while being read); a FIFO or device is refused
// without waiting on it.
[[nodiscard]] std::expected<std::string, ReadFailure> read_under_roots(const std::string& file_path,
                                                                       const std::vector<std::string>& roots);

// The whole answer for `file_path` under `roots`: the rendered text, or a message that begins
// with "Error".
std::string read_source(const std::string& file_path, const std::vector<std::string>& roots, const ReadOpts& options);

// Line range, search, layout and size cap over `content`, headed by `label`.
std::string apply_read_options(std::string_view label, std::string_view content, const ReadOpts& options);

// The lines of `lines` that `pattern` matches, the first `max_matches` of them (all when absent)
// shown with `context` lines around, touching windows merged into one block.
GrepResult grep_lines(std::span<const NumberedLine> lines, const re2::RE2& pattern, std::uint64_t context,
                      std::optional<std::uint64_t> max_matches);

// Cuts `text` to at most `max_chars` bytes on a character boundary and appends the truncation
// note, naming `total_matches` when it is not 0; nothing happens without a cap or under it.
void truncate_at_max_chars(std::string& text, std::optional<std::uint64_t> max_chars, std::uint64_t total_matches);

}  // namespace vireo::server::source
