/*
 * Reads JSON text into a tree of Value objects by recursive descent. parse_value enters
 * parse_nested, which picks a reader from the first character after white space; arrays and
 * objects call back into it with a depth one greater. The readers share the cursor pos_ and on
 * success leave it just past what they accepted, so the caller carries on from there. The first
 * error is passed up unchanged and ends the parse. Text after the value is left unread, for the
 * caller to judge.
 */
#include "tymbra/genre/json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include <locale.h>

namespace tymbra::genre::json {
namespace {

// Deep enough for any model text (which nests five deep) and shallow enough for the stack.
constexpr std::size_t kMaxDepth = 64;

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is no hex digit, which callers must test before using the result
// as a number.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one to three bytes, which covers code points up to 0xFFFF; callers must not pass more.
// U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The byte shown as the character with that code.
std::string byte_as_char(unsigned char byte) {
  // Bytes from 0x80 up become two-byte characters, so an error message stays valid UTF-8 even when
  // the offending byte is not.
  std::string out;
  append_utf8(out, byte);
  return out;
}

// Judges by the lead byte's high bits alone. A stray continuation byte also gives 1, and
// valid_utf8_sequence then refuses it because a single byte must be below 0x80.
std::size_t utf8_length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Whether `s` is one well-formed UTF-8 sequence (no overlongs, surrogates or values past U+10FFFF).
bool valid_utf8_sequence(std::string_view s) {
  // The cast matters: where char is signed, bytes from 0x80 up would be negative and the range
  // comparisons would go wrong.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1) return b(0) < 0x80;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if ((b(i) & 0xC0) != 0x80) return false;
  }
  // Lead bytes C0 and C1 would encode values below 0x80, which fit in one byte.
  if (s.size() == 2) return b(0) >= 0xC2;
  if (s.size() == 3) {
    // After E0, a second byte below A0 means a value under U+0800, an overlong form; after ED, one
    // from A0 up means a surrogate.
    if (b(0) == 0xE0 && b(1) < 0xA0) return false;
    return !(b(0) == 0xED && b(1) >= 0xA0);
  }
  // The same idea for four bytes: F0 needs a second byte of at least 90 to reach U+10000, and F4
  // one below 90 to stay within U+10FFFF.
  if (b(0) == 0xF0 && b(1) < 0x90) return false;
  return b(0) < 0xF4 || (b(0) == 0xF4 && b(1) < 0x90);
}

}  // namespace

const Value* lookup(const Object& members, std::string_view name) {
  // A linear scan in input order, so the first of several duplicate keys wins.
  for (const auto& member : members) {
    if (member.key == name) return &member.value;
  }
  return nullptr;
}

void Parser::skip_white_space() {
  while (pos_ < text_.size() && is_white_space(text_[pos_])) ++pos_;
}

std::expected<Value, std::string> Parser::parse_value() { return parse_nested(0); }

std::expected<Value, std::string> Parser::parse_nested(std::size_t depth) {
  skip_white_space();
  if (at_end()) return std::unexpected(std::string("unexpected end of input"));
  // Bounds the recursion, and applies to scalars too. The outermost value has depth 0, so 64
  // nested arrays parse if the innermost is empty, while a number inside it would have depth 64
  // and fail.
  if (depth >= kMaxDepth) return std::unexpected(fmt::format("nesting too deep at byte {}", pos_));
  const char c = text_[pos_];
  if (c == '"') {
    auto text = parse_string();
    if (!text) return std::unexpected(std::move(text.error()));
    return Value{std::move(*text)};
  }
  if (c == '-' || is_digit(c)) return parse_number();
  if (c == '[') return parse_array(depth);
  if (c == '{') return parse_object(depth);
  if (c == 't' || c == 'f' || c == 'n') return parse_literal();
  return std::unexpected(
      fmt::format("unexpected character '{}' at byte {}", byte_as_char(static_cast<unsigned char>(c)), pos_));
}

std::expected<Value, std::string> Parser::parse_array(std::size_t depth) {
  ++pos_;
  Array items;
  skip_white_space();
  // The empty array is handled before the loop, because the loop demands an item first. That also
  // refuses a trailing comma: in "[1,]" parse_nested meets the ']' and reports an unexpected
  // character.
  if (!at_end() && text_[pos_] == ']') {
    ++pos_;
    return Value{std::move(items)};
  }
  while (true) {
    auto item = parse_nested(depth + 1);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
    skip_white_space();
    if (!at_end() && text_[pos_] == ',') {
      ++pos_;
      continue;
    }
    if (!at_end() && text_[pos_] == ']') {
      ++pos_;
      return Value{std::move(items)};
    }
    return std::unexpected(fmt::format("expected ',' or ']' in array at byte {}", pos_));
  }
}

std::expected<Value, std::string> Parser::parse_object(std::size_t depth) {
  ++pos_;
  Object members;
  skip_white_space();
  if (!at_end() && text_[pos_] == '}') {
    ++pos_;
    return Value{std::move(members)};
  }
  while (true) {
    skip_white_space();
    // Reached again after each comma, so "{"a":1,}" fails here on the closing brace.
    if (at_end() || text_[pos_] != '"') return std::unexpected(fmt::format("expected object key string at byte {}", pos_));
    auto key = parse_string();
    if (!key) return std::unexpected(std::move(key.error()));
    skip_white_space();
    if (at_end() || text_[pos_] != ':') return std::unexpected(fmt::format("expected '{}' at byte {}", ':', pos_));
    ++pos_;
    auto value = parse_nested(depth + 1);
    if (!value) return std::unexpected(std::move(value.error()));
    // Duplicate keys are appended without a check; lookup decides which one counts.
    members.push_back(Member{std::move(*key), std::move(*value)});
    skip_white_space();
    if (!at_end() && text_[pos_] == ',') {
      ++pos_;
      continue;
    }
    if (!at_end() && text_[pos_] == '}') {
      ++pos_;
      return Value{std::move(members)};
    }
    return std::unexpected(fmt::format("expected ',' or '}}' in object at byte {}", pos_));
  }
}

