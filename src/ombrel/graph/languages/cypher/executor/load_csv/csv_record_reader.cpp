#include "ombrel/graph/languages/cypher/executor/load_csv/csv_record_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace ombrel::graph::languages::cypher::executor::load_csv {
namespace {

constexpr std::size_t kBufferBytes = 1 << 16;
constexpr std::size_t kBlockBytes = 16;

// Bit i stands for byte i of a block: in `stops` when it ends a run of unquoted field text,
// in `high` when it is above 0x7F.
struct BlockMarks {
  std::uint32_t stops;
  std::uint32_t high;
};

#if defined(__SSE2__)
BlockMarks block_marks(const char* at, std::uint8_t terminator) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(terminator))),
                                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
  return {static_cast<std::uint32_t>(_mm_movemask_epi8(stops)), static_cast<std::uint32_t>(_mm_movemask_epi8(bytes))};
}
#else
BlockMarks block_marks(const char* at, std::uint8_t terminator) {
  BlockMarks marks{0, 0};
  for (std::size_t i = 0; i < kBlockBytes; ++i) {
    const auto byte = static_cast<unsigned char>(at[i]);
    const bool stop = byte == terminator || byte == '\n' || byte == '\r';
    marks.stops |= static_cast<std::uint32_t>(stop) << i;
    marks.high |= static_cast<std::uint32_t>(byte >> 7) << i;
  }
  return marks;
}
#endif

// The bits of the bytes ahead of byte `i` of a block.
constexpr std::uint32_t bits_before(unsigned i) { return (std::uint32_t{1} << i) - 1; }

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
  fields_.clear();
  non_ascii_ = false;
  auto started = skip_line_breaks();
  if (!started || !*started) return started;
  if (!read_buffered_record()) {
    auto copied = read_copied_fields();
    if (!copied) return std::unexpected(std::move(copied.error()));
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

// The common road: reads a record without quoted fields that ends inside the buffer, leaving
// its fields in place, a block at a time. Stops at a quoted field, or where the buffer ends
// first, with the fields read so far, for read_copied_fields to go on.
bool CsvRecordReader::read_buffered_record() {
  const char* const data = buffer_.data();
  const char* const last = data + end_;
  const char* field = data + at_;
  std::uint32_t high = 0;  // the record's blocks before the current one, or-ed together
  for (const char* block = field; *field != '"' && last - block >= static_cast<std::ptrdiff_t>(kBlockBytes);
       block += kBlockBytes) {
    const BlockMarks marks = block_marks(block, terminator_);
    for (std::uint32_t stops = marks.stops; stops != 0; stops &= stops - 1) {
      const auto i = static_cast<unsigned>(std::countr_zero(stops));
      const char* const stop = block + i;
      fields_.emplace_back(field, static_cast<std::size_t>(stop - field));
      field = stop + 1;
      if (static_cast<unsigned char>(*stop) != terminator_) {
        at_ = static_cast<std::size_t>(field - data);
        non_ascii_ = (high | (marks.high & bits_before(i))) != 0;
        return true;
      }
      if (field == last || *field == '"') break;
    }
    high |= marks.high;
    if (field == last) break;
  }
  at_ = static_cast<std::size_t>(field - data);
  non_ascii_ = high != 0;
  return false;
}

// The other road: copies the fields read in place so far, then reads the rest one field at a
// time, refilling the buffer as it goes.
std::expected<void, std::string> CsvRecordReader::read_copied_fields() {
  record_.clear();
  ends_.clear();
  keep_buffered_fields();
  for (;;) {
    auto end = read_field();
    if (!end) return std::unexpected(std::move(end.error()));
    ends_.push_back(record_.size());
    if (*end != FieldEnd::kTerminator) break;
  }
  fields_.clear();
  std::size_t begin = 0;
  for (const std::size_t end : ends_) {
    fields_.push_back(std::string_view(record_).substr(begin, end - begin));
    begin = end;
  }
  return {};
}

void CsvRecordReader::keep_buffered_fields() {
  for (const std::string_view field : fields_) {
    record_.append(field);
    ends_.push_back(record_.size());
  }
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
// Scans a block at a time, marking the record when the run holds a byte above 0x7F.
const char* CsvRecordReader::run_end(const char* from, const char* last) {
  std::uint32_t high = 0;  // the run's blocks or-ed together
  const char* at = from;
  for (; last - at >= static_cast<std::ptrdiff_t>(kBlockBytes); at += kBlockBytes) {
    const BlockMarks marks = block_marks(at, terminator_);
    if (marks.stops != 0) {
      const auto before = static_cast<unsigned>(std::countr_zero(marks.stops));
      non_ascii_ = non_ascii_ || (high | (marks.high & bits_before(before))) != 0;
      return at + before;
    }
    high |= marks.high;
  }
  bool seen_high = high != 0;
  for (; at < last && !special_[static_cast<unsigned char>(*at)]; ++at) {
    seen_high = seen_high || static_cast<unsigned char>(*at) >= 0x80;
  }
  non_ascii_ = non_ascii_ || seen_high;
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
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!common::text::is_valid_utf8(field(i))) return std::unexpected(fmt::format("invalid UTF-8 in field {}", i + 1));
  }
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor::load_csv
