/*
 * Parses JSON text in one forward pass of the cursor `pos_`, into typed values or a generic Value.
 * A typed read peeks past whitespace, checks the first byte and hands over to shared lexing
 * helpers; on a mismatch the offending value is read far enough to name it in the fault. The
 * caller drives containers: begin, then next_element or next_key with read_colon and the member's
 * value until the end is reported, then the matching end call, which consumes the bracket. Opening
 * raises `depth_` and closing lowers it. Keys, enum names and fault descriptions share `scratch_`,
 * so each overwrites the last.
 */
#include "common/json/reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/json/detail/float_layout.hpp"
#include "common/json/detail/names.hpp"
#include "common/json/value.hpp"
#include "common/text/utf8.hpp"

namespace common::json {

// A number as lexed: its kind decides which integer or float types accept it.
struct LexedNumber {
  enum class Kind : std::uint8_t { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  // Only the member that `kind` selects is meaningful. After expect_integer turns an integral
  // float into an integer, `f` still holds the old value.
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  // A view of the literal, sign included, in the reader's own text; copy it if it must outlive
  // that text.
  std::string_view text;
};

// The reader's internals, kept out of the header.
class ReaderDetail {
 public:
  static Position position_of(const Reader& r, std::size_t index) {
    Position p{1, 0};
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < index; ++k) {
      if (r.text_[k] == '\n') {
        ++p.line;
        line_start = k + 1;
      }
    }
    p.column = index - line_start;
    return p;
  }
  static JsonError at(const Reader& r, JsonError::Kind kind, std::size_t index) {
    if (!r.positions_) return JsonError{std::move(kind)};
    // The clamp matters for peeked(), which asks for pos_ + 1 even at the end of the text: with 4
    // bytes consumed of 4 it asks for 5 and gets 4.
    return JsonError{std::move(kind), position_of(r, std::min(index, r.text_.size()))};
  }
  // A fault after the bytes consumed so far.
  static JsonError here(const Reader& r, SyntaxCode code) { return at(r, Syntax{code}, r.pos_); }
  // A fault at the byte about to be read.
  static JsonError peeked(const Reader& r, SyntaxCode code) { return at(r, Syntax{code}, r.pos_ + 1); }
  static bool at_end(const Reader& r) { return r.pos_ >= r.text_.size(); }
  static char current(const Reader& r) { return r.text_[r.pos_]; }

  // The caller has consumed the literal's first byte and passes the others. A mismatching byte is
  // consumed too, so the fault's column counts it. What follows the literal is not looked at: in
  // "nullx" the 'x' is left for the next call.
  static Status ident(Reader& r, std::string_view rest) {
    for (char expected : rest) {
      if (at_end(r)) return std::unexpected(here(r, SyntaxCode::kEofWhileParsingValue));
      if (r.text_[r.pos_++] != expected) return std::unexpected(here(r, SyntaxCode::kExpectedSomeIdent));
    }
    return {};
  }

  static Result<std::uint16_t> hex4(Reader& r) {
    if (r.text_.size() - r.pos_ < 4) {
      // Moves to the end so that the fault is placed after the last byte of the text.
      r.pos_ = r.text_.size();
      return std::unexpected(here(r, SyntaxCode::kEofWhileParsingString));
    }
    std::uint16_t n = 0;
    const auto digits = r.text_.substr(r.pos_, 4);
    // All four bytes are consumed before they are checked, so a bad digit is reported after the
    // whole group, wherever in the group it stands.
    r.pos_ += 4;
    for (char c : digits) {
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::unexpected(here(r, SyntaxCode::kInvalidEscape));
      n = static_cast<std::uint16_t>(n * 16 + d);
    }
    return n;
  }

