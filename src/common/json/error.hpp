#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace common::json {

// Faults of the JSON syntax itself; each has one fixed text (see JsonError::message()).
enum class SyntaxCode : std::uint8_t {
  kEofWhileParsingList,      // "EOF while parsing a list"
  kEofWhileParsingObject,    // "EOF while parsing an object"
  kEofWhileParsingString,    // "EOF while parsing a string"
  kEofWhileParsingValue,     // "EOF while parsing a value"
  kExpectedColon,            // "expected `:`"
  kExpectedListCommaOrEnd,   // "expected `,` or `]`"
  kExpectedObjectCommaOrEnd, // "expected `,` or `}`"
  kExpectedSomeIdent,        // "expected ident"
  kExpectedSomeValue,        // "expected value"
  kInvalidEscape,            // "invalid escape"
  kInvalidNumber,            // "invalid number"
  kNumberOutOfRange,         // "number out of range"
  kInvalidUnicodeCodePoint,  // "invalid unicode code point"
  kControlCharacterInString, // "control character (\u0000-\u001F) found while parsing a string"
  kKeyMustBeAString,         // "key must be a string"
  kLoneLeadingSurrogate,     // "lone leading surrogate in hex escape"
  kTrailingComma,            // "trailing comma"
  kTrailingCharacters,       // "trailing characters"
  kUnexpectedEndOfHexEscape, // "unexpected end of hex escape"
  kRecursionLimitExceeded,   // "recursion limit exceeded"
};

struct Syntax { SyntaxCode code; };
// "missing field `name`"
struct MissingField { std::string name; };
// "duplicate field `name`"
struct DuplicateField { std::string name; };
// "unknown field `name`, expected <expected>" or "unknown field `name`, there are no fields"
// when `expected` is empty; `expected` is already rendered ("`a`", "`a` or `b`", "one of `a`, `b`, `c`").
struct UnknownField { std::string name; std::string expected; };
// "unknown variant `name`, expected <expected>" (rendered like UnknownField's list)
struct UnknownVariant { std::string name; std::string expected; };
// "invalid type: <unexpected>, expected <expected>", e.g. "invalid type: string \"x\", expected u32"
struct InvalidType { std::string unexpected; std::string expected; };
// "invalid value: <unexpected>, expected <expected>", e.g. "invalid value: integer `-1`, expected u32"
struct InvalidValue { std::string unexpected; std::string expected; };
// "invalid length <length>, expected <expected>", e.g. "... expected struct SourceInfo with 5 elements"
struct InvalidLength { std::size_t length; std::string expected; };
// Any other text, e.g. "data did not match any variant of untagged enum RevsRequest".
struct Custom { std::string text; };

// Where a fault was met: 1-based line; column = bytes of that line consumed when reading stopped
// (0 at the start of a line). Line 0 means "no position" (faults of already-parsed values).
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
};

// A fault of reading JSON text into a typed value.
class JsonError {
 public:
  using Kind = std::variant<Syntax, MissingField, DuplicateField, UnknownField, UnknownVariant,
                            InvalidType, InvalidValue, InvalidLength, Custom>;
  explicit JsonError(Kind kind, Position position = {}) : kind_(std::move(kind)), position_(position) {}
  const Kind& kind() const { return kind_; }
  const Position& position() const { return position_; }
  bool has_position() const { return position_.line != 0; }
  void set_position(Position position) { position_ = position; }
  void clear_position() { position_ = {}; }
  // The fault's text without position, e.g. "missing field `duration_sec`".
  std::string description() const;
  // description() followed by " at line L column C" when the fault has a position.
  std::string message() const;

 private:
  Kind kind_;
  Position position_;
};

using Status = std::expected<void, JsonError>;
template <class T>
using Result = std::expected<T, JsonError>;

}  // namespace common::json
