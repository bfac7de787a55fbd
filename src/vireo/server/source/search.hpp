#pragma once
// Searching one file line by line for a pattern, with context lines.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace common::fs {
class RegularFile;
}

namespace vireo::server::source::search {

// One reported line: a match, or a context line around one.
struct Line {
  std::uint64_t line_number = 0;  // from 1
  std::string_view text;          // without the "\n" (a "\r" before it stays)
  bool matched = false;
};

// Takes each reported line; its text lives until the call returns.
using LineSink = std::function<void(const Line& line)>;

// The longest line searched; a longer one fails its file, so one endless line cannot take
// unbounded memory.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

// Streams a file in 64 KiB blocks (no mapping, no size limit, no binary detection), split at
// "\n". A UTF-8 byte-order mark is dropped; a UTF-16 one switches to transcoding the stream to
// UTF-8 before matching. Reports each matching line and up to `context` lines before and after
// it, each line once. Runs of lines that cannot match are skipped by one search over the block,
// so only candidate lines are matched one by one; a pattern that is plain text is searched as
// bytes, without an expression.
class LineSearcher {
 public:
  // The searcher of the RE2 expression `pattern`, or why RE2 refuses it.
  [[nodiscard]] static std::expected<LineSearcher, std::string> compile(const std::string& pattern,
                                                                        bool case_insensitive,
                                                                        std::uint64_t context);
  ~LineSearcher();
  LineSearcher(LineSearcher&&) noexcept;
  LineSearcher& operator=(LineSearcher&&) noexcept;

  // Hands the reported lines of `file` to `sink` in line order, stopping right after the
  // `limit`-th matching line when a limit is given; or why the file failed: it cannot be read,
  // a reported line is not valid UTF-8, or a line is too long. A file that fails may have
  // handed over lines before; they belong to no result.
  [[nodiscard]] std::expected<void, std::string> search(const common::fs::RegularFile& file,
                                                        std::optional<std::uint64_t> limit,
                                                        const LineSink& sink) const;

 private:
  explicit LineSearcher(std::uint64_t context);

  std::string literal_;                // the pattern's own bytes, when it is plain text; else empty
  std::unique_ptr<re2::RE2> pattern_;  // null for plain text
  std::unique_ptr<re2::RE2> finder_;   // the pattern over many lines at once; null where that could miss a line
  std::uint64_t context_;
};

}  // namespace vireo::server::source::search