  // \u escape after the 'u': one code unit, or a surrogate pair written as two escapes.
  static Status unicode_escape(Reader& r, std::string& out) {
    auto first = hex4(r);
    if (!first) return std::unexpected(first.error());
    const std::uint16_t n1 = *first;
    // DC00-DFFF is the second half of a pair and cannot come first. Below, a unit outside
    // D800-DBFF is a complete code point, and one inside needs a second escape right behind it.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(here(r, SyntaxCode::kLoneLeadingSurrogate));
    if (n1 < 0xD800 || n1 > 0xDBFF) {
      text::append_utf8(out, n1);
      return {};
    }
    for (char expected : std::string_view("\\u")) {
      if (at_end(r)) return std::unexpected(here(r, SyntaxCode::kEofWhileParsingString));
      if (r.text_[r.pos_++] != expected) return std::unexpected(here(r, SyntaxCode::kUnexpectedEndOfHexEscape));
    }
    auto second = hex4(r);
    if (!second) return std::unexpected(second.error());
    const std::uint16_t n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(here(r, SyntaxCode::kLoneLeadingSurrogate));
    text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(n1) - 0xD800) << 10) + (n2 - 0xDC00));
    return {};
  }

  static Status escape(Reader& r, std::string& out) {
    if (at_end(r)) return std::unexpected(here(r, SyntaxCode::kEofWhileParsingString));
    const char c = r.text_[r.pos_++];
    switch (c) {
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': return unicode_escape(r, out);
      default: return std::unexpected(here(r, SyntaxCode::kInvalidEscape));
    }
  }

  // Length of the well-formed UTF-8 sequence starting at `i`, or 0.
  static std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (len == 0 || s.size() - i < len) return 0;
    // The mask keeps the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3 and 0x07 for
    // 4.
    std::uint32_t cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (c & 0x3F);
    }
    // A code point must not be written longer than needed: E0 81 81 would decode to 0x41, which
    // one byte holds. Two-byte forms need no test, since the lead bytes C0 and C1 already gave
    // length 0.
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
  }

  // The rest of a string whose opening quote has been consumed.
  static Status string_body(Reader& r, std::string& out) {
    // `out` is filled as the string is decoded, so after a fault it may hold a partial string.
    // Each round copies one run of plain bytes in a single append and then handles the byte that
    // ended the run.
    out.clear();
    const std::string_view s = r.text_;
    for (;;) {
      const std::size_t start = r.pos_;
      while (r.pos_ < s.size()) {
        // Unsigned, because where char is signed the bytes from 0x80 up would be negative and pass
        // for control characters.
        const auto b = static_cast<unsigned char>(s[r.pos_]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        if (b < 0x80) {
          ++r.pos_;
          continue;
        }
        const std::size_t len = utf8_length(s, r.pos_);
        if (len == 0) {
          ++r.pos_;
          return std::unexpected(here(r, SyntaxCode::kInvalidUnicodeCodePoint));
        }
        r.pos_ += len;
      }
      out.append(s.substr(start, r.pos_ - start));
      if (at_end(r)) return std::unexpected(here(r, SyntaxCode::kEofWhileParsingString));
      const char c = s[r.pos_++];
      if (c == '"') return {};
      // The run stops at a quote, a backslash or a byte below 0x20, so what is left here is a raw
      // control character.
      if (c != '\\') return std::unexpected(here(r, SyntaxCode::kControlCharacterInString));
      if (auto escaped = escape(r, out); !escaped) return escaped;
    }
  }

  static bool is_digit(const Reader& r) { return !at_end(r) && current(r) >= '0' && current(r) <= '9'; }
  static void digits(Reader& r) {
    while (is_digit(r)) ++r.pos_;
  }

  // Integer part; `overflow` is set when it does not fit 64 bits.
  static Status integer_part(Reader& r, std::uint64_t& value, bool& overflow) {
    if (at_end(r)) return std::unexpected(here(r, SyntaxCode::kEofWhileParsingValue));
    const char first = r.text_[r.pos_++];
    if (first == '0') {
      // A leading zero must be the whole integer part: "01" is refused at the '1'. For a lone "0",
      // `value` keeps the zero the caller put in.
      if (is_digit(r)) return std::unexpected(peeked(r, SyntaxCode::kInvalidNumber));
      return {};
    }
    if (first < '1' || first > '9') return std::unexpected(here(r, SyntaxCode::kInvalidNumber));
    value = static_cast<std::uint64_t>(first - '0');
    while (is_digit(r)) {
      const auto d = static_cast<std::uint64_t>(current(r) - '0');
      // Tested before multiplying, since the product would wrap. With value 1844674407370955161
      // the limit allows d = 5, the largest uint64_t, but not d = 6. Once the flag is set `value`
      // is meaningless; the loop goes on only to consume the digits.
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      value = value * 10 + d;
      ++r.pos_;
    }
    return {};
  }

  // Fraction and exponent, if any; returns whether there was either.
  static Result<bool> fraction_and_exponent(Reader& r) {
    // Tells how the number is written, not what it is worth: "1.0" and "1e2" count as floats
    // although they are whole.
    bool is_float = false;
    if (!at_end(r) && current(r) == '.') {
      ++r.pos_;
      if (!is_digit(r)) {
        return std::unexpected(peeked(r, at_end(r) ? SyntaxCode::kEofWhileParsingValue : SyntaxCode::kInvalidNumber));
      }
      digits(r);
      is_float = true;
    }
    if (!at_end(r) && (current(r) == 'e' || current(r) == 'E')) {
      ++r.pos_;
      if (!at_end(r) && (current(r) == '+' || current(r) == '-')) ++r.pos_;
      if (at_end(r)) return std::unexpected(here(r, SyntaxCode::kEofWhileParsingValue));
      if (!is_digit(r)) {
        ++r.pos_;
        return std::unexpected(here(r, SyntaxCode::kInvalidNumber));
      }
      digits(r);
      is_float = true;
    }
    return is_float;
  }

  // Whether a decimal text whose conversion left the range overflows (rather than underflows):
  // the exponent of its first non-zero digit is positive.
  static bool overflows(std::string_view text) {
    // Counts the digits before the point, then adds the written exponent; less first_digit and 1,
    // that is the decimal exponent of the first non-zero digit. For "0.001e400" it is 1 + 400 =
    // 401, first_digit is 3, and 401 - 3 - 1 = 397 is positive, so the text overflows.
    long long exponent = 0;
    long long first_digit = 0;
    bool found = false, after_point = false;
    long long index = 0;
    std::size_t k = 0;
    for (; k < text.size() && text[k] != 'e' && text[k] != 'E'; ++k) {
      const char c = text[k];
      if (c == '.') { after_point = true; continue; }
      if (c < '0' || c > '9') continue;
      if (!found && c != '0') { found = true; first_digit = index; }
      if (!after_point) ++exponent;
      ++index;
    }
    if (k < text.size()) {
      const bool negative = k + 1 < text.size() && text[k + 1] == '-';
      long long e = 0;
      for (std::size_t m = k + 1; m < text.size(); ++m) {
        // Capped so that an exponent of many digits cannot overflow `e`.
        if (text[m] >= '0' && text[m] <= '9') e = std::min(e * 10 + (text[m] - '0'), 1000000000LL);
      }
      exponent += negative ? -e : e;
    }
    // Without a non-zero digit the value is zero whatever the exponent, so "0e999" does not
    // overflow.
    return found && exponent - first_digit - 1 > 0;
  }

  static Result<double> to_double(Reader& r, std::string_view text) {
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars gives the same error for too large and too small and leaves `value` alone, so the
    // text has to decide. Too small becomes a zero that keeps its sign: "-1e-400" gives -0.0.
    if (result.ec == std::errc::result_out_of_range) {
      if (overflows(text)) return std::unexpected(here(r, SyntaxCode::kNumberOutOfRange));
      return text.front() == '-' ? -0.0 : 0.0;
    }
    return value;
  }

  static Result<LexedNumber> number(Reader& r) {
    const std::size_t begin = r.pos_;
    // Reads the byte without an end check, so the caller must have peeked a '-' or a digit.
    const bool negative = current(r) == '-';
    if (negative) ++r.pos_;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (auto integer = integer_part(r, magnitude, overflow); !integer) return std::unexpected(integer.error());
    auto is_float = fraction_and_exponent(r);
    if (!is_float) return std::unexpected(is_float.error());
    LexedNumber n;
    n.text = r.text_.substr(begin, r.pos_ - begin);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (!*is_float && !overflow && !negative) {
      n.u = magnitude;
      return n;
    }
    // A zero magnitude is left out so that "-0" goes on to the float branch and keeps its sign.
    // Integers that fit neither 64-bit type end there as well.
    if (!*is_float && !overflow && magnitude != 0 && magnitude <= kMinMagnitude) {
      n.kind = LexedNumber::Kind::kSigned;
      // 2^63 has no positive int64_t counterpart to negate, so the minimum is named directly.
      n.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
      return n;
    }
    n.kind = LexedNumber::Kind::kFloat;
    auto value = to_double(r, n.text);
    if (!value) return std::unexpected(value.error());
    n.f = *value;
    return n;
  }

  static std::string describe(const LexedNumber& n) {
    switch (n.kind) {
      case LexedNumber::Kind::kUnsigned: return fmt::format("integer `{}`", n.u);
      case LexedNumber::Kind::kSigned: return fmt::format("integer `{}`", n.i);
      // ryu_text lays out differently from float_text: 1e16 is "1e16" here, where float_text gives
      // "1e+16".
      case LexedNumber::Kind::kFloat: return fmt::format("floating point `{}`", detail::ryu_text(n.f));
    }
    return {};
  }

  // Reads the next value far enough to name what it is, as fault descriptions do.
  static Result<std::string> describe_next(Reader& r) {
    // Scalars are consumed, while of a list or object only the bracket is looked at. A fault built
    // afterwards at `pos_` thus stands behind a scalar but in front of a bracket.
    const auto c = r.peek();
    if (!c) return std::unexpected(peeked(r, SyntaxCode::kEofWhileParsingValue));
    switch (*c) {
      case 'n': ++r.pos_; if (auto s = ident(r, "ull"); !s) return std::unexpected(s.error()); return std::string("null");
      case 't': ++r.pos_; if (auto s = ident(r, "rue"); !s) return std::unexpected(s.error()); return std::string("boolean `true`");
      case 'f': ++r.pos_; if (auto s = ident(r, "alse"); !s) return std::unexpected(s.error()); return std::string("boolean `false`");
      case '"': {
        ++r.pos_;
        // Overwrites `scratch_`, so a key view obtained from next_key() does not survive this
        // call.
        if (auto s = string_body(r, r.scratch_); !s) return std::unexpected(s.error());
        return fmt::format("string \"{}\"", detail::debug_escape(r.scratch_));
      }
      case '[': return std::string("sequence");
      case '{': return std::string("map");
      default: break;
    }
    if (*c == '-' || (*c >= '0' && *c <= '9')) {
      auto n = number(r);
      if (!n) return std::unexpected(n.error());
      return describe(*n);
    }
    return std::unexpected(peeked(r, SyntaxCode::kExpectedSomeValue));
  }

  // The next number, or a fault naming `expected` when the next value is not a number.
  static Result<LexedNumber> expect_number(Reader& r, std::string_view expected) {
    const auto c = r.peek();
    if (!c) return std::unexpected(peeked(r, SyntaxCode::kEofWhileParsingValue));
    if (*c != '-' && (*c < '0' || *c > '9')) return std::unexpected(r.invalid_type(expected));
    return number(r);
  }

  // The next number for an integer read: an integral float becomes the integer it equals where
  // the reader takes integral floats.
  static Result<LexedNumber> expect_integer(Reader& r, std::string_view expected) {
    // Up to 2^53 each integer has its own double; above it neighbours share one, so the written
    // integer could not be told. "3.0" becomes the integer 3, while "1e16" stays a float and the
    // integer reads refuse it.
    constexpr double kExactLimit = 0x1p53;
    auto n = expect_number(r, expected);
    if (!n || n->kind != LexedNumber::Kind::kFloat || !r.integral_floats_) return n;
    if (std::trunc(n->f) != n->f || std::fabs(n->f) > kExactLimit) return n;
    // -0.0 >= 0 holds, so "-0" becomes the unsigned 0 where integral floats are taken.
    if (n->f >= 0) {
      n->kind = LexedNumber::Kind::kUnsigned;
      n->u = static_cast<std::uint64_t>(n->f);
    } else {
      n->kind = LexedNumber::Kind::kSigned;
      n->i = static_cast<std::int64_t>(n->f);
    }
    return n;
  }

  static Result<std::uint64_t> unsigned_number(Reader& r, std::uint64_t max, std::string_view expected) {
    auto n = expect_integer(r, expected);
    if (!n) return std::unexpected(n.error());
    // A float is the wrong type for an integer read; a negative or too large integer is the right
    // type with a wrong value, as 256 is for a u8.
    if (n->kind == LexedNumber::Kind::kFloat) {
      return std::unexpected(at(r, InvalidType{describe(*n), std::string(expected)}, r.pos_));
    }
    if (n->kind == LexedNumber::Kind::kSigned || n->u > max) {
      return std::unexpected(at(r, InvalidValue{describe(*n), std::string(expected)}, r.pos_));
    }
    return n->u;
  }

  // True when the byte before the cursor (whitespace aside) opened the current container.
  static bool just_opened(const Reader& r, char bracket) {
    // Looks back in the text instead of keeping a flag. It relies on the caller having read each
    // element or member completely: a finished value ends in a quote, digit, letter or closing
    // bracket, never in an opening one.
    std::size_t k = r.pos_;
    while (k > 0) {
      const char c = r.text_[--k];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c == bracket;
    }
    return false;
  }

  static Status open(Reader& r, char bracket, std::string_view expected) {
    const auto c = r.peek();
    if (!c) return std::unexpected(peeked(r, SyntaxCode::kEofWhileParsingValue));
    if (*c != bracket) return std::unexpected(r.invalid_type(expected));
    // Checked before anything changes, so a refused bracket leaves `depth_` as it was. Since
    // read_any() opens its containers through here, this also bounds its recursion.
    if (r.depth_ + 1 > Reader::kMaxDepth) return std::unexpected(peeked(r, SyntaxCode::kRecursionLimitExceeded));
    ++r.depth_;
    ++r.pos_;
    return {};
  }
};

