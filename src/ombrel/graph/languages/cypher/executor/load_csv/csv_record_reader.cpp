#include "ombrel/graph/languages/cypher/executor/load_csv/csv_record_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace ombrel::graph::languages::cypher::executor::load_csv {
namespace {

constexpr std::size_t kBufferBytes = 1 << 16;

static_assert(std::endian::native == std::endian::little, "the word scan reads the lowest address first");

constexpr std::uint64_t kLowBits = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The high bit of each byte of `word` equal to `byte`, exact at the lowest such byte (a byte
// above a match may be flagged falsely, which the scan never looks at).
constexpr std::uint64_t bytes_equal(std::uint64_t word, std::uint8_t byte) {
  const std::uint64_t x = word ^ (kLowBits * byte);
  return (x - kLowBits) & ~x & kHighBits;
}

bool any_non_ascii(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

CsvRecordReader::CsvRecordReader(common::fs::RegularFile file, std::uint8_t terminator)
    : file_(std::move(file)), buffer_(kBufferBytes), terminator_(terminator) {
  special_[terminator] = true;
  special_[static_cast<unsigned char>('\r')] = true;
  special_[static_cast<unsigned char>('\n')] = true;
}

std::expected<bool, std::string> CsvRecordReader::next_record() {
  record_.clear();
  ends_.clear();
  non_ascii_ = false;
  auto started = skip_line_breaks();
  if (!started || !*started) return started;
  while (!read_buffered_fields()) {
    auto end = read_field();
    if (!end) return std::unexpected(std::move(end.error()));
    ends_.push_back(record_.size());
    if (*end != FieldEnd::kTerminator) break;
  }
  if (non_ascii_) {
    auto valid = check_utf8();
    if (!valid) return std::unexpected(std::move(valid.error()));
  }
  return true;
}

std::expected<bool, std::string> CsvRecordReader::refill() {
  auto got = file_.read_at(offset_, std::span(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size()));
  if (!got) return std::unexpected(got.error().message());
  offset_ += *got;
  at_ = 0;
  end_ = *got;
  return end_ > 0;
}

// Passes the line breaks before a record: false when the file ends first.
std::expected<bool, std::string> CsvRecordReader::skip_line_breaks() {
  for (;;) {
    auto more = fill();
    if (!more || !*more) return more;
    const char c = buffer_[at_];
    if (c != '\r' && c != '\n') return true;
    ++at_;
  }
}

// The common road: reads the unquoted fields that end inside the buffer, true when the record
// ended among them. Stops at a quoted field, or one that runs past the buffer, for read_field.
bool CsvRecordReader::read_buffered_fields() {
  const char* const data = buffer_.data();
  const char* const last = data + end_;
  const char* at = data + at_;
  while (at < last && *at != '"') {
    const char* const stop = run_end(at, last);
    if (stop == last) break;
    record_.append(at, stop);
    ends_.push_back(record_.size());
    at = stop + 1;
    if (static_cast<unsigned char>(*stop) != terminator_) {
      at_ = static_cast<std::size_t>(at - data);
      return true;
    }
  }
  at_ = static_cast<std::size_t>(at - data);
  return false;
}

std::expected<CsvRecordReader::FieldEnd, std::string> CsvRecordReader::read_field() {
  auto any = fill();
  if (!any) return std::unexpected(std::move(any.error()));
  if (!*any) return FieldEnd::kEndOfFile;
  if (buffer_[at_] == '"') {
    ++at_;
    auto closed = read_quoted();
    if (!closed) return std::unexpected(std::move(closed.error()));
    if (!*closed) return FieldEnd::kEndOfFile;
  }
  for (;;) {
    auto more = fill();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return FieldEnd::kEndOfFile;
    const char* const from = buffer_.data() + at_;
    const char* const last = buffer_.data() + end_;
    const char* const stop = run_end(from, last);
    record_.append(from, stop);
    at_ = static_cast<std::size_t>(stop - buffer_.data());
    if (stop == last) continue;
    ++at_;
    return static_cast<unsigned char>(*stop) == terminator_ ? FieldEnd::kTerminator : FieldEnd::kLineBreak;
  }
}

// The end of the unquoted run from `from`: its first terminator or line break, else `last`.
// Scans a word at a time, marking the record when the run holds a byte above 0x7F.
const char* CsvRecordReader::run_end(const char* from, const char* last) {
  std::uint64_t seen = 0;  // the run's bytes or-ed together
  const char* at = from;
  for (; last - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t stops = bytes_equal(word, terminator_) | bytes_equal(word, '\r') | bytes_equal(word, '\n');
    if (stops != 0) {
      const int before = std::countr_zero(stops) / 8;  // whole bytes ahead of the stop
      seen |= word & ((std::uint64_t{1} << (8 * before)) - 1);
      at += before;
      non_ascii_ = non_ascii_ || (seen & kHighBits) != 0;
      return at;
    }
    seen |= word;
  }
  while (at < last && !special_[static_cast<unsigned char>(*at)]) seen |= static_cast<unsigned char>(*at++);
  non_ascii_ = non_ascii_ || (seen & kHighBits) != 0;
  return at;
}

// Reads a quoted section after its opening quote, through its closing quote: false when the
// file ends inside it.
std::expected<bool, std::string> CsvRecordReader::read_quoted() {
  for (;;) {
    auto more = fill();
    if (!more || !*more) return more;
    const char* from = buffer_.data() + at_;
    const auto* quote = static_cast<const char*>(std::memchr(from, '"', end_ - at_));
    const std::size_t length = quote == nullptr ? end_ - at_ : static_cast<std::size_t>(quote - from);
    const std::string_view run(from, length);
    non_ascii_ = non_ascii_ || any_non_ascii(run);
    record_.append(run);
    at_ += length;
    if (quote == nullptr) continue;
    ++at_;
    auto next = fill();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next || buffer_[at_] != '"') return true;
    record_.push_back('"');  // a doubled quote stands for one
    ++at_;
  }
}

std::expected<void, std::string> CsvRecordReader::check_utf8() const {
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    if (!common::text::is_valid_utf8(field(i))) return std::unexpected(fmt::format("invalid UTF-8 in field {}", i + 1));
  }
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor::load_csv
