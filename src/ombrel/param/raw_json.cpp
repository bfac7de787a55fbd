/*
 * Checks JSON text by recursive descent and notes the number literals too large for a signed
 * 64-bit integer or a double. Scanner::value picks a branch by the first byte, array and object
 * call it again for their content, and all share one cursor that only moves forward. Around each
 * child a container pushes a step on path_ and pops it afterwards, so a number finds its own
 * location there. Failures gather in failures_ until a repeated member name removes those of its
 * earlier value. A scanner serves one pass, since neither cursor nor failures are reset.
 */
#include "ombrel/param/raw_json.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "ombrel/datatypes/codec/utf8.hpp"

namespace ombrel::param {
namespace {

// The root has depth 0 and a container opens only at a depth below this, so depths 0 to 126 may be
// open together; one more fails the scan as malformed text does.
constexpr int kMaxDepth = 127;
constexpr std::string_view kAnyIndex = "[]";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return false;
  return std::all_of(text.begin() + at, text.begin() + at + 4,
                     [](char c) { return hex_value(c) >= 0; });
}

// Needs is_hex4 to have passed for the same place, since the -1 of hex_value would spoil the sum.
// `00e9` gives 14 * 16 + 9 = 0xE9.
std::uint32_t read_hex4(std::string_view text, std::size_t at) {
  std::uint32_t unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) unit = unit * 16 + hex_value(text[i]);
  return unit;
}

// 0xE9 takes two bytes: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The three-byte branch would also
// encode a surrogate, so decode_unicode_escape has to turn lone ones away first.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

char simple_escape(char c) {
  switch (c) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return c;  // '"', '\\' and '/' stand for themselves
  }
}

