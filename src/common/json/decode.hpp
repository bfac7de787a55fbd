#pragma once
// Typed decoding of JSON text into records.
//
// A record type gets one `read_value(Reader&, T&)` overload, declared in the record's own
// namespace (found by argument-dependent lookup, so it must be a type of that namespace, not an
// alias of a std type); the overloads below cover the scalars,
// std::string, std::optional, std::vector, std::pair, std::tuple and std::map<std::string, T>.
// `Fields` reads an object member by member (or its positional array form) into the record.
//
//   struct Source { std::string path; std::uint64_t size = 0; std::optional<std::string> genre;
//                   float confidence = 0.0f; std::vector<std::uint32_t> beats; };
//
//   json::Status read_value(json::Reader& in, Source& s) {
//     return json::Fields("Source")                // "struct Source"; unknown members skipped
//         .required("path", s.path)                // missing: "missing field `path`"
//         .required("size", s.size)                // u64: refuses -1, 1.0, "1"
//         .optional("genre", s.genre)              // missing or null: absent
//         .defaulted("confidence", s.confidence)   // missing: keeps 0.0f; may end a positional list
//         .required("beats", s.beats)
//         .read(in);
//   }
//   json::Result<Source> source = json::decode<Source>(text);   // whole text, trailing refused
//   if (!source) report(source.error().message());  // e.g. "missing field `path` at line 1 column 2"
//
// A strict record refuses members it does not declare:
//   json::Fields("PlaylistBrief", json::Unknown::kRefuse)   // "unknown field `x`, expected ..."
// A record that has no positional form:
//   json::Fields("Args").object_only()
//
// Custom values (untagged enums, enums, special forms) read with the Reader directly, e.g.
//   json::Status read_value(json::Reader& in, RevsRequest& r) {
//     auto value = in.read_any();
//     if (!value) return std::unexpected(value.error());
//     if (auto n = value->as_u64()) { r = Count{*n}; return {}; }
//     ...
//     return std::unexpected(json::untagged_mismatch("RevsRequest"));  // positioned by container
//   }
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/value.hpp"

namespace common::json {

// What a record does with a member whose name it does not declare.
enum class Unknown : std::uint8_t { kSkip, kRefuse };

// --- Scalar and standard-type readers.
[[nodiscard]] inline Status read_value(Reader& in, bool& out) { return in.read_bool(out); }
[[nodiscard]] inline Status read_value(Reader& in, std::uint8_t& out) { return in.read_u8(out); }
[[nodiscard]] inline Status read_value(Reader& in, std::uint32_t& out) { return in.read_u32(out); }
[[nodiscard]] inline Status read_value(Reader& in, std::uint64_t& out) { return in.read_u64(out); }
[[nodiscard]] inline Status read_value(Reader& in, std::int64_t& out) { return in.read_i64(out); }
[[nodiscard]] inline Status read_value(Reader& in, float& out) { return in.read_f32(out); }
[[nodiscard]] inline Status read_value(Reader& in, double& out) { return in.read_f64(out); }
[[nodiscard]] inline Status read_value(Reader& in, std::string& out) { return in.read_string(out); }
// Any JSON value, as a document.
[[nodiscard]] Status read_value(Reader& in, Value& out);

// null is absent; any other value is read as T.
template <class T>
[[nodiscard]] Status read_value(Reader& in, std::optional<T>& out);
// A JSON array ("a sequence").
template <class T>
[[nodiscard]] Status read_value(Reader& in, std::vector<T>& out);
// A JSON array of exactly two / N values ("a tuple of size N").
template <class A, class B>
[[nodiscard]] Status read_value(Reader& in, std::pair<A, B>& out);
template <class... Ts>
[[nodiscard]] Status read_value(Reader& in, std::tuple<Ts...>& out);
// A JSON object ("a map"); a name given twice keeps the later value.
template <class T>
[[nodiscard]] Status read_value(Reader& in, std::map<std::string, T>& out);

// "data did not match any variant of untagged enum <name>" (no position: the enclosing object or
// list gives it one).
JsonError untagged_mismatch(std::string_view enum_name);

// The member table of one record, read from an object or from its positional array form.
// Names and destinations are borrowed until read() returns. Members not present in the text keep
// the value their destination had.
class Fields {
 public:
  explicit Fields(std::string_view struct_name, Unknown unknown = Unknown::kSkip)
      : struct_name_(struct_name), unknown_(unknown) {}

  // Must be present; in the positional form too.
  template <class T>
  Fields& required(std::string_view name, T& dest) {
    return add(name, Presence::kRequired, &dest, &read_into<T>);
  }
  // Absent when missing or null; the positional form must hold it (null for absent).
  template <class T>
  Fields& optional(std::string_view name, std::optional<T>& dest) {
    return add(name, Presence::kOptional, &dest, &read_into<std::optional<T>>);
  }
  // Keeps dest's value when missing, also when a positional list ends before it. Null is refused
  // unless T is a std::optional.
  template <class T>
  Fields& defaulted(std::string_view name, T& dest) {
    return add(name, Presence::kDefaulted, &dest, &read_into<T>);
  }
  // Refuses the positional array form (the value must be an object).
  Fields& object_only() {
    positional_ = false;
    return *this;
  }

  // Reads one object (or positional array). Faults: DuplicateField and UnknownField when the
  // name is read; the members' own faults; then MissingField for the first missing required
  // member in declaration order; InvalidLength "struct X with N elements" for a short list,
  // "trailing characters" for a long one; InvalidType "struct X" for any other JSON type.
  [[nodiscard]] Status read(Reader& in);