using D = ReaderDetail;

// Consumes whitespace but not the byte it returns, so repeated calls give the same answer. At the
// end of the text the result is empty, and comparisons such as `c == '"'` are then simply false.
std::optional<char> Reader::peek() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

Status Reader::read_bool(bool& out) {
  const auto c = peek();
  if (c == 't' || c == 'f') {
    ++pos_;
    // Written before the rest of the literal is checked, so `out` counts only when the read
    // succeeds.
    out = *c == 't';
    return D::ident(*this, out ? "rue" : "alse");
  }
  if (!c) return std::unexpected(D::peeked(*this, SyntaxCode::kEofWhileParsingValue));
  return std::unexpected(invalid_type("a boolean"));
}

namespace {
template <class U>
Status read_unsigned(Reader& r, U& out, std::string_view expected) {
  auto n = D::unsigned_number(r, std::numeric_limits<U>::max(), expected);
  if (!n) return std::unexpected(std::move(n.error()));
  // Loses nothing, because unsigned_number() has already refused values above U's maximum.
  out = static_cast<U>(*n);
  return {};
}
}  // namespace

Status Reader::read_u8(std::uint8_t& out) { return read_unsigned(*this, out, "u8"); }
Status Reader::read_u32(std::uint32_t& out) { return read_unsigned(*this, out, "u32"); }
Status Reader::read_u64(std::uint64_t& out) { return read_unsigned(*this, out, "u64"); }