// Decodes the \u escape at `at` (pointing at 'u'), joining a surrogate pair; advances `at`
// past it. Nothing for a lone surrogate.
std::optional<std::uint32_t> decode_unicode_escape(std::string_view body, std::size_t& at) {
  const std::uint32_t unit = read_hex4(body, at + 1);
  at += 5;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
  if (unit < 0xD800 || unit > 0xDBFF) return unit;
  if (at + 6 > body.size() || body[at] != '\\' || body[at + 1] != 'u') return std::nullopt;
  const std::uint32_t low = read_hex4(body, at + 2);
  if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
  at += 6;
  // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

// Decodes a string literal already checked by Scanner::string (quotes included).
std::optional<std::string> decode_string(std::string_view literal) {
  const std::string_view body = literal.substr(1, literal.size() - 2);
  std::string out;
  out.reserve(body.size());
  std::size_t at = 0;
  while (at < body.size()) {
    // A backslash is never the last byte of the body, because Scanner::string takes it only
    // together with its escape, so reading at + 1 stays in bounds.
    if (body[at] != '\\') {
      out.push_back(body[at++]);
    } else if (body[at + 1] != 'u') {
      out.push_back(simple_escape(body[at + 1]));
      at += 2;
    } else {
      ++at;
      auto code = decode_unicode_escape(body, at);
      if (!code) return std::nullopt;
      append_utf8(out, *code);
    }
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
  // Scanner::string lets bytes from 0x80 up pass, so a name with broken UTF-8 is caught only here.
  if (!datatypes::codec::is_valid_utf8(bytes, out.size())) return std::nullopt;
  return out;
}

// Whether a float literal that does not fit a double is too large rather than too small: its
// leading significant digit stands at or above the units place.
bool magnitude_overflows(std::string_view literal) {
  std::size_t i = literal.front() == '-' ? 1 : 0;
  std::int64_t integer_digits = 0;
  std::int64_t leading_zeros = 0;
  bool significant = false;
  auto count_leading = [&](char c) {
    if (!significant && c == '0') ++leading_zeros;
    if (c != '0') significant = true;
  };
  for (; i < literal.size() && is_digit(literal[i]); ++i, ++integer_digits) {
    count_leading(literal[i]);
  }
  if (i < literal.size() && literal[i] == '.') {
    for (++i; i < literal.size() && is_digit(literal[i]); ++i) count_leading(literal[i]);
  }
  std::int64_t exponent = 0;
  bool negative_exponent = false;
  if (i < literal.size()) {  // 'e' or 'E'
    ++i;
    if (literal[i] == '+' || literal[i] == '-') negative_exponent = literal[i++] == '-';
    for (; i < literal.size(); ++i) {  // saturates: only the sign of the sum matters
      exponent = std::min<std::int64_t>(exponent * 10 + (literal[i] - '0'), 1'000'000'000);
    }
  }
  if (negative_exponent) exponent = -exponent;
  // `0.001e400` has 1 integer digit and 3 leading zeros, so 1 - 3 + 400 = 398 means too large;
  // `1e-400` gives 1 - 0 - 400 = -399, too small.
  return integer_digits - leading_zeros + exponent > 0;
}

bool segment_matches(const PathSegment& segment, const std::string& entry) {
  if (const auto* key = std::get_if<KeySegment>(&segment)) return key->name == entry;
  return entry == kAnyIndex;
}

}  // namespace

Scanner::Scanner(std::string_view text, std::vector<std::string> prefix)
    : text_(text), prefix_(std::move(prefix)) {}

void Scanner::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

bool Scanner::only_whitespace_left() const {
  return std::all_of(text_.begin() + pos_, text_.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

bool Scanner::value(int depth) {
  skip_whitespace();
  if (pos_ >= text_.size()) return false;
  switch (text_[pos_]) {
    case '"': return string().has_value();
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    case '[': return depth < kMaxDepth && array(depth);
    case '{': return depth < kMaxDepth && object(depth);
    default: return (text_[pos_] == '-' || is_digit(text_[pos_])) && number();
  }
}

bool Scanner::literal(std::string_view word) {
  // substr clips at the end of the text, so a cut-off word fails to match. `truex` passes here and
  // fails on the x in whichever caller reads next.
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

std::optional<std::string_view> Scanner::string() {
  if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
  const std::size_t start = pos_++;
  while (pos_ < text_.size()) {
    // Where char is signed, a byte from 0x80 up would be negative without this cast and be refused
    // by the control character test below.
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return text_.substr(start, pos_ - start);
    }
    if (c < 0x20) return std::nullopt;
    if (c != '\\') {
      ++pos_;
      continue;
    }
    if (pos_ + 1 >= text_.size()) return std::nullopt;
    const char escaped = text_[pos_ + 1];
    if (escaped == 'u') {
      if (!is_hex4(text_, pos_ + 2)) return std::nullopt;
      pos_ += 6;
    } else if (std::string_view("\"/\\bfnrt").find(escaped) != std::string_view::npos) {
      pos_ += 2;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool Scanner::number() {
  const std::size_t start = pos_;
  auto digits = [&] {
    const std::size_t first = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ > first;
  };
  if (text_[pos_] == '-') ++pos_;
  // A leading 0 ends the integer part, so `01` leaves the 1 behind and the caller fails on it.
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else if (!digits()) {
    return false;
  }
  // A point or an exponent makes the literal a float, whatever its value: `1e19` is measured as a
  // double, while the same number written out in digits is refused as an integer.
  bool integral = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    integral = false;
    if (!digits()) return false;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    integral = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digits()) return false;
  }
  if (below_prefix()) examine(text_.substr(start, pos_ - start), integral);
  return true;
}

bool Scanner::below_prefix() const {
  // Equal lengths go on to the comparison, so a number standing at the prefix itself is examined
  // too.
  if (path_.size() < prefix_.size()) return false;
  for (std::size_t i = 0; i < prefix_.size(); ++i) {
    if (!segment_matches(path_[i], prefix_[i])) return false;
  }
  return true;
}

void Scanner::examine(std::string_view literal, bool integral) {
  const char* first = literal.data();
  const char* last = first + literal.size();
  if (integral) {
    std::int64_t integer = 0;
    if (std::from_chars(first, last, integer).ec == std::errc()) return;
    failures_.push_back({path_, NumberRangeKind::kIntegerOutOfRange});
    return;
  }
  double number = 0;
  if (std::from_chars(first, last, number).ec == std::errc()) return;
  // from_chars reports the same error for a literal too close to zero; that one is let go and only
  // an overflow is recorded.
  if (magnitude_overflows(literal)) failures_.push_back({path_, NumberRangeKind::kFloatOutOfRange});
}

bool Scanner::array(int depth) {
  ++pos_;
  skip_whitespace();
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    return true;
  }
  for (std::uint64_t index = 0;; ++index) {
    path_.emplace_back(std::in_place_type<IndexSegment>, index);
    // After a comma this call must find a value, so `[1,]` fails on the bracket.
    const bool ok = value(depth + 1);
    path_.pop_back();
    if (!ok) return false;
    skip_whitespace();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    if (c == ']') return true;
    if (c != ',') return false;
  }
}

bool Scanner::object(int depth) {
  ++pos_;
  skip_whitespace();
  if (pos_ < text_.size() && text_[pos_] == '}') {
    ++pos_;
    return true;
  }
  std::set<std::string, std::less<>> seen;
  while (true) {
    skip_whitespace();
    auto literal = string();
    if (!literal) return false;
    auto name = decode_string(*literal);
    if (!name) return false;
    skip_whitespace();
    if (pos_ >= text_.size() || text_[pos_] != ':') return false;
    ++pos_;
    // Must run before the key is pushed, as path_ then still names the object itself, and before
    // the new value is scanned, or its own failures would go too. In {"a":1e999,"a":1} no failure
    // remains.
    if (!seen.insert(*name).second) discard_shadowed_failures(*name);
    path_.emplace_back(std::in_place_type<KeySegment>, std::move(*name));
    const bool ok = value(depth + 1);
    path_.pop_back();
    if (!ok) return false;
    skip_whitespace();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    if (c == '}') return true;
    if (c != ',') return false;
  }
}

void Scanner::discard_shadowed_failures(std::string_view name) {
  const std::size_t depth = path_.size();
  std::erase_if(failures_, [&](const NumberFailure& failure) {
    // A path longer than the object's own makes both the comparison below and path[depth] valid.
    if (failure.path.size() <= depth) return false;
    if (!std::equal(path_.begin(), path_.end(), failure.path.begin())) return false;
    const auto* key = std::get_if<KeySegment>(&failure.path[depth]);
    return key != nullptr && key->name == name;
  });
}

std::optional<std::vector<NumberFailure>> scan_number_failures(std::string_view text,
                                                               std::vector<std::string> prefix) {
  Scanner scanner(text, std::move(prefix));
  // value runs first because it moves the cursor that the second check starts from; `1 2` fails
  // there.
  if (!scanner.value(0) || !scanner.only_whitespace_left()) return std::nullopt;
  return scanner.failures();
}

// With the prefix calls, [], args, a failure at calls[2].args.x reads $[2].x.
std::string failure_path_text(const NumberFailure& failure, std::span<const std::string> prefix) {
  std::string text = "$";
  for (std::size_t i = 0; i < failure.path.size(); ++i) {
    const PathSegment& segment = failure.path[i];
    if (const auto* index = std::get_if<IndexSegment>(&segment)) {
      append_index_step(text, index->index);
    } else if (i >= prefix.size()) {
      append_key_step(text, std::get<KeySegment>(segment).name);
    }
  }
  return text;
}

}  // namespace ombrel::param
