#include "vireo/server/source/search.hpp"

#include <fmt/format.h>
#include <iconv.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string_view>

#include "common/fs/read_file.hpp"
#include "common/text/utf8.hpp"

namespace vireo::server::source::search {
namespace {

constexpr std::size_t kBlockBytes = 65536;
// The first read is shorter: a search that stops at its first matches reads little more than them.
constexpr std::size_t kFirstBlockBytes = 8192;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// Transcodes a UTF-16 stream to UTF-8 block by block, carrying a split code unit or surrogate
// pair over to the next block; ill-formed input becomes U+FFFD.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(const char* encoding) : handle_(::iconv_open("UTF-8", encoding)) {}
  ~Utf16Decoder() {
    if (ok()) ::iconv_close(handle_);
  }
  Utf16Decoder(const Utf16Decoder&) = delete;
  Utf16Decoder& operator=(const Utf16Decoder&) = delete;
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  void feed(std::string_view bytes, bool last, std::string& out) {
    carry_.append(bytes);
    std::size_t used = 0;
    while (used < carry_.size()) {
      char* in = carry_.data() + used;
      std::size_t in_left = carry_.size() - used;
      char* to = buffer_.data();
      std::size_t to_left = buffer_.size();
      const std::size_t done = ::iconv(handle_, &in, &in_left, &to, &to_left);
      out.append(buffer_.data(), buffer_.size() - to_left);
      used = carry_.size() - in_left;
      if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
      if (errno == EINVAL && !last) break;  // a split unit: wait for the next block
      out += "\uFFFD";
      used = std::min(carry_.size(), used + 2);
    }
    carry_.erase(0, used);
  }