Status Reader::read_i64(std::int64_t& out) {
  auto n = D::expect_integer(*this, "i64");
  if (!n) return std::unexpected(std::move(n.error()));
  if (n->kind == LexedNumber::Kind::kFloat) {
    return std::unexpected(D::at(*this, InvalidType{D::describe(*n), "i64"}, pos_));
  }
  if (n->kind == LexedNumber::Kind::kUnsigned) {
    // Compared as unsigned, before the cast: 9223372036854775808 fits uint64_t but is one too
    // large here.
    if (n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(D::at(*this, InvalidValue{D::describe(*n), "i64"}, pos_));
    }
    out = static_cast<std::int64_t>(n->u);
    return {};
  }
  out = n->i;
  return {};
}

Status Reader::read_f32(float& out) {
  auto n = D::expect_number(*this, "f32");
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    case LexedNumber::Kind::kUnsigned: out = static_cast<float>(n->u); return {};
    case LexedNumber::Kind::kSigned: out = static_cast<float>(n->i); return {};
    case LexedNumber::Kind::kFloat: break;
  }
  // Rounded once, from the text, rather than through the double.
  const auto text = n->text;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  if (result.ec == std::errc::result_out_of_range) {
    // number() has already accepted the text as a double, but float's range is smaller: "1e39" is
    // refused here, and "1e-60" becomes zero.
    if (D::overflows(text)) return std::unexpected(D::here(*this, SyntaxCode::kNumberOutOfRange));
    out = text.front() == '-' ? -0.0f : 0.0f;
  }
  return {};
}

