/*
 * Produces JSON text by appending to one string, with separators and indentation worked out from a
 * stack of open containers. Each value passes through before_value(), which decides whether a
 * comma or line break is due, so callers only state the structure. has_items_ has one entry per
 * open container, and after_key_ marks a member name still waiting for its value. The write_value
 * overloads map C++ types onto these calls, and take() hands over the text once the containers are
 * closed.
 */
#include "common/json/writer.hpp"

#include <cassert>
#include <charconv>

#include "common/json/float_text.hpp"
#include "common/json/value.hpp"

namespace common::json {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // `start` is the first byte not yet copied; runs of plain characters are appended whole when an
  // escape or the end is reached.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // As a signed char, a UTF-8 byte of 0x80 or above would be negative and be taken for a control
    // character.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(start, i - start));
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(start));
  out += '"';
}

template <class Int>
void append_integer(std::string& out, Int n) {
  // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20 characters,
  // so to_chars cannot run out of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, result.ptr);
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(2 * has_items_.size(), ' ');
}

void Writer::before_value() {
  // key() has already written the comma and line break for this member, so its value follows
  // directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  if (layout_ == Layout::kPretty) newline_indent();
  has_items_.back() = true;
}

void Writer::open(char bracket) {
  // Must run before the push, because the comma and the item mark belong to the enclosing
  // container.
  before_value();
  out_ += bracket;
  has_items_.push_back(false);
}

void Writer::close(char bracket) {
  assert(!has_items_.empty() && !after_key_);
  const bool had_items = has_items_.back();
  // Popped before indenting, so the closing bracket lines up with the line that opened the
  // container. An empty container gets no line break and stays "[]" or "{}".
  has_items_.pop_back();
  if (had_items && layout_ == Layout::kPretty) newline_indent();
  out_ += bracket;
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
  assert(!has_items_.empty() && !after_key_);
  before_value();
  append_escaped(out_, name);
  out_ += layout_ == Layout::kPretty ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::string(std::string_view text) {
  before_value();
  append_escaped(out_, text);
}

void Writer::u64(std::uint64_t n) {
  before_value();
  append_integer(out_, n);
}

void Writer::i64(std::int64_t n) {
  before_value();
  append_integer(out_, n);
}

// Formatting the float itself keeps 0.1f as 0.1; widened to double first, it would show the extra
// digits of its binary value.
void Writer::f32(float x) { number_text(float_text(x)); }
void Writer::f64(double x) { number_text(float_text(x)); }

void Writer::number_text(std::string_view text) {
  before_value();
  out_ += text;
}

// Recurses once per nesting level through the public calls, so an inserted document takes on the
// commas and indentation of the place it is written to. Null matches none of the tests and is
// written last.
void Writer::value(const Value& v) {
  if (const auto* b = v.as_bool()) return boolean(*b);
  if (const auto* s = v.as_string()) return string(*s);
  if (const auto* n = v.as_number()) return number_text(n->text);
  if (const auto* a = v.as_array()) {
    begin_array();
    for (const auto& element : *a) value(element);
    return end_array();
  }
  if (const auto* o = v.as_object()) {
    begin_object();
    for (const auto& [name, member] : *o) {
      key(name);
      value(member);
    }
    return end_object();
  }
  null();
}

std::string Writer::take() {
  assert(has_items_.empty());
  return std::exchange(out_, {});
}

void write_value(Writer& out, bool b) { out.boolean(b); }
void write_value(Writer& out, std::uint8_t n) { out.u64(n); }
void write_value(Writer& out, std::uint32_t n) { out.u64(n); }
void write_value(Writer& out, std::uint64_t n) { out.u64(n); }
void write_value(Writer& out, std::int64_t n) { out.i64(n); }
void write_value(Writer& out, float x) { out.f32(x); }
void write_value(Writer& out, double x) { out.f64(x); }
void write_value(Writer& out, std::string_view text) { out.string(text); }
void write_value(Writer& out, const std::string& text) { out.string(text); }
// Without this overload a string literal would convert to bool in preference to string_view and be
// written as true. `text` must be a non-null, null-terminated string.
void write_value(Writer& out, const char* text) { out.string(text); }
void write_value(Writer& out, const Value& v) { out.value(v); }

std::string sorted_members(std::string_view json_text, Layout layout) {
  auto parsed = Value::parse(json_text);
  // An empty result cannot be mistaken for output, as every JSON value has at least one character.
  if (!parsed) return {};
  return parsed->sorted().to_text(layout);
}

}  // namespace common::json