 private:
  iconv_t handle_;
  std::string carry_;
  std::string buffer_ = std::string(4 * kBlockBytes, '\0');
};

// Whether every line the pattern matches on its own is also found by a search of the pattern in
// multi-line mode over a run of whole lines. Only text anchors and flag groups that turn the
// multi-line mode off tell the two apart.
bool line_local(std::string_view pattern) {
  if (pattern.find("\\A") != std::string_view::npos || pattern.find("\\z") != std::string_view::npos) return false;
  for (auto group = pattern.find("(?"); group != std::string_view::npos; group = pattern.find("(?", group + 2)) {
    const auto flags_end = pattern.find_first_of(":)", group + 2);
    if (pattern.substr(group + 2, flags_end - group - 2).find('-') != std::string_view::npos) return false;
  }
  return true;
}

// Where the last line end in `text` is; the C library's search runs over many bytes a step.
std::size_t last_line_end(std::string_view text) {
  const void* found = ::memrchr(text.data(), '\n', text.size());
  return found == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// Whether `pattern` matches exactly its own bytes: valid UTF-8 without a character the
// expression syntax gives a meaning to, nor a line end, which no line holds.
bool plain_text(std::string_view pattern) {
  return !pattern.empty() && pattern.find_first_of("\\^$.|?*+()[]{}\n") == std::string_view::npos &&
         common::text::is_valid_utf8(pattern);
}

// How lines are told to match: by the bytes of a plain-text pattern, or by the expression, with
// its multi-line form (where there is one) to find candidates in a run of lines.
struct Matching {
  std::string_view literal;  // empty: the expression
  const RE2* pattern = nullptr;
  const RE2* finder = nullptr;

  bool finds_runs() const { return !literal.empty() || finder != nullptr; }
  bool line_matches(std::string_view text) const {
    return literal.empty() ? RE2::PartialMatch(text, *pattern) : find_literal(text) != std::string_view::npos;
  }
  // Where the literal first occurs in `text`. A match close by is found by testing each place
  // its first byte occurs, which costs nothing to set up; past that, the C library's search,
  // which skips ahead on pairs of bytes, covers a long stretch faster.
  std::size_t find_literal(std::string_view text) const {
    constexpr std::size_t kNearBytes = 512;
    const std::size_t near = text.substr(0, kNearBytes + literal.size() - 1).find(literal);
    if (near != std::string_view::npos || text.size() < kNearBytes + literal.size()) return near;
    const char* from = text.data() + kNearBytes;
    const void* found = ::memmem(from, text.size() - kNearBytes, literal.data(), literal.size());
    return found == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
  }
};

// Splits decoded text into lines and keeps what the search reports, up to the limit of matches.
class LineCollector {
 public:
  LineCollector(Matching matching, std::uint64_t context, std::optional<std::uint64_t> limit, const LineSink& sink)
      : matching_(matching), context_(context), limit_(limit), sink_(sink) {}

  // Takes the next decoded bytes; false once the file has failed or the limit is reached.
  bool take(std::string_view text) {
    if (!pending_.empty()) {
      const std::size_t end = text.find('\n');
      if (!extend_pending(text.substr(0, end)) || end == std::string_view::npos) return running();
      line(pending_, false);
      pending_.clear();
      text.remove_prefix(end + 1);
    }
    const std::size_t last = last_line_end(text);
    const std::size_t whole = last == std::string_view::npos ? 0 : last + 1;
    scan(text.substr(0, whole));
    if (running()) extend_pending(text.substr(whole));
    return running();
  }

  std::expected<void, std::string> finish() && {
    if (running() && !pending_.empty()) line(pending_, false);
    if (failure_) return std::unexpected(std::move(*failure_));
    return {};
  }

 private:
  // A context line kept until a match may follow it.
  struct Kept {
    std::uint64_t line_number = 0;
    std::string text;
  };

  bool running() const { return !failure_ && !(limit_ && matched_ >= *limit_); }

  bool extend_pending(std::string_view text) {
    pending_.append(text);
    if (pending_.size() > kMaxLineBytes) failure_ = fmt::format("a line is longer than {} bytes", kMaxLineBytes);
    return !failure_;
  }

  // `lines` holds whole lines, each ending in "\n".
  void scan(std::string_view lines) {
    while (!lines.empty() && running()) {
      if (!matching_.finds_runs() || after_ > 0) {
        lines.remove_prefix(line(lines.substr(0, lines.find('\n')), false) + 1);
        continue;
      }
      const Candidate candidate = find_candidate(lines);
      skip(lines.substr(0, candidate.start));
      lines.remove_prefix(candidate.start);
      if (lines.empty()) break;
      lines.remove_prefix(line(lines.substr(0, lines.find('\n')), candidate.within_line) + 1);
    }
  }

  // The first line of a run that may match: where it begins (the run's size when none can), and
  // whether the multi-line search matched inside it, which a search of the line alone then does.
  struct Candidate {
    std::size_t start = 0;
    bool within_line = false;
  };

  Candidate find_candidate(std::string_view lines) const {
    std::string_view found;
    if (!matching_.literal.empty()) {
      const std::size_t at = matching_.find_literal(lines);
      if (at == std::string_view::npos) return {lines.size(), false};
      found = lines.substr(at, matching_.literal.size());
    } else {
      re2::StringPiece piece;
      if (!matching_.finder->Match(re2::StringPiece(lines.data(), lines.size()), 0, lines.size(), RE2::UNANCHORED,
                                   &piece, 1)) {
        return {lines.size(), false};
      }
      found = std::string_view(piece.data(), piece.size());
    }
    const std::size_t at = static_cast<std::size_t>(found.data() - lines.data());
    const std::size_t previous_end = last_line_end(lines.substr(0, at));
    const std::size_t start = previous_end == std::string_view::npos ? 0 : previous_end + 1;
    return {start, found.find('\n') == std::string_view::npos};
  }

  // Counts whole lines that do not match and keeps the last of them as context for a later match.
  void skip(std::string_view run) {
    if (run.empty()) return;
    const auto count = static_cast<std::uint64_t>(std::count(run.begin(), run.end(), '\n'));
    std::vector<std::string_view> kept;  // the last lines of the run, last first
    for (std::size_t end = run.size() - 1; kept.size() < context_ && kept.size() < count;) {
      const std::size_t start = last_line_end(run.substr(0, end));
      const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
      kept.push_back(run.substr(from, end - from));
      end = from == 0 ? 0 : from - 1;
    }
    number_ += count;
    if (kept.size() == context_) before_.clear();
    for (std::size_t i = kept.size(); i-- > 0;) {
      remember({number_ - i, std::string(kept[i])});
    }
  }

  void remember(Kept line) {
    if (before_.size() == context_) before_.pop_front();
    before_.push_back(std::move(line));
  }

  // Takes one line, known to match when `matches` is set; answers its length.
  std::size_t line(std::string_view text, bool matches) {
    ++number_;
    if (matches || matching_.line_matches(text)) {
      for (const auto& before : before_) report({before.line_number, before.text, false});
      before_.clear();
      report({number_, text, true});
      ++matched_;
      after_ = context_;
    } else if (after_ > 0) {
      --after_;
      report({number_, text, false});
    } else if (context_ > 0) {
      remember({number_, std::string(text)});
    }
    return text.size();
  }

  void report(const Line& reported) {
    if (failure_) return;
    if (!common::text::is_valid_utf8(reported.text)) {
      failure_ = "stream did not contain valid UTF-8";
      return;
    }
    sink_(reported);
  }

  Matching matching_;
  std::uint64_t context_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t number_ = 0;
  std::uint64_t matched_ = 0;
  std::uint64_t after_ = 0;
  std::string pending_;
  std::deque<Kept> before_;
  const LineSink& sink_;
  std::optional<std::string> failure_;
};

}  // namespace

std::expected<LineSearcher, std::string> LineSearcher::compile(const std::string& pattern, bool case_insensitive,
                                                               std::uint64_t context) {
  LineSearcher searcher(context);
  if (!case_insensitive && plain_text(pattern)) {
    searcher.literal_ = pattern;
    return searcher;
  }
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!case_insensitive);
  searcher.pattern_ = std::make_unique<RE2>(pattern, options);
  if (!searcher.pattern_->ok()) return std::unexpected(searcher.pattern_->error());
  if (line_local(pattern)) {
    searcher.finder_ = std::make_unique<RE2>("(?m)" + pattern, options);
    if (!searcher.finder_->ok()) searcher.finder_.reset();
  }
  return searcher;
}

