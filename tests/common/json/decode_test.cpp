/*
 * Pins down what the JSON decoder accepts and the exact text of its faults, including line and
 * column. Most tests are tables: a row pairs a decoding function with an input and the expected
 * outcome, and run() compares them. Rows that parse into a plain Value show syntax faults alone,
 * while rows with a target type add faults of type, range and record shape. Separate tests check
 * the decoded values, the nesting limit and truncated input. The record types come from
 * test_records.hpp, so their field order, defaults and names are part of the expected messages.
 */
#include "common/json/decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "test_records.hpp"

namespace common::json {
namespace {

using testrec::Brief;
using testrec::NoFields;
using testrec::Preset;
using testrec::Query;
using testrec::Source;
using testrec::Strict1;
using testrec::Strict2;
using testrec::Strict3;
using testrec::Track;

// The fault message of decoding `text` as T, or "ok".
template <class T>
std::string outcome(std::string_view text) {
  // The decoded value is dropped, so "ok" says that the text was accepted, not that it was read
  // correctly; ReadsValuesExactly covers that.
  auto decoded = decode<T>(text);
  return decoded ? "ok" : decoded.error().message();
}

// Hides T behind a common function type, so that rows with different target types fit in one
// table.
template <class T>
std::function<std::string(std::string_view)> as() {
  return [](std::string_view text) { return outcome<T>(text); };
}

// Parses without a target type, so type and field rules play no part in the outcome.
std::function<std::string(std::string_view)> as_document() {
  return [](std::string_view text) {
    auto parsed = Value::parse(text);
    return parsed ? "ok" : parsed.error().message();
  };
}

// One row of a table. `expected` is the whole message with its position, so rewording a fault or
// moving its column breaks the row.
struct Case {
  const char* name;
  std::function<std::string(std::string_view)> decode;
  std::string text;
  std::string expected;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Both traces are printed with a failure, since many rows share the one EXPECT_EQ below. A
    // failed row does not stop those after it.
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.decode(c.text), c.expected);
  }
}