Status Reader::read_f64(double& out) {
  auto n = D::expect_number(*this, "f64");
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    // Integers beyond 2^53 may be rounded here, as not all of them have an exact double.
    case LexedNumber::Kind::kUnsigned: out = static_cast<double>(n->u); break;
    case LexedNumber::Kind::kSigned: out = static_cast<double>(n->i); break;
    case LexedNumber::Kind::kFloat: out = n->f; break;
  }
  return {};
}

Status Reader::read_string(std::string& out) {
  const auto c = peek();
  if (c == '"') {
    ++pos_;
    return D::string_body(*this, out);
  }
  if (!c) return std::unexpected(D::peeked(*this, SyntaxCode::kEofWhileParsingValue));
  return std::unexpected(invalid_type("a string"));
}

Result<bool> Reader::take_null() {
  // False leaves the value unread, and also covers the end of the text, which the next read then
  // reports. An 'n' commits to null: "nope" is a fault, not false.
  if (peek() != 'n') return false;
  ++pos_;
  if (auto s = D::ident(*this, "ull"); !s) return std::unexpected(std::move(s.error()));
  return true;
}

Status Reader::skip_value() {
  // Builds the whole value and drops it, so skipped input must meet the same syntax, number range
  // and depth rules as input that is kept.
  auto value = read_any();
  if (!value) return std::unexpected(std::move(value.error()));
  return {};
}

