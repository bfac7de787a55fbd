#include "vireo/server/source/search.hpp"

#include <fmt/format.h>
#include <iconv.h>
#include <re2/re2.h>

#include <array>
#include <cerrno>
#include <deque>
#include <optional>
#include <string_view>

#include "common/fs/read_file.hpp"
#include "common/text/utf8.hpp"

namespace vireo::server::source::search {
namespace {

constexpr std::size_t kBlockBytes = 65536;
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

// Splits decoded text into lines and keeps what the search reports.
class LineCollector {
 public:
  LineCollector(const RE2& pattern, std::uint64_t context) : pattern_(pattern), context_(context) {}

  // Takes the next decoded bytes; false once the file has failed.
  bool take(std::string_view text) {
    while (!failure_ && !text.empty()) {
      const std::size_t end = text.find('\n');
      if (end != std::string_view::npos && pending_.empty()) {
        line(text.substr(0, end));  // the whole line lies in this block: no copy
      } else {
        pending_.append(text.substr(0, end));
        if (pending_.size() > kMaxLineBytes) failure_ = fmt::format("a line is longer than {} bytes", kMaxLineBytes);
        if (end == std::string_view::npos) break;
        line(pending_);
        pending_.clear();
      }
      text.remove_prefix(end + 1);
    }
    return !failure_;
  }

  std::expected<std::vector<Record>, std::string> finish() && {
    if (!failure_ && !pending_.empty()) line(pending_);
    if (failure_) return std::unexpected(std::move(*failure_));
    return std::move(records_);
  }

 private:
  void line(std::string_view text) {
    ++number_;
    if (RE2::PartialMatch(text, pattern_)) {
      for (auto& before : before_) report(std::move(before));
      before_.clear();
      report({number_, std::string(text), true});
      after_ = context_;
    } else if (after_ > 0) {
      --after_;
      report({number_, std::string(text), false});
    } else if (context_ > 0) {
      if (before_.size() == context_) before_.pop_front();
      before_.push_back({number_, std::string(text), false});
    }
  }

  void report(Record record) {
    if (!common::text::is_valid_utf8(record.text)) failure_ = "stream did not contain valid UTF-8";
    records_.push_back(std::move(record));
  }

  const RE2& pattern_;
  std::uint64_t context_;
  std::uint64_t number_ = 0;
  std::uint64_t after_ = 0;
  std::string pending_;
  std::deque<Record> before_;
  std::vector<Record> records_;
  std::optional<std::string> failure_;
};

}  // namespace

std::expected<std::vector<Record>, std::string> LineSearcher::search(const std::filesystem::path& path) const {
  auto file = common::fs::RegularFile::open(path, common::fs::Links::kRefuse);
  if (!file) return std::unexpected(file.error().message());
  LineCollector lines(pattern_, context_);
  std::optional<Utf16Decoder> utf16;
  std::string decoded;
  std::array<std::uint8_t, kBlockBytes> block{};
  for (std::uint64_t offset = 0;;) {
    const auto got = file->read_at(offset, block);
    if (!got) return std::unexpected(got.error().message());
    std::string_view bytes(reinterpret_cast<const char*>(block.data()), *got);
    const bool last = *got < block.size();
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