LineSearcher::LineSearcher(std::uint64_t context) : context_(context) {}
LineSearcher::~LineSearcher() = default;
LineSearcher::LineSearcher(LineSearcher&&) noexcept = default;
LineSearcher& LineSearcher::operator=(LineSearcher&&) noexcept = default;

std::expected<void, std::string> LineSearcher::search(const common::fs::RegularFile& file,
                                                      std::optional<std::uint64_t> limit, const LineSink& sink) const {
  LineCollector lines(Matching{literal_, pattern_.get(), finder_.get()}, context_, limit, sink);
  std::optional<Utf16Decoder> utf16;
  std::string decoded;
  std::array<std::uint8_t, kBlockBytes> block;  // not zeroed: only the bytes a read filled are looked at
  for (std::uint64_t offset = 0;;) {
    const std::span<std::uint8_t> wanted(block.data(), offset == 0 ? kFirstBlockBytes : block.size());
    const auto got = file.read_at(offset, wanted);
    if (!got) return std::unexpected(got.error().message());
    std::string_view bytes(reinterpret_cast<const char*>(block.data()), *got);
    const bool last = *got < wanted.size();
    if (offset == 0) {
      if (bytes.starts_with(kUtf8Bom)) {
        bytes.remove_prefix(kUtf8Bom.size());
      } else if (bytes.starts_with(kUtf16LeBom) || bytes.starts_with(kUtf16BeBom)) {
        utf16.emplace(bytes.starts_with(kUtf16LeBom) ? "UTF-16LE" : "UTF-16BE");
        if (!utf16->ok()) return std::unexpected(std::string("cannot transcode UTF-16"));
        bytes.remove_prefix(2);
      }
    }
    offset += *got;
    if (utf16) {
      decoded.clear();
      utf16->feed(bytes, last, decoded);
      bytes = decoded;
    }
    if (!lines.take(bytes)) break;
    if (last) break;
  }
  return std::move(lines).finish();
}

}  // namespace vireo::server::source::search