Result<Value> Reader::read_any() {
  const auto c = peek();
  if (!c) return std::unexpected(D::peeked(*this, SyntaxCode::kEofWhileParsingValue));
  switch (*c) {
    case 'n': ++pos_; if (auto s = D::ident(*this, "ull"); !s) return std::unexpected(s.error()); return Value();
    case 't': ++pos_; if (auto s = D::ident(*this, "rue"); !s) return std::unexpected(s.error()); return Value::boolean(true);
    case 'f': ++pos_; if (auto s = D::ident(*this, "alse"); !s) return std::unexpected(s.error()); return Value::boolean(false);
    case '"': {
      std::string text;
      ++pos_;
      if (auto s = D::string_body(*this, text); !s) return std::unexpected(s.error());
      return Value::string(std::move(text));
    }
    case '[': return read_any_array();
    case '{': return read_any_object();
    default: break;
  }
  if (*c == '-' || (*c >= '0' && *c <= '9')) {
    auto n = D::number(*this);
    if (!n) return std::unexpected(n.error());
    // Keeps the digits as written, so "1.50" stays "1.50". number() has still checked the range,
    // so "1e999" is refused even here.
    return Value::number_text(std::string(n->text));
  }
  return std::unexpected(D::peeked(*this, SyntaxCode::kExpectedSomeValue));
}

Result<Value> Reader::read_any_array() {
  // Coming from read_any() the '[' is already seen, so this can fail only on the depth limit.
  if (auto begun = begin_list("a sequence"); !begun) return std::unexpected(std::move(begun.error()));
  Value::Array elements;
  for (;;) {
    auto more = next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto element = read_any();
    if (!element) return std::unexpected(std::move(element.error()));
    elements.push_back(std::move(*element));
  }
  if (auto end = end_list(); !end) return std::unexpected(std::move(end.error()));
  return Value::array(std::move(elements));
}

