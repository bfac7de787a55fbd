/*
 * Turns a JsonError into text for people. description() words the fault from the kind it holds,
 * using syntax_text for syntax codes, and message() adds the line and column when there is a
 * position. Both build a new string on each call and leave the error unchanged.
 */
#include "common/json/error.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"

namespace common::json {
namespace {

// The views point at string literals, so they stay valid for the whole run. The switch has no
// default, which lets a compiler warn when a new code lacks a text; the final return covers a
// value outside the enumerators.
std::string_view syntax_text(SyntaxCode code) {
  switch (code) {
    case SyntaxCode::kEofWhileParsingList: return "EOF while parsing a list";
    case SyntaxCode::kEofWhileParsingObject: return "EOF while parsing an object";
    case SyntaxCode::kEofWhileParsingString: return "EOF while parsing a string";
    case SyntaxCode::kEofWhileParsingValue: return "EOF while parsing a value";
    case SyntaxCode::kExpectedColon: return "expected `:`";
    case SyntaxCode::kExpectedListCommaOrEnd: return "expected `,` or `]`";
    case SyntaxCode::kExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case SyntaxCode::kExpectedSomeIdent: return "expected ident";
    case SyntaxCode::kExpectedSomeValue: return "expected value";
    case SyntaxCode::kInvalidEscape: return "invalid escape";
    case SyntaxCode::kInvalidNumber: return "invalid number";
    case SyntaxCode::kNumberOutOfRange: return "number out of range";
    case SyntaxCode::kInvalidUnicodeCodePoint: return "invalid unicode code point";
    case SyntaxCode::kControlCharacterInString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case SyntaxCode::kKeyMustBeAString: return "key must be a string";
    case SyntaxCode::kLoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case SyntaxCode::kTrailingComma: return "trailing comma";
    case SyntaxCode::kTrailingCharacters: return "trailing characters";
    case SyntaxCode::kUnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case SyntaxCode::kRecursionLimitExceeded: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

}  // namespace

std::string JsonError::description() const {
  // std::visit needs one return type from every lambda, hence the std::string made from the syntax
  // text. A kind with no matching lambda fails to compile.
  return std::visit(
      Overloaded{
          [](const Syntax& e) { return std::string(syntax_text(e.code)); },
          [](const MissingField& e) { return fmt::format("missing field `{}`", e.name); },
          [](const DuplicateField& e) { return fmt::format("duplicate field `{}`", e.name); },
          [](const UnknownField& e) {
            // The expected text is empty when a record declares no fields, and the usual wording
            // would then end in a bare "expected".
            if (e.expected.empty()) return fmt::format("unknown field `{}`, there are no fields", e.name);
            return fmt::format("unknown field `{}`, expected {}", e.name, e.expected);
          },
          [](const UnknownVariant& e) {
            if (e.expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", e.name);
            return fmt::format("unknown variant `{}`, expected {}", e.name, e.expected);
          },
          [](const InvalidType& e) {
            return fmt::format("invalid type: {}, expected {}", e.unexpected, e.expected);
          },
          [](const InvalidValue& e) {
            return fmt::format("invalid value: {}, expected {}", e.unexpected, e.expected);
          },
          [](const InvalidLength& e) {
            // A one-element list for a three-field record X gives "invalid length 1, expected
            // struct X with 3 elements".
            return fmt::format("invalid length {}, expected {}", e.length, e.expected);
          },
          [](const Custom& e) { return e.text; }},
      kind_);
}

std::string JsonError::message() const {
  // Faults from decode_value take this path, since its reader has positions switched off.
  if (!has_position()) return description();
  return fmt::format("{} at line {} column {}", description(), position_.line, position_.column);
}

}  // namespace common::json
