#pragma once
// Writing JSON text.
//
// A record type gets one `write_value(Writer&, const T&)` overload in its own namespace; the
// overloads below cover the scalars, strings, std::optional (null when absent), std::vector,
// std::pair, std::tuple (as arrays) and std::map<std::string, T> (as an object in key order).
//
//   void write_value(json::Writer& out, const Source& s) {
//     out.begin_object();
//     out.member("path", s.path);
//     out.member("size", s.size);
//     out.member("genre", s.genre);                  // std::optional: null when absent
//     out.member_if_present("model_id", s.model_id);  // left out entirely when absent
//     out.member("confidence", s.confidence);        // float: shortest text, non-finite: null
//     out.member("beats", s.beats);                  // [] when empty
//     out.end_object();
//   }
//   std::string pretty = json::encode(source, json::Layout::kPretty);
//   std::string compact = json::encode(source, json::Layout::kCompact);
//   std::string by_name = json::sorted_members(compact, json::Layout::kCompact);  // a-z members
//
// Pretty layout: two spaces per level, each member and element on its own line, ": " after a
// name, empty arrays and objects as "[]" and "{}", no line break after the last bracket.
// Compact layout: no whitespace at all. Strings: \" \\ \b \t \n \f \r, other characters below
// U+0020 as \u00xx (lower-case hex), everything else (non-ASCII, '/', U+007F) as itself.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace common::json {

class Value;
enum class Layout : std::uint8_t { kCompact, kPretty };

// Builds one JSON text. Calls must nest properly (begin/end pairs, key before each member value);
// a broken nesting is a programming error (assert). Not thread-safe.
class Writer {
 public:
  explicit Writer(Layout layout) : layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's name; its value follows.
  void key(std::string_view name);

  void null();
  void boolean(bool b);
  void string(std::string_view text);
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  // Shortest text that reads back as the same float (see float_text.hpp); NaN and infinities
  // are written as null.
  void f32(float x);
  void f64(double x);
  // A number given as its JSON text (which must be a valid JSON number), written unchanged.
  void number_text(std::string_view text);
  // Inserts a complete JSON value, re-laid out in this writer's layout.
  void value(const Value& v);

  // key(name) then write_value(*this, v).
  template <class T>
  void member(std::string_view name, const T& v);
  // member(name, *v) when v holds a value; nothing at all otherwise.
  template <class T>
  void member_if_present(std::string_view name, const std::optional<T>& v) {
    if (v) member(name, *v);
  }

  // The text written so far; the writer is empty afterwards.
  std::string take();

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent();

  Layout layout_;
  std::string out_;
  std::vector<bool> has_items_;  // per open container: whether it holds an item yet
  bool after_key_ = false;
};

void write_value(Writer& out, bool b);
void write_value(Writer& out, std::uint8_t n);
void write_value(Writer& out, std::uint32_t n);
void write_value(Writer& out, std::uint64_t n);
void write_value(Writer& out, std::int64_t n);
void write_value(Writer& out, float x);
void write_value(Writer& out, double x);
void write_value(Writer& out, std::string_view text);
void write_value(Writer& out, const std::string& text);
void write_value(Writer& out, const char* text);
void write_value(Writer& out, const Value& v);
template <class T>
void write_value(Writer& out, const std::optional<T>& v);
template <class T>
void write_value(Writer& out, const std::vector<T>& v);
template <class A, class B>
void write_value(Writer& out, const std::pair<A, B>& v);
template <class... Ts>
void write_value(Writer& out, const std::tuple<Ts...>& v);
template <class T>
void write_value(Writer& out, const std::map<std::string, T>& v);

// The JSON text of `v` in `layout`.
template <class T>
std::string encode(const T& v, Layout layout) {
  Writer out(layout);
  write_value(out, v);
  return out.take();
}

// `json_text` (one valid JSON value) re-written in `layout` with every object's members sorted
// by name in byte order, at every level. Returns an empty string when the text is not valid JSON.
std::string sorted_members(std::string_view json_text, Layout layout);

// The JSON string literal of `text` (quotes included), escaped as described above.
std::string quote(std::string_view text);

// --- Template definitions.
template <class T>
void Writer::member(std::string_view name, const T& v) {
  key(name);
  write_value(*this, v);
}

template <class T>
void write_value(Writer& out, const std::optional<T>& v) {
  if (v) {
    write_value(out, *v);
  } else {
    out.null();
  }
}

template <class T>
void write_value(Writer& out, const std::vector<T>& v) {
  out.begin_array();
  for (const auto& element : v) write_value(out, element);
  out.end_array();
}

template <class A, class B>
void write_value(Writer& out, const std::pair<A, B>& v) {
  out.begin_array();
  write_value(out, v.first);
  write_value(out, v.second);
  out.end_array();
}

template <class... Ts>
void write_value(Writer& out, const std::tuple<Ts...>& v) {
  out.begin_array();
  std::apply([&](const auto&... element) { (write_value(out, element), ...); }, v);
  out.end_array();
}

template <class T>
void write_value(Writer& out, const std::map<std::string, T>& v) {
  out.begin_object();
  for (const auto& [name, element] : v) out.member(name, element);
  out.end_object();
}

}  // namespace common::json