Result<Value> Reader::read_any_object() {
  if (auto begun = begin_object("a map"); !begun) return std::unexpected(std::move(begun.error()));
  Value::Object members;
  for (;;) {
    auto key = next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    // Copied at once, because the key is a view of `scratch_`, which keys inside the member's
    // value overwrite.
    std::string name(**key);
    if (auto colon = read_colon(); !colon) return std::unexpected(std::move(colon.error()));
    auto member = read_any();
    if (!member) return std::unexpected(std::move(member.error()));
    // Members keep their order in the text, and a repeated key is appended again rather than
    // merged.
    members.emplace_back(std::move(name), std::move(*member));
  }
  if (auto end = end_object(); !end) return std::unexpected(std::move(end.error()));
  return Value::object(std::move(members));
}

// Accepts a variant as "name" or as {"name": null} and returns its index in `names`, in the
// caller's order.
Result<std::size_t> Reader::read_enum(std::string_view enum_name, std::span<const std::string_view> names) {
  const auto c = peek();
  if (!c) return std::unexpected(D::peeked(*this, SyntaxCode::kEofWhileParsingValue));
  if (*c != '"' && *c != '{') return std::unexpected(invalid_type(fmt::format("enum {}", enum_name)));
  const bool object_form = *c == '{';
  if (object_form) {
    if (auto begun = begin_object(""); !begun) return std::unexpected(std::move(begun.error()));
    const auto k = peek();
    if (k != '"') {
      return std::unexpected(D::peeked(*this, k ? SyntaxCode::kExpectedSomeValue : SyntaxCode::kEofWhileParsingValue));
    }
  }
  // In both forms the cursor is on the opening quote here, which string_body() expects to be
  // consumed.
  ++pos_;
  if (auto s = D::string_body(*this, scratch_); !s) return std::unexpected(std::move(s.error()));
  std::size_t index = 0;
  while (index < names.size() && names[index] != scratch_) ++index;
  // The name is compared after its escapes are decoded, and must match exactly.
  if (index == names.size()) {
    return std::unexpected(D::at(*this, UnknownVariant{scratch_, detail::one_of(names)}, pos_));
  }
  if (!object_form) return index;
  if (auto colon = read_colon(); !colon) return std::unexpected(std::move(colon.error()));
  auto null = take_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (!*null) return std::unexpected(invalid_type("unit"));
  const auto end = peek();
  // Nothing but the closing brace may follow the null, so a second member is a fault.
  if (end != '}') return std::unexpected(D::here(*this, end ? SyntaxCode::kExpectedSomeValue : SyntaxCode::kEofWhileParsingObject));
  ++pos_;
  // Balances begin_object() above; this path does not go through end_object().
  --depth_;
  return index;
}

Status Reader::begin_list(std::string_view expected) { return D::open(*this, '[', expected); }

Result<bool> Reader::next_element() {
  const bool first = D::just_opened(*this, '[');
  auto c = peek();
  if (!c) return std::unexpected(D::peeked(*this, SyntaxCode::kEofWhileParsingList));
  // The bracket stays unread for end_list().
  if (*c == ']') return false;
  // No comma is due before the first element. For "[,1]" this returns true, and the element's
  // reader then meets the comma.
  if (first) return true;
  if (*c != ',') return std::unexpected(D::peeked(*this, SyntaxCode::kExpectedListCommaOrEnd));
  ++pos_;
  c = peek();
  // Only a bracket right after the comma, as in "[1,]", is a trailing comma.
  if (c == ']') return std::unexpected(D::peeked(*this, SyntaxCode::kTrailingComma));
  return true;  // at the end of the text, the element's reader reports it
}

