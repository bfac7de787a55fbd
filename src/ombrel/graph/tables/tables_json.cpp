/*
 * Reads and writes table property declarations and property shapes as JSON. A shape is read by
 * peeking at its first character: an object goes to read_variant, which takes the single key as
 * the tag and hands the rest to read_payload, and that calls read_value again for nested shapes.
 * Writing mirrors this through a visitor on the variant, so the tags and scalar names used on both
 * sides must stay the same.
 */
#include "ombrel/graph/tables/tables_json.hpp"

#include <array>
#include <string_view>

#include "common/json/detail/names.hpp"

namespace ombrel::graph::tables {

namespace {

constexpr std::array<std::string_view, 3> kShapeVariants{"List", "Map", "Scalar"};
// The order must match the enumerators of ScalarShape, because the position is cast to the enum
// when reading and the enum is used as the index when writing. "Float" is at position 2, which is
// ScalarShape::Float. A new scalar needs its name at the same position here.
constexpr std::array<std::string_view, 5> kScalarNames{"String", "Integer", "Float", "Boolean", "DateTime"};

json::JsonError unknown_variant(std::string_view tag) {
  return json::JsonError{json::UnknownVariant{std::string(tag), json::detail::one_of(kShapeVariants)}};
}

json::JsonError not_single_key(std::size_t keys) {
  return json::JsonError{json::InvalidLength{keys, "map with a single key"}};
}

// A bare string names a variant without its payload.
json::Status read_bare_tag(json::Reader& in) {
  // Every path through here ends in an error; the string is read to choose which one. "List" is a
  // known variant lacking its payload, while "Foo" is an unknown variant.
  std::string tag;
  if (auto read = in.read_string(tag); !read) return read;
  for (const std::string_view known : kShapeVariants) {
    if (tag == known) return std::unexpected(in.fix(json::JsonError{json::InvalidType{"unit variant", "newtype variant"}}));
  }
  return std::unexpected(in.fix(unknown_variant(tag)));
}

json::Status read_payload(json::Reader& in, std::string_view tag, PropertyShape& out) {
  if (tag == "List") {
    PropertyShape inner;
    if (auto read = read_value(in, inner); !read) return read;
    out = PropertyShape::list(std::move(inner));
    return {};
  }
  if (tag == "Map") {
    MapShape::Entries entries;
    if (auto read = read_value(in, entries); !read) return read;
    out = PropertyShape::map(std::move(entries));
    return {};
  }
  // read_variant has already refused unknown tags, so what is left here is "Scalar".
  auto kind = in.read_enum("ScalarShape", kScalarNames);
  if (!kind) return std::unexpected(std::move(kind.error()));
  out = PropertyShape::scalar(static_cast<ScalarShape>(*kind));
  return {};
}

json::Status read_variant(json::Reader& in, PropertyShape& out) {
  auto key = in.next_key();
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return std::unexpected(not_single_key(0));
  // Copied into a string of its own, because the tag is still needed after the reader has moved on
  // to the payload.
  const std::string tag(**key);
  bool known = false;
  for (const std::string_view name : kShapeVariants) known = known || tag == name;
  if (!known) return std::unexpected(in.fix(unknown_variant(tag)));
  if (auto colon = in.read_colon(); !colon) return colon;
  if (auto payload = read_payload(in, tag, out); !payload) return payload;
  auto next = in.next_key();
  if (!next) return std::unexpected(std::move(next.error()));
  // Reading stops at the second key, so the reported length is 2 however many keys follow. By then
  // `out` already holds the decoded shape, so its content means nothing when the status is an
  // error.
  if (*next) return std::unexpected(in.fix(not_single_key(2)));
  return {};
}

std::string_view scalar_json_name(ScalarShape kind) { return kScalarNames[static_cast<std::size_t>(kind)]; }

}  // namespace

json::Status read_value(json::Reader& in, TablePropertyMeta& out) {
  return json::Fields("TablePropertyMeta")
      .required("columns", out.columns)
      .required("dtypes", out.dtypes)
      .defaulted("nullable", out.nullable)
      .read(in);
}

json::Status read_value(json::Reader& in, PropertyShape& out) {
  const auto next = in.peek();
  if (next == '"') return read_bare_tag(in);
  if (next != '{') return std::unexpected(in.invalid_type("enum PropertyShape"));
  if (auto begun = in.begin_object("enum PropertyShape"); !begun) return begun;
  if (auto read = read_variant(in, out); !read) return std::unexpected(in.fix_in_object(std::move(read.error())));
  if (auto end = in.end_object(); !end) return std::unexpected(in.fix(std::move(end.error())));
  return {};
}

void write_value(json::Writer& out, const TablePropertyMeta& v) {
  out.begin_object();
  out.member("columns", v.columns);
  out.member("dtypes", v.dtypes);
  out.member_if_present("nullable", v.nullable);
  out.end_object();
}

void write_value(json::Writer& out, const PropertyShape& v) {
  out.begin_object();
  std::visit([&out](const auto& kind) {
    using Kind = std::decay_t<decltype(kind)>;
    if constexpr (std::is_same_v<Kind, ListShape>) {
      // Nested shapes recurse through this function: list<integer> becomes {"List": {"Scalar":
      // "Integer"}}.
      out.member("List", *kind.inner);
    } else if constexpr (std::is_same_v<Kind, MapShape>) {
      out.member("Map", *kind.entries);
    } else {
      out.member("Scalar", scalar_json_name(kind));
    }
  }, v.kind);
  out.end_object();
}

}  // namespace ombrel::graph::tables
