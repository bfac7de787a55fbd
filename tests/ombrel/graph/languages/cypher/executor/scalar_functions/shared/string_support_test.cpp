/*
 * Checks character counting, splitting and text conversion, the first two on multi-byte UTF-8 as
 * well as ASCII. Splitting is compared through pieces_text, which flattens the result to one
 * string.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/string_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {
namespace {

using datatypes::Value;

// Brackets keep empty pieces visible: one empty piece gives "[]", while an empty vector gives "".
std::string pieces_text(const std::vector<Value>& pieces) {
  std::string out;
  for (const Value& piece : pieces) {
    out.push_back('[');
    out.append(piece.as_string());
    out.push_back(']');
  }
  return out;
}

TEST(ScalarSupport, StringScalarLength) {
  // Code points are counted, not bytes or visible characters: a two-byte sequence is 1, but a
  // letter plus a combining mark is 2. A \x escape swallows hex digits that follow it, so the next
  // character must not be one.
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0}, {"abc", 3}, {"\xc3\xa9", 1}, {"e\xcc\x81", 2}, {"\xe2\x82\xac\xf0\x9f\x8e\xb5!", 3}};
  for (const auto& [text, length] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(string_scalar_length(text), length);
  }
}

TEST(ScalarSupport, SplitStringTable) {
  struct Case {
    const char* text;
    const char* separator;
    const char* pieces;
  };
  // Matches are taken left to right without overlap: "aaa" by "aa" matches at 0 and leaves "" and
  // "a". An empty separator cuts non-empty text into single characters with no empty ends.
  const Case cases[] = {
      {"a,b,,c", ",", "[a][b][][c]"},
      {",a,", ",", "[][a][]"},
      {"", ",", "[]"},
      {"", "", "[]"},
      {"hello", "", "[h][e][l][l][o]"},
      {"h\xc3\xa9!", "", "[h][\xc3\xa9][!]"},
      {"aaa", "aa", "[][a]"},
      {"a::b", "::", "[a][b]"},
      {"abc", "x", "[abc]"},
      {",", ",", "[][]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " by " << c.separator);
    EXPECT_EQ(pieces_text(split_string(c.text, c.separator)), c.pieces);
  }
}

TEST(ScalarSupport, ToStringOrNull) {
  EXPECT_TRUE(to_string_or_null(Value::null()).is_null());
  const std::pair<Value, const char*> cases[] = {
      {Value::int64(42), "42"}, {Value::float64(3.0), "3.0"}, {Value::string("x"), "x"}, {Value::boolean(true), "true"}};
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    const Value converted = to_string_or_null(value);
    ASSERT_TRUE(converted.is(datatypes::Kind::String));
    EXPECT_EQ(converted.as_string(), text);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
