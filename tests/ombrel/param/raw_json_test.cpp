/*
 * Checks a scanner that reads raw JSON text and reports number literals that a 64-bit integer or
 * float cannot hold. A scan takes the text and a path prefix and returns no result for malformed
 * text, or else a list of failures, empty when there are none. A failure carries its path from the
 * document root; the path helpers then drop the prefix and turn the rest into text such as $.a[1],
 * which goes into a sentence about the query parameter.
 */
#include "ombrel/param/raw_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrel::param {
namespace {

const std::vector<std::string> kToolPrefix = {"params", "arguments", "params"};

// Wraps `params` as the Cypher tool's parameter object inside a request.
std::string request(const std::string& params) {
  return R"({"params":{"arguments":{"params":)" + params + "}}}";
}

// Failures carry the path from the document root, so expected paths need the three prefix keys in
// front of the part below.
std::vector<PathSegment> tool_path(std::vector<PathSegment> below) {
  std::vector<PathSegment> path = {KeySegment{"params"}, KeySegment{"arguments"},
                                   KeySegment{"params"}};
  path.insert(path.end(), below.begin(), below.end());
  return path;
}

constexpr auto kInt = NumberRangeKind::kIntegerOutOfRange;
constexpr auto kFloat = NumberRangeKind::kFloatOutOfRange;

// A plain integer literal must fit int64, while one with a fraction or exponent needs only a
// finite double: 1 with twenty zeros fails, but the same digits with .5 pass. Overflow is a
// failure and underflow is not, so 1e400 fails and 1e-400 passes. 1.7976931348623159e308 lies just
// above the largest double.
TEST(RawJsonScanner, RecordsOnlyLiteralsThatCannotBeHeldExactly) {
  struct Case { const char* literal; std::optional<NumberRangeKind> failure; };
  const Case cases[] = {
      {"9223372036854775807", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"9223372036854775808", kInt},
      {"-9223372036854775809", kInt},
      {"18446744073709551616", kInt},
      {"100000000000000000000", kInt},
      {"100000000000000000000.5", std::nullopt},
      {"1e400", kFloat},
      {"-1e400", kFloat},
      {"1.7976931348623159e308", kFloat},
      {"0.0001e-99999999999999999999", std::nullopt},
      {"1e-400", std::nullopt},
      {"4e-320", std::nullopt},
      {"0e99999999", std::nullopt},
      {"-0", std::nullopt},
      {"2.5E+3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    auto failures = scan_number_failures(request(std::string(R"({"n":)") + c.literal + "}"),
                                         kToolPrefix);
    ASSERT_TRUE(failures.has_value());
    if (c.failure) {
      ASSERT_EQ(failures->size(), 1u);
      EXPECT_EQ(failures->front(), (NumberFailure{tool_path({KeySegment{"n"}}), *c.failure}));
    } else {
      EXPECT_TRUE(failures->empty());
    }
  }
}

TEST(RawJsonScanner, ExaminesOnlyBelowThePrefix) {
  // The numbers under id and other would fail too, but they lie outside the prefix, so two
  // failures remain out of four.
  const std::string text =
      R"({"id":9223372036854775808,"params":{"arguments":{"other":1e400,)"
      R"("params":{"a":[1,{"b c":9223372036854775808}],"z":1e999}}}})";
  auto failures = scan_number_failures(text, kToolPrefix);
  ASSERT_TRUE(failures.has_value());
  ASSERT_EQ(failures->size(), 2u);
  EXPECT_EQ((*failures)[0].path,
            tool_path({KeySegment{"a"}, IndexSegment{1}, KeySegment{"b c"}}));
  EXPECT_EQ((*failures)[1], (NumberFailure{tool_path({KeySegment{"z"}}), kFloat}));
  EXPECT_EQ(failure_path_text((*failures)[0], kToolPrefix), R"($.a[1]["b c"])");
  EXPECT_EQ(query_parameter_sentence(failure_path_text((*failures)[1], kToolPrefix), kFloat),
            "Query parameter $.z number is outside the finite 64-bit float range");
}

TEST(RawJsonScanner, LaterDuplicateNamesShadowEarlierFailures) {
  struct Case { const char* params; std::size_t failures; };
  const Case cases[] = {
      {R"({"n":1e400,"n":2})", 0},
      {R"({"n":2,"n":1e400})", 1},
      {R"({"n":[1e400,{"m":1e400}],"x":1,"n":3})", 0},
      {R"({"n":1e400,"\u006e":2})", 0},
      {R"({"m":{"n":1e400},"n":2})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto failures = scan_number_failures(request(c.params), kToolPrefix);
    ASSERT_TRUE(failures.has_value());
    EXPECT_EQ(failures->size(), c.failures);
  }
}

TEST(RawJsonScanner, AnyIndexPrefixEntryMatchesEveryElementAndKeepsItsStep) {
  // The entry [] stands for an array element at whatever index. Unlike the key before it, its step
  // stays in the text: rows is dropped and [1] is kept.
  const std::vector<std::string> prefix = {"rows", "[]"};
  auto failures = scan_number_failures(R"({"rows":[1,99999999999999999999]})", prefix);
  ASSERT_TRUE(failures.has_value());
  ASSERT_EQ(failures->size(), 1u);
  EXPECT_EQ(failures->front().path,
            (std::vector<PathSegment>{KeySegment{"rows"}, IndexSegment{1}}));
  EXPECT_EQ(failure_path_text(failures->front(), prefix), "$[1]");
}

// Arrays and objects have the same limit. The number inside the innermost object adds no level,
// since 127 objects around it still pass.
TEST(RawJsonScanner, NestingStopsAt127Containers) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(scan_number_failures(nested(127), {}).has_value());
  EXPECT_FALSE(scan_number_failures(nested(128), {}).has_value());
  auto objects = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(depth, '}');
  };
  EXPECT_TRUE(scan_number_failures(objects(127), {}).has_value());
  EXPECT_FALSE(scan_number_failures(objects(128), {}).has_value());
}