TEST(Decode, SyntaxFaultsNameWhereReadingStopped) {
  run({
      {"empty", as_document(), "", "EOF while parsing a value at line 1 column 0"},
      {"blank", as_document(), "  \t", "EOF while parsing a value at line 1 column 3"},
      {"blank lines", as_document(), "\n\n", "EOF while parsing a value at line 3 column 0"},
      {"plus", as_document(), "+", "expected value at line 1 column 1"},
      {"dot", as_document(), ".", "expected value at line 1 column 1"},
      {"minus", as_document(), "-", "EOF while parsing a value at line 1 column 1"},
      {"minus letter", as_document(), "-a", "invalid number at line 1 column 2"},
      {"leading zero", as_document(), "00", "invalid number at line 1 column 2"},
      {"hex", as_document(), "0x80", "trailing characters at line 1 column 2"},
      {"point at end", as_document(), "1.", "EOF while parsing a value at line 1 column 2"},
      {"point letter", as_document(), "1.a", "invalid number at line 1 column 3"},
      {"point exponent", as_document(), "1.e1", "invalid number at line 1 column 3"},
      {"exponent at end", as_document(), "1e", "EOF while parsing a value at line 1 column 2"},
      {"exponent sign at end", as_document(), "1e+", "EOF while parsing a value at line 1 column 3"},
      {"exponent letter", as_document(), "1ea", "invalid number at line 1 column 3"},
      {"double overflow", as_document(), "1e400", "number out of range at line 1 column 5"},
      {"double underflow is zero", as_document(), "1e-400", "ok"},
      {"number then letter", as_document(), "1a", "trailing characters at line 1 column 2"},
      {"NaN", as_document(), "NaN", "expected value at line 1 column 1"},
      {"byte-order mark", as_document(), "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"n", as_document(), "n", "EOF while parsing a value at line 1 column 1"},
      {"nul", as_document(), "nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", as_document(), "nulx", "expected ident at line 1 column 4"},
      {"nulla", as_document(), "nulla", "trailing characters at line 1 column 5"},
      {"tru", as_document(), "tru", "EOF while parsing a value at line 1 column 3"},
      {"falsy", as_document(), "falsy", "expected ident at line 1 column 5"},
      {"open quote", as_document(), "\"", "EOF while parsing a string at line 1 column 1"},
      {"unclosed string", as_document(), "\"lol", "EOF while parsing a string at line 1 column 4"},
      {"string then letter", as_document(), "\"lol\"a", "trailing characters at line 1 column 6"},
      {"line feed in string", as_document(), "\"\n\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"unit separator in string", as_document(), "\"\x1F\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"bad escape", as_document(), "\"\\x\"", "invalid escape at line 1 column 3"},
      {"bad hex", as_document(), "\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"short hex", as_document(), "\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"lone trailing surrogate", as_document(), "\"\\uDC00\"",
       "lone leading surrogate in hex escape at line 1 column 7"},
      {"leading surrogate then text", as_document(), "\"\\uD83Cx\"",
       "unexpected end of hex escape at line 1 column 8"},
      {"leading surrogate then other escape", as_document(), "\"\\uD83C\\uFFFF\"",
       "lone leading surrogate in hex escape at line 1 column 13"},
      {"surrogate pair", as_document(), "\"\\uD83C\\uDFB5\"", "ok"},
      {"invalid UTF-8", as_document(), "\"\xC3(\"", "invalid unicode code point at line 1 column 2"},
      {"open list", as_document(), "[", "EOF while parsing a list at line 1 column 1"},
      {"open list blank", as_document(), "[ ", "EOF while parsing a list at line 1 column 2"},
      {"list without end", as_document(), "[1", "EOF while parsing a list at line 1 column 2"},
      {"list after comma", as_document(), "[1,", "EOF while parsing a value at line 1 column 3"},
      {"list trailing comma", as_document(), "[1,]", "trailing comma at line 1 column 4"},
      {"list without comma", as_document(), "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"list leading comma", as_document(), "[,1]", "expected value at line 1 column 2"},
      {"list then letter", as_document(), "[]a", "trailing characters at line 1 column 3"},
      {"open object", as_document(), "{", "EOF while parsing an object at line 1 column 1"},
      {"open object blank", as_document(), "{ ", "EOF while parsing an object at line 1 column 2"},
      {"number key", as_document(), "{1", "key must be a string at line 1 column 2"},
      {"key at end", as_document(), "{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"key blank at end", as_document(), "{\"a\" ", "EOF while parsing an object at line 1 column 5"},
      {"no colon", as_document(), "{\"a\" 1", "expected `:` at line 1 column 6"},
      {"colon at end", as_document(), "{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"member at end", as_document(), "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"member without comma", as_document(), "{\"a\":1 1", "expected `,` or `}` at line 1 column 8"},
      {"object after comma", as_document(), "{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"object trailing comma", as_document(), "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"object then letter", as_document(), "{}a", "trailing characters at line 1 column 3"},
      {"second line", as_document(), "{\n  \"a\": 1\n  \"b\": 2\n}", "expected `,` or `}` at line 3 column 3"},
      {"two documents", as_document(), "{} {}", "trailing characters at line 1 column 4"},
      {"whitespace around", as_document(), " \r\n\t{}\n\n ", "ok"},
  });
}

// A number written without fraction or exponent counts as an integer if 64 bits can hold it. One
// outside the target's range is then an invalid value, as 256 is for u8. With a fraction or
// exponent it is a floating point value and an invalid type, even for 1.0. The literals -0 and
// 18446744073709551616 are also treated as floating point, the first because an integer has no
// negative zero, the second because it is one above the u64 maximum.
TEST(Decode, ScalarTypeAndRangeFaults) {
  // A wrong scalar is reported after it was read, a wrong list or object before its opening
  // bracket: "[1]" for a string gives column 0, and two leading blanks make that 2. A pair that is
  // too short is a length fault at the closing bracket, whereas a third element is trailing
  // characters at that element. Maps accept a repeated key, which records refuse.
  run({
      {"u32 from string", as<std::uint32_t>(), "\"x\"", "invalid type: string \"x\", expected u32 at line 1 column 3"},
      {"u32 negative", as<std::uint32_t>(), "-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"u32 too large", as<std::uint32_t>(), "4294967296",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"u32 largest", as<std::uint32_t>(), "4294967295", "ok"},
      {"u32 with fraction", as<std::uint32_t>(), "1.0",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
      {"u32 with exponent", as<std::uint32_t>(), "1e3",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 3"},
      {"u32 negative zero", as<std::uint32_t>(), "-0",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
      {"u32 from null", as<std::uint32_t>(), "null", "invalid type: null, expected u32 at line 1 column 4"},
      {"u8 too large", as<std::uint8_t>(), "256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"u64 largest", as<std::uint64_t>(), "18446744073709551615", "ok"},
      {"u64 too large", as<std::uint64_t>(), "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"i64 smallest", as<std::int64_t>(), "-9223372036854775808", "ok"},
      {"i64 too large", as<std::int64_t>(), "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"i64 with fraction", as<std::int64_t>(), "12.0",
       "invalid type: floating point `12.0`, expected i64 at line 1 column 4"},
      {"f32 from bool", as<float>(), "true", "invalid type: boolean `true`, expected f32 at line 1 column 4"},
      {"f32 too large", as<float>(), "1e39", "number out of range at line 1 column 4"},
      {"f64 from string", as<double>(), " \"a\\\"b\"",
       "invalid type: string \"a\\\"b\", expected f64 at line 1 column 7"},
      {"bool from number", as<bool>(), "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {"string from list", as<std::string>(), "[1]", "invalid type: sequence, expected a string at line 1 column 0"},
      {"string from object", as<std::string>(), "  {}", "invalid type: map, expected a string at line 1 column 2"},
      {"list from object", as<std::vector<std::uint32_t>>(), "{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"list element", as<std::vector<std::uint32_t>>(), "[1, \"2\"]",
       "invalid type: string \"2\", expected u32 at line 1 column 7"},
      {"list of null", as<std::vector<std::uint32_t>>(), "[null]", "invalid type: null, expected u32 at line 1 column 5"},
      {"optional null", as<std::optional<std::uint32_t>>(), "null", "ok"},
      {"optional wrong type", as<std::optional<std::uint32_t>>(), "true",
       "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {"pair too short", as<std::pair<float, float>>(), "[1]", "invalid length 1, expected a tuple of size 2 at line 1 column 3"},
      {"pair too long", as<std::pair<float, float>>(), "[1, 2, 3]", "trailing characters at line 1 column 8"},
      {"pair trailing comma", as<std::pair<float, float>>(), "[1, 2,]", "trailing comma at line 1 column 7"},
      {"pair from number", as<std::pair<float, float>>(), "7",
       "invalid type: integer `7`, expected a tuple of size 2 at line 1 column 1"},
      {"triple", as<std::tuple<std::string, std::string, float>>(), "[\"C\", \"8B\", 0.5]", "ok"},
      {"triple wrong element", as<std::tuple<std::string, std::string, float>>(), "[\"C\", 8, 0.5]",
       "invalid type: integer `8`, expected a string at line 1 column 7"},
      {"map", as<std::map<std::string, std::uint32_t>>(), "{\"a\": 1, \"a\": 2}", "ok"},
      {"map from list", as<std::map<std::string, std::uint32_t>>(), "[]", "invalid type: sequence, expected a map at line 1 column 0"},
  });
}

// Where integral floats are taken, as a schema's "integer" counts them, an integer field reads
// 10.0 as 10 and still refuses a fraction, a range it cannot hold and a magnitude a float cannot
// hold exactly.
TEST(Decode, IntegralFloatsAsIntegers) {
  // One literal with the result expected for a signed 64-bit and an unsigned 32-bit field. The u32
  // result is widened to 64 bits for the comparison.
  struct IntegralCase {
    const char* text;
    std::optional<std::int64_t> i64;   // nullopt: refused
    std::optional<std::uint64_t> u32;  // nullopt: refused
  };
  // The limits appear in pairs. 4294967296.0 is 2^32, which fits i64 but not u32.
  // 9007199254740992.0 is 2^53 and is still taken; 9007199254740994.0 is refused although a double
  // holds it, because beyond 2^53 neighbouring integers share one double and the literal's own
  // value can no longer be told.
  const IntegralCase cases[] = {
      {"10.0", 10, 10},          {"1e1", 10, 10},
      {"-3.0", -3, std::nullopt}, {"-0.0", 0, 0},
      {"10.5", std::nullopt, std::nullopt}, {"4294967296.0", 4294967296, std::nullopt},
      {"9007199254740992.0", 9007199254740992, std::nullopt},
      {"9007199254740994.0", std::nullopt, std::nullopt}, {"1e300", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = Value::parse(c.text);
    // Must stop the test on failure, because the value is dereferenced below.
    ASSERT_TRUE(value.has_value());
    const auto i64 = decode_value<std::int64_t>(*value, IntegralFloats::kAsIntegers);
    // Turns the result into an optional, so a refusal compares equal to nullopt whatever its
    // message is.
    EXPECT_EQ(i64 ? std::optional<std::int64_t>(*i64) : std::nullopt, c.i64);
    const auto u32 = decode_value<std::uint32_t>(*value, IntegralFloats::kAsIntegers);
    EXPECT_EQ(u32 ? std::optional<std::uint64_t>(*u32) : std::nullopt, c.u32);
    // Without the option even 10.0 is refused, so accepting integral floats stays a choice of the
    // caller.
    EXPECT_FALSE(decode_value<std::int64_t>(*value).has_value()) << "refused by default";
  }
  const auto half = decode_value<double>(*Value::parse("-0.0"), IntegralFloats::kAsIntegers);
  ASSERT_TRUE(half.has_value());
  // Checks the sign bit because -0.0 == 0.0 is true, so a plain comparison would miss a value that
  // had passed through an integer and lost its sign.
  EXPECT_TRUE(std::signbit(*half)) << "a float field keeps its float";
}

// Duplicates are reported as soon as the second key is read, missing fields only at the closing
// brace. So two "path" members give a duplicate fault at column 21, though "size" is missing too.
// If several fields are missing, the first in declaration order is named, wherever the others
// stand in the text. A nested record reports its own missing field at its own brace.
TEST(Decode, RecordFaults) {
  // A valid member for the rows that expect "ok", which must supply the required fields.
  const std::string src = R"("source": {"path": "a.mp3", "size": 3})";
  // Null and absent are different things: an optional field takes null, but a field with a
  // default, such as confidence, refuses it and may only be left out. Unknown members are skipped,
  // yet their text must still be valid JSON, so [1 2] under "zz" fails. A list where a record is
  // expected is read as the positional form, which is why "source": [] is a length fault and not a
  // type fault.
  run({
      {"record from number", as<Track>(), "5", "invalid type: integer `5`, expected struct Track at line 1 column 1"},
      {"record from string", as<Track>(), "\"hello\"", "invalid type: string \"hello\", expected struct Track at line 1 column 7"},
      {"record from null", as<Track>(), "null", "invalid type: null, expected struct Track at line 1 column 4"},
      {"empty object", as<Track>(), "{}", "missing field `version` at line 1 column 2"},
      {"first missing in declaration order", as<Track>(), "{\"version\": 1, \"candidates\": []}",
       "missing field `source` at line 1 column 32"},
      {"nested missing", as<Track>(), R"({"version": 1, "source": {"path": "a"}, "bpm": 1})",
       "missing field `size` at line 1 column 38"},
      {"duplicate", as<Track>(), R"({"version": 1, "version": 1})", "duplicate field `version` at line 1 column 24"},
      {"duplicate before missing", as<Source>(), R"({"path": "a", "path" : "b"})", "duplicate field `path` at line 1 column 21"},
      {"nested wrong type", as<Track>(), R"({"version": 1, "source": []})",
       "invalid length 0, expected struct Source with 2 elements at line 1 column 27"},
      {"unknown skipped", as<Track>(),
       "{\"version\": 1, \"zz\": {\"deep\": [1, {\"x\": null}]}, " + src + ", \"bpm\": 120, \"candidates\": []}", "ok"},
      {"unknown must be well-formed", as<Track>(), R"({"zz": [1 2]})", "expected `,` or `]` at line 1 column 11"},
      {"integer written as float", as<Track>(), R"({"version": 1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
      {"float written as integer", as<Track>(), "{\"version\": 1, " + src + ", \"bpm\": 120, \"candidates\": [[1, 2]]}", "ok"},
      {"null optional", as<Track>(), "{\"version\": 1, " + src + ", \"genre\": null, \"bpm\": 1, \"candidates\": []}", "ok"},
      {"null required", as<Track>(), "{\"version\": null}", "invalid type: null, expected u32 at line 1 column 16"},
      {"null defaulted", as<Track>(), "{\"confidence\": null}", "invalid type: null, expected f32 at line 1 column 19"},
      {"candidate too short", as<Track>(), R"({"candidates": [[1]]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 19"},
      {"u8 list element out of range", as<Track>(), R"({"levels": [255, 256]})",
       "invalid value: integer `256`, expected u8 at line 1 column 20"},
      {"trailing text", as<Source>(), R"({"path": "a", "size": 1} x)", "trailing characters at line 1 column 26"},
      {"trailing line breaks", as<Source>(), "{\"path\": \"a\", \"size\": 1}\n\n", "ok"},
      {"only whitespace", as<Source>(), " \n ", "EOF while parsing a value at line 2 column 1"},
  });
}

// A record may also be written as a list of its fields in declaration order. The length fault
// gives the number of elements found and stands at the closing bracket.
TEST(Decode, PositionalForm) {
  // An optional field may be null but not left off: Track with 6 of 8 elements fails, while the
  // full row passes with null in the last two places. Fields with defaults may be left off the
  // end, so Brief accepts "[]". A default does not help when a required field follows it, as the
  // row with 4 elements shows. Strict3 refuses the list form altogether, before reading the
  // bracket.
  run({
      {"full", as<Track>(), R"([1, ["a.mp3", 3], null, 120, 0.5, [[120, 1]], null, null])", "ok"},
      {"empty list", as<Track>(), "[]", "invalid length 0, expected struct Track with 8 elements at line 1 column 2"},
      {"short", as<Source>(), R"(["a"])", "invalid length 1, expected struct Source with 2 elements at line 1 column 5"},
      {"optional must be given", as<Track>(), R"([1, ["a", 3], null, 120, 0.5, []])",
       "invalid length 6, expected struct Track with 8 elements at line 1 column 33"},
      {"defaulted skipped before required", as<Track>(), R"([1, ["a", 3], null, 120])",
       "invalid length 4, expected struct Track with 8 elements at line 1 column 24"},
      {"too long", as<Source>(), R"(["a", 3, 4])", "trailing characters at line 1 column 10"},
      {"object only", as<Strict3>(), "[]", "invalid type: sequence, expected struct Strict3 at line 1 column 0"},
      {"defaults may end the list", as<Brief>(), "[]", "ok"},
      {"defaults may end the list after some", as<Brief>(), R"(["focus", 3])", "ok"},
      {"longer than the record", as<Brief>(), R"(["focus", 3, [], 4])", "trailing characters at line 1 column 18"},
  });
}

// These records stop at the first member they do not know. The fault stands at the closing quote
// of the key, before the value is read: column 4 for {"x": 1}.
TEST(Decode, StrictRecordsRefuseUnknownMembers) {
  // The wording depends on how many names the record has: none, one, two joined by "or", or a list
  // after "one of". Names are case-sensitive. In the row with "zzz", fields b and c are missing
  // too, but that would only be noticed at the closing brace, so the unknown name is reported
  // first.
  run({
      {"one name", as<Strict1>(), R"({"x": 1})", "unknown field `x`, expected `a` at line 1 column 4"},
      {"two names", as<Strict2>(), R"({"a": "1", "x": 1})", "unknown field `x`, expected `a` or `b` at line 1 column 14"},
      {"three names", as<Strict3>(), R"({"Preset": 1})",
       "unknown field `Preset`, expected one of `a`, `b`, `c` at line 1 column 9"},
      {"no names", as<NoFields>(), R"({"limit": 5})", "unknown field `limit`, there are no fields at line 1 column 8"},
      {"no names, empty", as<NoFields>(), "{}", "ok"},
      {"unknown before missing", as<Strict3>(), R"({"a": "1", "zzz": 1})",
       "unknown field `zzz`, expected one of `a`, `b`, `c` at line 1 column 16"},
      {"duplicate", as<Strict1>(), R"({"a": "1", "a": "1"})", "duplicate field `a` at line 1 column 14"},
  });
}

// An enum is written as its name or as an object whose one member has that name and the value
// null. An untagged value has no name at all: its form decides, here a count or a list of strings.
TEST(Decode, EnumsAndUntaggedValues) {
  // Names match by exact case, so "Focus" is unknown. With two members in an enum object, the
  // fault is at column 25, the end of the first null, because a closing brace must follow it. An
  // untagged mismatch is placed beyond the value: -1 ends at column 6 and the fault says 8; at top
  // level it has no position. Malformed text keeps its syntax fault and does not become a
  // mismatch.
  run({
      {"enum name", as<Brief>(), R"({"preset": "focus"})", "ok"},
      {"enum one-member object", as<Brief>(), R"({"preset": {"focus": null}})", "ok"},
      {"unknown enum name", as<Brief>(), R"({"preset": "Focus"})",
       "unknown variant `Focus`, expected `general` or `focus` at line 1 column 18"},
      {"enum from number", as<Brief>(), R"({"preset": 1})", "invalid type: integer `1`, expected enum Preset at line 1 column 12"},
      {"enum object with value", as<Brief>(), R"({"preset": {"focus": 1}})",
       "invalid type: integer `1`, expected unit at line 1 column 22"},
      {"enum object with two members", as<Brief>(), R"({"preset": {"focus": null, "general": null}})",
       "expected value at line 1 column 25"},
      {"untagged count", as<Query>(), R"({"revs": 3})", "ok"},
      {"untagged list", as<Query>(), R"({"revs": ["a", "b"]})", "ok"},
      {"untagged mismatch", as<Query>(), R"({"revs": "x"})",
       "data did not match any variant of untagged enum RevsRequest at line 1 column 13"},
      {"untagged mismatch in a list", as<std::vector<testrec::Revs>>(), R"([1, -1, 2])",
       "data did not match any variant of untagged enum RevsRequest at line 1 column 8"},
      {"untagged mismatch at top level", as<testrec::Revs>(), "true",
       "data did not match any variant of untagged enum RevsRequest"},
      {"untagged malformed", as<Query>(), R"({"revs": [1,]})", "trailing comma at line 1 column 13"},
  });
}

TEST(Decode, ReadsValuesExactly) {
  // In the raw string the backslashes reach the decoder, which has to resolve the escapes itself.
  // The members are out of declaration order on purpose of the check: objects are matched by name,
  // not by place.
  auto track = decode<Track>(R"({"model_id": "m\u00e9\n", "version": 4294967295,
      "source": {"size": 18446744073709551615, "path": "a\\b\/c"}, "bpm": 1e2, "candidates": [[0.1, -3]],
      "levels": [0, 255], "genre": "\uD83C\uDFB5"})");
  ASSERT_TRUE(track.has_value()) << track.error().message();
  EXPECT_EQ(track->version, 4294967295u);
  // The largest u64 has no exact double, so this would fail if integers were read through floating
  // point.
  EXPECT_EQ(track->source.size, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(track->source.path, "a\\b/c");
  EXPECT_EQ(track->bpm, 100.0f);
  // The text has no confidence member, so this is the field's default.
  EXPECT_EQ(track->confidence, 0.0f);
  ASSERT_EQ(track->candidates.size(), 1u);
  // The field is a float, so the expected value is the float nearest to 0.1, compared exactly.
  EXPECT_EQ(track->candidates[0].first, 0.1f);
  EXPECT_EQ(track->candidates[0].second, -3.0f);
  EXPECT_EQ(track->levels, (std::vector<std::uint8_t>{0, 255}));
  // The two escapes form one surrogate pair: 0x10000 + (0x3C << 10) + 0x3B5 is U+1F3B5, four bytes
  // in UTF-8. Encoding the halves separately would give six bytes.
  EXPECT_EQ(track->genre, "\xF0\x9F\x8E\xB5");
  EXPECT_EQ(track->model_id, "m\xC3\xA9\n");

  auto brief = decode<Brief>(R"({"keys": [["A", "11B", 0.25]], "preset": "focus"})");
  ASSERT_TRUE(brief.has_value()) << brief.error().message();
  EXPECT_EQ(brief->preset, Preset::kFocus);
  // Not in the text either: 25 is the record's default.
  EXPECT_EQ(brief->target_tracks, 25u);
  ASSERT_EQ(brief->keys.size(), 1u);
  EXPECT_EQ(std::get<1>(brief->keys[0]), "11B");
}

TEST(Decode, NestingDepthIsBounded) {
  // Makes empty lists nested to the given depth, with matching closing brackets, so depth is the
  // only possible fault.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit is inclusive: kMaxDepth levels pass and one more fails.
  EXPECT_EQ(outcome<Value>(nested(Reader::kMaxDepth)), "ok");
  EXPECT_EQ(outcome<Value>(nested(Reader::kMaxDepth + 1)), "recursion limit exceeded at line 1 column 128");
  // Skipped members obey the same bound, so hostile input cannot exhaust the stack.
  EXPECT_EQ(outcome<Source>("{\"x\": " + nested(100000) + "}"), "recursion limit exceeded at line 1 column 133");
}

// Cuts a valid record at each length short of the whole. The outer closing brace is the last byte,
// so no cut leaves a complete record.
TEST(Decode, EveryTruncationOfARecordFails) {
  // Holds an escape, a null, a fraction, an exponent, nested lists and a skipped member, so that
  // cuts also fall inside each of these.
  const std::string text = R"({"version": 1, "source": {"path": "\u00e9", "size": 3}, "genre": null,
    "bpm": 120.5, "candidates": [[1, 2e-3]], "extra": {"a": [true, false, null]}})";
  // Without this check the loop could pass for the wrong reason, since a text that is refused in
  // full would mostly be refused when cut as well.
  ASSERT_EQ(outcome<Track>(text), "ok");
  for (std::size_t length = 0; length < text.size(); ++length) {
    SCOPED_TRACE(length);
    // Checks only that decoding fails, because the message changes with the place of the cut.
    EXPECT_NE(outcome<Track>(text.substr(0, length)), "ok");
  }
}

}  // namespace
}  // namespace common::json
