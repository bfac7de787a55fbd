/*
 * Tests the JSON parser behind the genre models, which reads one value from a text and returns
 * either that value or an error message. Most syntax errors carry the byte offset where reading
 * stopped, and position tells how far a successful parse got. The parser takes some numbers that
 * strict JSON forbids, and it limits how deeply values may nest.
 */
#include "tymbra/genre/json.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <locale.h>

namespace tymbra::genre::json {
namespace {

// Checks a single value only: parse_value stops after it, so text that follows goes unreported
// here.
std::string parse_error(std::string_view text) {
  Parser parser(text);
  auto value = parser.parse_value();
  return value ? std::string("<parsed>") : value.error();
}

TEST(JsonParser, ReadsValuesOfEveryKind) {
  // 007 and -.25 are not strict JSON but are accepted, while a bare .5 or +1 is refused in the
  // error table below.
  const std::string_view text = R"( {"a": [1, -0, 007, 1.5e2, -.25, true, false, null], "b": "x\u00e9\n", "a": 2} )";
  Parser parser(text);
  auto value = parser.parse_value();
  ASSERT_TRUE(value.has_value()) << value.error();
  const Object* root = value->as_object();
  ASSERT_NE(root, nullptr);
  // Three entries, not two: a repeated key is kept, and lookup decides which one is seen.
  ASSERT_EQ(root->size(), 3u);
  const Array& a = *lookup(*root, "a")->as_array();  // the first "a" counts
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(*a[0].as_number(), 1.0);
  // -0.0 == 0.0 is true, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(*a[1].as_number()));
  EXPECT_EQ(*a[2].as_number(), 7.0);
  EXPECT_EQ(*a[3].as_number(), 150.0);
  EXPECT_EQ(*a[4].as_number(), -0.25);
  EXPECT_EQ(std::get<bool>(a[5].data), true);
  EXPECT_EQ(std::get<bool>(a[6].data), false);
  EXPECT_TRUE(a[7].is_null());
  EXPECT_EQ(*lookup(*root, "b")->as_string(), "x\xc3\xa9\n");
  EXPECT_EQ(lookup(*root, "missing"), nullptr);
  // Reading stops right after the closing brace and leaves the final space unread.
  EXPECT_EQ(parser.position(), text.size() - 1);
}

TEST(JsonParser, NumberEdges) {
  Parser one_point("1.");
  EXPECT_EQ(*one_point.parse_value()->as_number(), 1.0);
  EXPECT_EQ(one_point.position(), 2u);
  Parser huge("1e999");
  // Overflow gives infinity, not a parse error; the model builder's finiteness check then refuses
  // such a weight.
  EXPECT_TRUE(std::isinf(*huge.parse_value()->as_number()));
}

TEST(JsonParser, ReadsNumbersWhateverTheHostLocale) {
  // A host process (Python after locale.setlocale, say) may use a decimal comma.
  const locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  if (comma == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no decimal-comma locale on this machine";
  const locale_t previous = uselocale(comma);
  Parser parser("[1.5, -0.25e1]");
  auto value = parser.parse_value();
  // The thread's locale is restored before the assertion, which may leave the test early, and
  // before comma is freed, since a locale in use must not be freed.
  uselocale(previous);
  freelocale(comma);
  ASSERT_TRUE(value.has_value()) << value.error();
  const Array& a = *value->as_array();
  EXPECT_EQ(*a[0].as_number(), 1.5);
  EXPECT_EQ(*a[1].as_number(), -2.5);
}

TEST(JsonParser, ReportsMalformedTextWithByteOffsets) {
  struct Case { const char* text; const char* error; };
  // Offsets count from 0. A bad literal is reported at its start, a bad number where a digit was
  // due. A high surrogate escape is refused at the byte after its digits, byte 7, even when its
  // low half follows.
  const Case cases[] = {
      {"", "unexpected end of input"},
      {"  \t\n", "unexpected end of input"},
      {"[", "unexpected end of input"},
      {"{", "expected object key string at byte 1"},
      {"[1,]", "unexpected character ']' at byte 3"},
      {"[1 2]", "expected ',' or ']' in array at byte 3"},
      {"[1", "expected ',' or ']' in array at byte 2"},
      {R"({"a":1,})", "expected object key string at byte 7"},
      {R"({"a" 1})", "expected ':' at byte 5"},
      {R"({"a":1 "b":2})", "expected ',' or '}' in object at byte 7"},
      {"{1:2}", "expected object key string at byte 1"},
      {"tru", "invalid literal at byte 0"},
      {"[nul]", "invalid literal at byte 1"},
      {"+1", "unexpected character '+' at byte 0"},
      {".5", "unexpected character '.' at byte 0"},
      {"-", "malformed number at byte 1"},
      {"-.", "malformed number at byte 2"},
      {"1e", "malformed number exponent at byte 2"},
      {"1e+x", "malformed number exponent at byte 3"},
      {"\"abc", "unterminated string"},
      {"\"a\tb\"", "control character in string at byte 2"},
      {R"("\x")", "invalid escape at byte 2"},
      {"\"\\", "invalid escape at byte 2"},
      {R"("\u12")", "truncated \\u escape"},
      {R"("\u12G4")", "invalid hex digit in \\u escape at byte 5"},
      {R"("\ud83d\ude00")", "invalid \\u escape at byte 7"},
      {"\"\xc3", "truncated UTF-8 in string"},
      {"\"\xc3(\"", "invalid UTF-8 in string"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_error(c.text), c.error);
  }
}

TEST(JsonParser, ShowsHighBytesAsTheirCharacter) {
  // The lone byte is shown as U+00E9 in two UTF-8 bytes, so the message itself stays valid UTF-8.
  EXPECT_EQ(parse_error("\xe9"), "unexpected character '\xc3\xa9' at byte 0");
}

TEST(JsonParser, BoundsNesting) {
  EXPECT_EQ(parse_error(std::string(5, '[') + std::string(5, ']')), "<parsed>");
  const std::string deep(100000, '[');
  // The brackets are never closed, so without a limit the error would at best be an unexpected end
  // of input.
  EXPECT_NE(parse_error(deep).find("nesting too deep"), std::string::npos);
}

}  // namespace
}  // namespace tymbra::genre::json