Status Reader::end_list() {
  const auto c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    return {};
  }
  if (!c) return std::unexpected(D::peeked(*this, SyntaxCode::kEofWhileParsingList));
  // Reached when a caller stops before next_element() has returned false. Looking past the comma
  // tells "[1,]" from "[1,2]" with one element read; the second has trailing characters.
  if (*c == ',') {
    ++pos_;
    const bool comma_then_end = peek() == ']';
    return std::unexpected(D::peeked(*this, comma_then_end ? SyntaxCode::kTrailingComma : SyntaxCode::kTrailingCharacters));
  }
  return std::unexpected(D::peeked(*this, SyntaxCode::kTrailingCharacters));
}

Status Reader::begin_object(std::string_view expected) { return D::open(*this, '{', expected); }

// An empty optional means the closing brace is next and still unread; the key "" is a present but
// empty view. The view points into `scratch_`, so it is good only until the next key, enum read or
// fault description of a string.
Result<std::optional<std::string_view>> Reader::next_key() {
  const bool first = D::just_opened(*this, '{');
  auto c = peek();
  if (!c) return std::unexpected(D::peeked(*this, SyntaxCode::kEofWhileParsingObject));
  if (*c == '}') return std::optional<std::string_view>();
  if (!first) {
    if (*c != ',') return std::unexpected(D::peeked(*this, SyntaxCode::kExpectedObjectCommaOrEnd));
    ++pos_;
    c = peek();
  }
  if (c != '"') {
    // A '}' can get here only after a comma, since the test above returns for one that follows the
    // opening brace or a member.
    const SyntaxCode code = !c ? SyntaxCode::kEofWhileParsingValue
                               : *c == '}' ? SyntaxCode::kTrailingComma : SyntaxCode::kKeyMustBeAString;
    return std::unexpected(D::peeked(*this, code));
  }
  ++pos_;
  if (auto s = D::string_body(*this, scratch_); !s) return std::unexpected(std::move(s.error()));
  return std::optional<std::string_view>(scratch_);
}

Status Reader::read_colon() {
  const auto c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  return std::unexpected(D::peeked(*this, c ? SyntaxCode::kExpectedColon : SyntaxCode::kEofWhileParsingObject));
}

Status Reader::end_object() {
  const auto c = peek();
  if (c == '}') {
    ++pos_;
    --depth_;
    return {};
  }
  if (!c) return std::unexpected(D::peeked(*this, SyntaxCode::kEofWhileParsingObject));
  // Any comma counts as trailing here, without the look past it that end_list() takes.
  return std::unexpected(D::peeked(*this, *c == ',' ? SyntaxCode::kTrailingComma : SyntaxCode::kTrailingCharacters));
}

Status Reader::finish() {
  // Whitespace after the value is fine; for "1 2" the fault is placed at the '2'.
  if (peek()) return std::unexpected(D::peeked(*this, SyntaxCode::kTrailingCharacters));
  return {};
}

JsonError Reader::invalid_type(std::string_view expected) {
  auto unexpected = D::describe_next(*this);
  // A malformed value reports its own syntax fault instead of the type mismatch.
  if (!unexpected) return std::move(unexpected.error());
  return D::at(*this, InvalidType{std::move(*unexpected), std::string(expected)}, pos_);
}

JsonError Reader::fix(JsonError error) {
  // Fills in a position only where there is none, so a fault already placed deeper in the input
  // keeps its place.
  if (!error.has_position() && positions_) error.set_position(D::position_of(*this, pos_));
  return error;
}

JsonError Reader::fix_in_object(JsonError error) {
  if (error.has_position() || !positions_) return error;
  // Counts a closing brace that comes next, so the fault is placed after the object. The cursor
  // moves, so this suits a read that is being given up.
  if (peek() == '}') ++pos_;
  return fix(std::move(error));
}

JsonError Reader::fix_in_list(JsonError error) {
  if (error.has_position() || !positions_) return error;
  const auto c = peek();
  if (c == ']') {
    ++pos_;
  } else if (c == ',') {
    ++pos_;
    // Called for its side effect: it skips the whitespace behind the comma, which places the fault
    // right before the next element.
    peek();
  }
  return fix(std::move(error));
}

}  // namespace common::json