 private:
  enum class Presence : std::uint8_t { kRequired, kOptional, kDefaulted };
  using ReadFn = Status (*)(Reader&, void*);
  struct Field {
    std::string_view name;
    Presence presence;
    void* dest;
    ReadFn read;
  };
  template <class T>
  static Status read_into(Reader& in, void* dest) {
    return read_value(in, *static_cast<T*>(dest));
  }
  Fields& add(std::string_view name, Presence presence, void* dest, ReadFn read) {
    fields_.push_back(Field{name, presence, dest, read});
    return *this;
  }
  Status read_object(Reader& in);
  Status read_members(Reader& in);
  Status read_positional(Reader& in);
  Status read_elements(Reader& in);
  Status member_of_object(Reader& in, std::string_view key, std::vector<bool>& seen);
  std::string expectation() const;

  std::string_view struct_name_;
  Unknown unknown_;
  bool positional_ = true;
  std::vector<Field> fields_;
};

// Decodes the whole `text` as one T: whitespace may surround the value, anything else after it
// is "trailing characters". Faults carry their position.
template <class T>
[[nodiscard]] Result<T> decode(std::string_view text) {
  Reader in(text);
  T value{};
  if (auto read = read_value(in, value); !read) return std::unexpected(std::move(read.error()));
  if (auto end = in.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

// Whether integer fields take an integral number written as a float (10.0), as JSON Schema's
// "integer" does (Reader::set_integral_floats).
enum class IntegralFloats : std::uint8_t { kRefuse, kAsIntegers };

namespace detail {
// The compact text of `value` with every object's members sorted by name.
std::string sorted_compact_text(const Value& value);
// Sets up `in`, a reader of an already-parsed value's text: its faults carry no position, and
// integral floats are taken as `integral` says.
void read_as_value(Reader& in, IntegralFloats integral);

// Decodes `text`, the compact text of an already-parsed value, as one T.
template <class T>
Result<T> decode_value_text(const std::string& text, IntegralFloats integral) {
  Reader in(text);
  read_as_value(in, integral);
  T decoded{};
  if (auto read = read_value(in, decoded); !read) return std::unexpected(std::move(read.error()));
  return decoded;
}
}  // namespace detail

// Decodes an already-parsed value as one T: its objects' members are met in name order (byte
// order) rather than text order, and faults carry no position.
template <class T>
[[nodiscard]] Result<T> decode_value(const Value& value, IntegralFloats integral = IntegralFloats::kRefuse) {
  return detail::decode_value_text<T>(detail::sorted_compact_text(value), integral);
}

// --- Template definitions.
namespace detail {
// Reads the elements of an already begun list into `read_one` until its end.
template <class Fn>
Status read_elements(Reader& in, Fn&& read_one) {
  for (;;) {
    auto more = in.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (auto read = read_one(); !read) return read;
  }
}
// Runs `body` between begin_list/end_list, positioning a fault from inside it.
template <class Fn>
Status in_list(Reader& in, std::string_view expected, Fn&& body) {
  if (auto begun = in.begin_list(expected); !begun) return begun;
  Status result = body();
  if (!result) return std::unexpected(in.fix_in_list(std::move(result.error())));
  if (auto end = in.end_list(); !end) return std::unexpected(in.fix(std::move(end.error())));
  return {};
}
// Reads tuple element `index` of `size`, or fails with InvalidLength.
template <class T>
Status tuple_element(Reader& in, T& dest, std::size_t index, std::string_view expected) {
  auto more = in.next_element();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::unexpected(JsonError{InvalidLength{index, std::string(expected)}});
  return read_value(in, dest);
}
std::string tuple_expectation(std::size_t size);
}  // namespace detail

template <class T>
Status read_value(Reader& in, std::optional<T>& out) {
  auto null = in.take_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) {
    out.reset();
    return {};
  }
  T value{};
  if (auto read = read_value(in, value); !read) return read;
  out = std::move(value);
  return {};
}

template <class T>
Status read_value(Reader& in, std::vector<T>& out) {
  out.clear();
  return detail::in_list(in, "a sequence", [&] {
    return detail::read_elements(in, [&] { return read_value(in, out.emplace_back()); });
  });
}

template <class A, class B>
Status read_value(Reader& in, std::pair<A, B>& out) {
  const std::string expected = detail::tuple_expectation(2);
  return detail::in_list(in, expected, [&]() -> Status {
    if (auto a = detail::tuple_element(in, out.first, 0, expected); !a) return a;
    return detail::tuple_element(in, out.second, 1, expected);
  });
}

template <class... Ts>
Status read_value(Reader& in, std::tuple<Ts...>& out) {
  const std::string expected = detail::tuple_expectation(sizeof...(Ts));
  return detail::in_list(in, expected, [&]() -> Status {
    Status status;
    std::size_t index = 0;
    std::apply([&](auto&... element) {
      ((status = status ? detail::tuple_element(in, element, index++, expected) : status), ...);
    }, out);
    return status;
  });
}

template <class T>
Status read_value(Reader& in, std::map<std::string, T>& out) {
  out.clear();
  if (auto begun = in.begin_object("a map"); !begun) return begun;
  Status result;
  for (;;) {
    auto key = in.next_key();
    if (!key) { result = std::unexpected(std::move(key.error())); break; }
    if (!*key) break;
    std::string name(**key);
    if (result = in.read_colon(); !result) break;
    T value{};
    if (result = read_value(in, value); !result) break;
    out.insert_or_assign(std::move(name), std::move(value));
  }
  if (!result) return std::unexpected(in.fix_in_object(std::move(result.error())));
  if (auto end = in.end_object(); !end) return std::unexpected(in.fix(std::move(end.error())));
  return {};
}

}  // namespace common::json
