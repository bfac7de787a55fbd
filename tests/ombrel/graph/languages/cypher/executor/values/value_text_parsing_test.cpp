/*
 * Checks the helpers that turn text into values and values into numbers or text, mostly through
 * tables of input and expected outcome. The parsing tests go from whole lists through the comma
 * splitter to single tokens, and the conversion tests set the lenient to_float and to_integer
 * beside as_i64, which reports an error. Values are mostly compared through their debug text. NaN
 * is largely checked outside the tables, with std::isnan or is_null.
 */
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/datatypes/value_text.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;

std::string debug_list(const std::vector<Value>& values) { return datatypes::debug_string(Value::list(values)); }

// `result` holds `value`, or, when `error` is not empty, fails with exactly `error`.
template <class T>
void expect_parsed(const std::expected<T, std::string>& result, const T& value, std::string_view error) {
  // An assertion that fails here returns from this helper only, so the caller's loop still goes on
  // to its next row.
  if (error.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, value);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), error);
  }
}

TEST(ValueTextParsing, ParseListValueTable) {
  struct Case {
    const char* name;
    Value value;
    std::vector<Value> expected;
  };
  // The text is trimmed, stripped of its brackets and split at top-level commas, and each piece
  // becomes one value. "[]" gives no values at all, but "[ ]" holds one blank piece and gives a
  // single Null, just as the piece after the comma in "[1,]" does. Input that is neither a
  // bracketed text nor a List gives an empty result, not an error.
  const Case cases[] = {
      {"nested lists and maps stay text", Value::string("[1, 'a,b', [2, 3], {k: 1}]"),
       {Value::int64(1), Value::string("a,b"), Value::string("[2, 3]"), Value::string("{k: 1}")}},
      {"empty brackets", Value::string("[]"), {}},
      {"a blank between the brackets", Value::string("[ ]"), {Value::null()}},
      {"trimmed first", Value::string("\u3000 [true, null]\n"), {Value::boolean(true), Value::null()}},
      {"a trailing comma", Value::string("[1,]"), {Value::int64(1), Value::null()}},
      {"not bracketed", Value::string("x"), {}},
      {"one bracket", Value::string("["), {}},
      {"an Int64", Value::int64(4), {}},
      {"a List", Value::list({Value::int64(1), Value::string("a")}), {Value::int64(1), Value::string("a")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(debug_list(parse_list_value(c.value)), debug_list(c.expected));
  }
}

TEST(ValueTextParsing, SplitTopLevelCommasTable) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> pieces;
  };
  // Commas split only outside quotes and brackets: a,(b,c),'d,e' has four commas, of which two
  // split, giving three pieces. Pieces keep their blanks, and an empty text is one empty piece,
  // not none. A backslash keeps the next quote from closing the string. After a closing bracket
  // that was never opened, as in "a), b", the comma no longer splits.
  const Case cases[] = {
      {"a,(b,c),'d,e'", {"a", "(b,c)", "'d,e'"}},
      {"", {""}},
      {"a,,b", {"a", "", "b"}},
      {" a , b ", {" a ", " b "}},
      {"'it\\'s, here',x", {"'it\\'s, here'", "x"}},
      {"\"a',b\",c", {"\"a',b\"", "c"}},
      {"{a: [1, 2]}, (x", {"{a: [1, 2]}", " (x"}},
      {"a), b", {"a), b"}},
      {"x,", {"x", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_top_level_commas(c.text), c.pieces);
  }
}

TEST(ValueTextParsing, ParseValueTokenTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    Value expected;
  };
  // An unquoted token is trimmed and becomes a number, Boolean or Null if it reads as one,
  // otherwise a String. Integers one past the Int64 range turn into Float64: 9223372036854775807
  // is still an Int64, 9223372036854775808 is not. Within quotes a backslash is dropped and the
  // character after it kept, so \n gives the letter n, while a backslash with nothing after it
  // stays. A quoted __nref: number becomes a node reference up to 4294967295, the largest 32-bit
  // unsigned value; one more leaves it a String.
  const Case cases[] = {
      {"", Value::null()},
      {" \t", Value::null()},
      {"null", Value::null()},
      {"+5", Value::int64(5)},
      {" -12 ", Value::int64(-12)},
      {"9223372036854775807", Value::int64(INT64_MAX)},
      {"-9223372036854775808", Value::int64(INT64_MIN)},
      {"9223372036854775808", Value::float64(9223372036854775808.0)},
      {"1e3", Value::float64(1000.0)},
      {"-2.5E-1", Value::float64(-0.25)},
      {".5", Value::float64(0.5)},
      {"+1.", Value::float64(1.0)},
      {"1e400", Value::float64(inf)},
      {"-Infinity", Value::float64(-inf)},
      {"INF", Value::float64(inf)},
      {"+", Value::string("+")},
      {"-", Value::string("-")},
      {"+-5", Value::string("+-5")},
      {"0x1A", Value::string("0x1A")},
      {"1e", Value::string("1e")},
      {"nan(1)", Value::string("nan(1)")},
      {"1 000", Value::string("1 000")},
      {"true", Value::boolean(true)},
      {"false", Value::boolean(false)},
      {"TRUE", Value::string("TRUE")},
      {"'__nref:42'", Value::node_ref(42)},
      {"\"__nref:4294967295\"", Value::node_ref(4294967295u)},
      {"'__nref:4294967296'", Value::string("__nref:4294967296")},
      {"'__nref:x'", Value::string("__nref:x")},
      {"'__nref:'", Value::string("__nref:")},
      {"'it\\'s'", Value::string("it's")},
      {"'\\n'", Value::string("n")},
      {"'a\\\\b'", Value::string("a\\b")},
      {"'a\\'", Value::string("a\\")},
      {"''", Value::string("")},
      {"\"x\"", Value::string("x")},
      {"'x\"", Value::string("'x\"")},
      {"'", Value::string("'")},
      {"[2, 3]", Value::string("[2, 3]")},
      {"  caf\u00e9 au lait ", Value::string("caf\u00e9 au lait")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(datatypes::debug_string(parse_value_token(c.text)), datatypes::debug_string(c.expected));
  }
  // NaN is checked by its kind and std::isnan, so the result does not depend on how a NaN is
  // printed.
  const Value nan = parse_value_token("NaN");
  ASSERT_TRUE(nan.is(datatypes::Kind::Float64));
  EXPECT_TRUE(std::isnan(nan.as_float64()));
}

TEST(ValueTextParsing, ParseJsonFloatListTable) {
  struct Case {
    std::string_view text;
    std::vector<float> numbers;
    std::string_view error;  // empty: parses
  };
  // "[]" is a valid empty vector, but "[ ]" and "[1,]" contain a blank piece that is no number.
  // Nested brackets are not followed: without its outer pair "[[1, 2]]" is cut at the comma, and
  // the first piece, "[1", is named in the error. 1e39 lies above the largest float, about 3.4e38,
  // and becomes infinity without an error.
  const Case cases[] = {
      {"[1, 2.5]", {1.0f, 2.5f}, ""},
      {" [-1e-3,+4] ", {-0.001f, 4.0f}, ""},
      {"[]", {}, ""},
      {"[1e39]", {std::numeric_limits<float>::infinity()}, ""},
      {"[1,]", {}, "vector_score(): cannot parse '' as a number"},
      {"[ ]", {}, "vector_score(): cannot parse '' as a number"},
      {"[1, two]", {}, "vector_score(): cannot parse 'two' as a number"},
      {"[[1, 2]]", {}, "vector_score(): cannot parse '[1' as a number"},
      {"1, 2", {}, "vector_score(): query vector must be a list like [1.0, 2.0, ...]"},
      {"", {}, "vector_score(): query vector must be a list like [1.0, 2.0, ...]"},
      {"[", {}, "vector_score(): query vector must be a list like [1.0, 2.0, ...]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The vectors are compared element by element with ==, so -1e-3 has to give exactly the float
    // -0.001f, with no tolerance.
    expect_parsed(parse_json_float_list(c.text), c.numbers, c.error);
  }
}

TEST(ValueTextParsing, ConversionTable) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    Value value;
    Value as_float;
    Value as_integer;
  };
  // to_integer cuts towards zero, so 3.9 gives 3 and -3.9 gives -3. -2^63 is the smallest Int64
  // and converts, whereas 2^63 is one past the largest and gives Null. A String must be an integer
  // as written: "12.0" converts to a float but not to an integer. Booleans convert to integers
  // only. The largest Int64 has no exact double and rounds up to 2^63.
  const Case cases[] = {
      {"3.9", Value::float64(3.9), Value::float64(3.9), Value::int64(3)},
      {"-3.9", Value::float64(-3.9), Value::float64(-3.9), Value::int64(-3)},
      {"-2^63", Value::float64(-9223372036854775808.0), Value::float64(-9223372036854775808.0),
       Value::int64(INT64_MIN)},
      {"2^63", Value::float64(9223372036854775808.0), Value::float64(9223372036854775808.0), Value::null()},
      {"-infinity", Value::float64(-INFINITY), Value::float64(-INFINITY), Value::null()},
      {"String 12", Value::string("12"), Value::float64(12.0), Value::int64(12)},
      {"String 12.0", Value::string("12.0"), Value::float64(12.0), Value::null()},
      {"String 1.5", Value::string("1.5"), Value::float64(1.5), Value::null()},
      {"untrimmed String", Value::string(" 12"), Value::null(), Value::null()},
      {"String abc", Value::string("abc"), Value::null(), Value::null()},
      {"true", Value::boolean(true), Value::null(), Value::int64(1)},
      {"false", Value::boolean(false), Value::null(), Value::int64(0)},
      {"UniqueId", Value::unique_id(7), Value::float64(7.0), Value::int64(7)},
      {"Int64", Value::int64(-4), Value::float64(-4.0), Value::int64(-4)},
      {"largest Int64", Value::int64(INT64_MAX), Value::float64(9223372036854775808.0), Value::int64(INT64_MAX)},
      {"Null", Value::null(), Value::null(), Value::null()},
      {"List", Value::list({Value::int64(1)}), Value::null(), Value::null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(datatypes::debug_string(to_float(c.value)), datatypes::debug_string(c.as_float));
    EXPECT_EQ(datatypes::debug_string(to_integer(c.value)), datatypes::debug_string(c.as_integer));
  }
  // Neither NaN fits the table: to_integer turns it into Null, while to_float keeps a NaN read
  // from text.
  EXPECT_TRUE(to_integer(Value::float64(nan)).is_null());
  EXPECT_TRUE(std::isnan(to_float(Value::string("nan")).as_float64()));
}

TEST(ValueTextParsing, AsI64Table) {
  struct Case {
    const char* name;
    Value value;
    std::int64_t expected;
    std::string_view error;  // empty: converts
  };
  // Out of range floats are clamped here, where to_integer gives Null: 1e300 becomes INT64_MAX,
  // -infinity INT64_MIN, and NaN becomes 0. Booleans and UniqueIds, which to_integer accepts, are
  // refused with an error that shows the value. In the failing rows the expected 0 is only a
  // filler that is never compared.
  const Case cases[] = {
      {"Int64", Value::int64(-9), -9, ""},
      {"1e300", Value::float64(1e300), INT64_MAX, ""},
      {"2^63", Value::float64(9223372036854775808.0), INT64_MAX, ""},
      {"-2^63", Value::float64(-9223372036854775808.0), INT64_MIN, ""},
      {"-inf", Value::float64(-INFINITY), INT64_MIN, ""},
      {"NaN", Value::float64(std::nan("")), 0, ""},
      {"-7.9", Value::float64(-7.9), -7, ""},
      {"String +42", Value::string("+42"), 42, ""},
      {"String abc", Value::string("abc"), 0, "Cannot convert 'abc' to integer"},
      {"String 1.0", Value::string("1.0"), 0, "Cannot convert '1.0' to integer"},
      {"Boolean", Value::boolean(true), 0, "Expected integer, got Boolean(true)"},
      {"Null", Value::null(), 0, "Expected integer, got Null"},
      {"UniqueId", Value::unique_id(3), 0, "Expected integer, got UniqueId(3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_parsed(as_i64(c.value), c.expected, c.error);
  }
}

TEST(ValueTextParsing, CoerceToStringUsesTheCompactForm) {
  EXPECT_EQ(coerce_to_string(Value::string("x")).as_string(), "x");
  // Null stays Null and does not become a text, so callers can still tell a missing value from a
  // word.
  EXPECT_TRUE(coerce_to_string(Value::null()).is_null());
  EXPECT_EQ(coerce_to_string(Value::float64(3.0)).as_string(), "3.0");
  EXPECT_EQ(coerce_to_string(Value::int64(-2)).as_string(), "-2");
  EXPECT_EQ(coerce_to_string(Value::list({Value::null(), Value::boolean(true)})).as_string(),
            datatypes::format_value_compact(Value::list({Value::null(), Value::boolean(true)})));
}

TEST(ValueTextParsing, LevenshteinTable) {
  struct Case {
    std::string_view a;
    std::string_view b;
    std::size_t distance;
  };
  // Distances count code points, not bytes: from the empty text to "héllo" it is 5, although that
  // text has six bytes. Nothing is normalised, so é as one code point is 2 away from e followed by
  // a combining accent: one replacement and one insertion. A byte that is not valid UTF-8 counts
  // as one character.
  const Case cases[] = {
      {"flaw", "lawn", 2},       {"", "h\u00e9llo", 5},     {"h\u00e9llo", "", 5},
      {"same", "same", 0},       {"kitten", "sitting", 3},  {"h\u00e9llo", "hello", 1},
      {"\u00e9", "e\u0301", 2},  {"abc", "cab", 2},         {"a", "\xff", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(levenshtein(c.a, c.b), c.distance);
    // The distance must not depend on the order of the arguments, so each pair is also tried the
    // other way round.
    EXPECT_EQ(levenshtein(c.b, c.a), c.distance);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