std::size_t Parser::scan_digits() {
  const std::size_t start = pos_;
  while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  return pos_ - start;
}

// Scans the extent of the number first and converts it afterwards, so that strtod_l sees only
// characters accepted here and not other forms it knows, such as hexadecimal or "inf".
std::expected<Value, std::string> Parser::parse_number() {
  const std::size_t start = pos_;
  if (text_[pos_] == '-') ++pos_;
  const std::size_t int_digits = scan_digits();
  std::size_t frac_digits = 0;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    frac_digits = scan_digits();
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (scan_digits() == 0) return std::unexpected(fmt::format("malformed number exponent at byte {}", pos_));
  }
  // Digits on one side of the point are enough, but a lone "-" or "-." has none and fails.
  if (int_digits == 0 && frac_digits == 0) return std::unexpected(fmt::format("malformed number at byte {}", pos_));
  // The copy supplies the terminating null that strtod_l needs; text_ is a view and may have none.
  const std::string number(text_.substr(start, pos_ - start));
  // strtod in the C locale: correctly rounded, overflow to infinity, "1." and "-.5" accepted as
  // scanned here, and a decimal point whatever locale the host process has set.
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = nullptr;
  const double value = strtod_l(number.c_str(), &end, c_locale);
  if (end != number.c_str() + number.size()) return std::unexpected(fmt::format("could not parse number '{}'", number));
  return Value{value};
}

std::expected<Value, std::string> Parser::parse_literal() {
  struct Literal { std::string_view text; Value value; };
  const Literal literals[] = {{"true", Value{true}}, {"false", Value{false}}, {"null", Value{Null{}}}};
  for (const auto& literal : literals) {
    if (literal.text[0] != text_[pos_]) continue;
    // substr stops at the end of the text, so a cut "tru" simply compares unequal. The three words
    // start with different letters, so after a mismatch no other can match.
    if (text_.substr(pos_, literal.text.size()) != literal.text) break;
    pos_ += literal.text.size();
    return literal.value;
  }
  return std::unexpected(fmt::format("invalid literal at byte {}", pos_));
}

std::expected<std::string, std::string> Parser::parse_string() {
  if (at_end() || text_[pos_] != '"') return std::unexpected(fmt::format("expected '{}' at byte {}", '"', pos_));
  ++pos_;
  std::string out;
  while (!at_end()) {
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    if (byte == '"') {
      ++pos_;
      return out;
    }
    if (byte < 0x20) return std::unexpected(fmt::format("control character in string at byte {}", pos_));
    // Either reader consumes at least one byte on success, so the loop advances. Multi-byte
    // characters are taken whole.
    auto step = byte == '\\' ? parse_escape(out) : copy_utf8_sequence(out);
    if (!step) return std::unexpected(std::move(step.error()));
  }
  return std::unexpected(std::string("unterminated string"));
}

std::expected<void, std::string> Parser::parse_escape(std::string& out) {
  ++pos_;  // the backslash
  if (at_end()) return std::unexpected(fmt::format("invalid escape at byte {}", pos_));
  const char c = text_[pos_];
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': return parse_unicode_escape(out);
    default: return std::unexpected(fmt::format("invalid escape at byte {}", pos_));
  }
  out += plain;
  ++pos_;
  return {};
}

std::expected<void, std::string> Parser::parse_unicode_escape(std::string& out) {
  ++pos_;  // the 'u'
  // pos_ is at most the text's size here, so the unsigned subtraction cannot wrap.
  if (text_.size() - pos_ < 4) return std::unexpected(std::string("truncated \\u escape"));
  std::uint32_t cp = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    const int digit = hex_value(text_[pos_]);
    if (digit < 0) return std::unexpected(fmt::format("invalid hex digit in \\u escape at byte {}", pos_));
    // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 14, then 14 * 16 + 9
    // = 233.
    cp = cp * 16 + static_cast<std::uint32_t>(digit);
  }
  // Surrogate halves are refused, even as a pair, so characters above U+FFFF have to appear as raw
  // UTF-8. The reported position is just after the four digits.
  if (cp >= 0xD800 && cp <= 0xDFFF) return std::unexpected(fmt::format("invalid \\u escape at byte {}", pos_));
  append_utf8(out, cp);
  return {};
}

std::expected<void, std::string> Parser::copy_utf8_sequence(std::string& out) {
  const std::size_t length = utf8_length(static_cast<unsigned char>(text_[pos_]));
  // The length must be checked before substr, which would silently return a shorter piece at the
  // end of the text.
  if (text_.size() - pos_ < length) return std::unexpected(std::string("truncated UTF-8 in string"));
  const auto sequence = text_.substr(pos_, length);
  if (!valid_utf8_sequence(sequence)) return std::unexpected(std::string("invalid UTF-8 in string"));
  out += sequence;
  pos_ += length;
  return {};
}

}  // namespace tymbra::genre::json