TEST(RawJsonScanner, MalformedTextGivesNoResult) {
  // Among these are a lone surrogate in a key, a raw line break inside a string, text after a
  // complete value, and blank input.
  const char* cases[] = {
      "01",       "1.",          "-",           "1e",          "[1,]",      "{\"a\":1,}",
      "[1 2]",    "{\"a\" 1}",   "{1:2}",       "tru",         "nul",       "\"a\nb\"",
      "\"\\x\"",  "\"\\u12g4\"", "{\"\\ud800\":1}", "\"abc",   "",          "   ",
      "[1] x",    "+1",          ".5",          "{\"a\":1",    "[",         "\"\\",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(scan_number_failures(text, {}).has_value());
  }
}

TEST(RawJsonScanner, WellFormedTextPasses) {
  const char* cases[] = {
      " {\"a\" : [ true , false , null , \"x\\\"\\u00e9\\ud83d\\ude00\" ] } \n",
      "\"caf\xC3\xA9\"", "[]", "{}", "0", "-0.0e-0", "[[],{}]",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto failures = scan_number_failures(text, {});
    ASSERT_TRUE(failures.has_value());
    EXPECT_TRUE(failures->empty());
  }
}

TEST(RawJsonScanner, StringReturnsTheLiteralWithItsQuotes) {
  Scanner scanner(R"("a\"b" rest)", {});
  EXPECT_EQ(scanner.string(), R"("a\"b")");
  // The first call has consumed the literal, so the second starts at the blank before rest, finds
  // no opening quote and returns nothing.
  EXPECT_FALSE(scanner.string().has_value());
}

TEST(JsonPathText, KeysAreBareOrQuotedLiterals) {
  struct Case { const char* key; const char* text; };
  const Case cases[] = {
      {"limit", "$.limit"},
      {"", "$."},
      {"1x", "$.1x"},
      {"snake_Case9", "$.snake_Case9"},
      {"b c", R"($["b c"])"},
      {"q\"\\", R"($["q\"\\"])"},
      {"\b\t\n\f\r\x01\x1f", R"($["\b\t\n\f\r\u0001\u001f"])"},
      {"caf\xC3\xA9\x7f", "$[\"caf\xC3\xA9\x7f\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string path = "$";
    append_key_step(path, c.key);
    EXPECT_EQ(path, c.text);
  }
  std::string path = "$";
  append_index_step(path, 12);
  EXPECT_EQ(path, "$[12]");
  EXPECT_EQ(query_parameter_sentence("$.limit", NumberRangeKind::kIntegerOutOfRange),
            "Query parameter $.limit integer is outside the signed 64-bit range");
}

}  // namespace
}  // namespace ombrel::param
