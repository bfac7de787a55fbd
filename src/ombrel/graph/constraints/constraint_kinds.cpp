/*
 * Maps constraint kinds, entity kinds and declared types to their names, and parses a type name
 * written by a user back into a DeclaredType. The name tables are indexed directly by enumerator
 * value, so their order is tied to the enums. Parsing first normalizes blanks and letter case,
 * then compares with ddl_name, which makes that table the one source for both messages and
 * accepted input. accepts decides which value kinds satisfy a declared type.
 */
#include "ombrel/graph/constraints/constraint_kinds.hpp"

#include <string>

#include "common/text/utf8.hpp"

namespace ombrel::graph::constraints {

using datatypes::Kind;

// `entity` changes the result for NodeKey alone.
std::string_view kind_name(ConstraintKind kind, EntityKind entity) {
  switch (kind) {
    case ConstraintKind::Unique: return "UNIQUE";
    case ConstraintKind::NotNull: return "NOT NULL";
    case ConstraintKind::NodeKey: return entity == EntityKind::Relationship ? "RELATIONSHIP KEY" : "NODE KEY";
    case ConstraintKind::PropertyType: return "PROPERTY TYPE";
  }
  // Reached only when `kind` holds a value outside the enumerators.
  return "UNIQUE";
}

// There is no bounds check, so `kind` must be a real enumerator; a cast from an unchecked number
// could read past the table.
std::string_view json_name(ConstraintKind kind) {
  static constexpr std::string_view kNames[] = {"Unique", "NotNull", "NodeKey", "PropertyType"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view json_name(EntityKind entity) { return entity == EntityKind::Node ? "Node" : "Relationship"; }

std::string_view ddl_name(DeclaredType type) {
  static constexpr std::string_view kNames[] = {"BOOLEAN", "STRING",         "INTEGER",  "FLOAT",
                                                "DATE",    "LOCAL DATETIME", "DURATION", "POINT"};
  return kNames[static_cast<std::size_t>(type)];
}

std::string_view json_name(DeclaredType type) {
  static constexpr std::string_view kNames[] = {"Boolean", "String",        "Integer",  "Float",
                                                "Date",    "LocalDateTime", "Duration", "Point"};
  return kNames[static_cast<std::size_t>(type)];
}

bool accepts(DeclaredType type, Kind kind) {
  // Tested ahead of the switch, so a property type constraint by itself never demands that a value
  // be present.
  if (kind == Kind::Null) return true;
  switch (type) {
    case DeclaredType::Boolean: return kind == Kind::Boolean;
    case DeclaredType::String: return kind == Kind::String;
    // Ids count as integers. The reverse leniency does not exist for Float: an Int64 value is
    // refused there rather than widened.
    case DeclaredType::Integer: return kind == Kind::Int64 || kind == Kind::UniqueId;
    case DeclaredType::Float: return kind == Kind::Float64;
    // The names cross over here: Kind::DateTime is what Date takes, and Kind::Timestamp is what
    // LocalDateTime takes.
    case DeclaredType::Date: return kind == Kind::DateTime;
    case DeclaredType::LocalDateTime: return kind == Kind::Timestamp;
    case DeclaredType::Duration: return kind == Kind::Duration;
    case DeclaredType::Point: return kind == Kind::Point;
  }
  return false;
}

// For each non-null kind that accepts allows, this gives the same text as ddl_name of the matching
// type, so a mismatch message never shows one type under two names.
std::string_view write_time_type_name(Kind kind) {
  switch (kind) {
    case Kind::UniqueId:
    case Kind::Int64: return "INTEGER";
    case Kind::Float64: return "FLOAT";
    case Kind::String: return "STRING";
    case Kind::Boolean: return "BOOLEAN";
    case Kind::DateTime: return "DATE";
    case Kind::Point: return "POINT";
    case Kind::NodeRef:
    case Kind::Node: return "NODE";
    case Kind::Duration: return "DURATION";
    case Kind::Relationship: return "RELATIONSHIP";
    case Kind::Path: return "PATH";
    case Kind::List: return "LIST";
    case Kind::Map: return "MAP";
    case Kind::Timestamp: return "LOCAL DATETIME";
    case Kind::Null: return "NULL";
  }
  return "NULL";
}

namespace {

// Covers white space beyond ASCII, such as the no-break space 0xA0, so text pasted from a
// formatted document still splits into words.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The full upper-case mapping where it can yield ASCII letters; every other non-ASCII code
// point stays non-ASCII, and so can never match a DDL name.
void append_upper(std::string& out, char32_t c) {
  if (c >= 'a' && c <= 'z') {
    out.push_back(static_cast<char>(c - 'a' + 'A'));
    return;
  }
  // One code point may add several letters: 0xFB02 followed by "oat" ends up as "FLOAT". ASCII
  // other than a-z takes the default branch and is kept as it is.
  switch (c) {
    case 0x0131: out += "I"; return;    // dotless i
    case 0x017F: out += "S"; return;    // long s
    case 0xFB00: out += "FF"; return;   // ligatures
    case 0xFB01: out += "FI"; return;
    case 0xFB02: out += "FL"; return;
    case 0xFB03: out += "FFI"; return;
    case 0xFB04: out += "FFL"; return;
    case 0xFB05:
    case 0xFB06: out += "ST"; return;
    default: common::text::append_utf8(out, c);
  }
}

}  // namespace

// Example: "  local   datetime " is joined to "LOCAL DATETIME" and gives LocalDateTime, while
// "localdatetime" stays one word and gives none. Empty or all-blank text leaves `joined` empty,
// which matches no name.
std::optional<DeclaredType> resolve_declared_type(std::string_view text) {
  std::string joined;
  bool in_word = false;
  for (const char32_t c : common::text::to_code_points(text)) {
    if (is_white_space(c)) {
      in_word = false;
      continue;
    }
    // The blank is added when a later word starts, not when one ends, so leading and trailing
    // white space leave no trace.
    if (!in_word && !joined.empty()) joined.push_back(' ');
    in_word = true;
    append_upper(joined, c);
  }
  for (const DeclaredType type : kDeclaredTypes) {
    if (ddl_name(type) == joined) return type;
  }
  return std::nullopt;
}

}  // namespace ombrel::graph::constraints
