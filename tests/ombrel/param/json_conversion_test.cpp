/*
 * Checks conversion between JSON and values in both directions, and the errors for query
 * parameters that cannot be held. Two incoming policies stand side by side:
 * json_value_to_ombrel_value turns an integer above the signed 64-bit range into a float, while
 * the query parameter functions refuse it and report the path to it. The nesting tests then hold
 * both to a limit of 128 levels and run them on a thread with a small stack.
 */
#include "ombrel/param/json_conversion.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace ombrel::param {
namespace {

using datatypes::NodeValue;
using datatypes::PropMap;
using datatypes::RelValue;
using datatypes::Value;
using nlohmann::json;

constexpr double kInf = std::numeric_limits<double>::infinity();

PropMap props(std::vector<datatypes::PropPair> pairs) { return PropMap::from_pairs(std::move(pairs)); }

// Expected texts list object keys alphabetically, because nlohmann::json keeps members in a sorted
// map: end comes before id whatever order the converter adds them in. Non-finite floats, a point's
// coordinate included, come out as null since JSON has no literal for them.
TEST(ValueToJson, EveryKindHasItsJsonForm) {
  const auto date = *datatypes::Date::from_civil(2024, 1, 31);
  const PropMap p = props({{"x", Value::int64(1)}});
  const NodeValue node{12, {"Track", "Song"}, p};
  const RelValue rel{4, 1, 2, "PLAYS", {}};
  struct Case { const char* name; Value value; const char* json_text; };
  const Case cases[] = {
      {"UniqueId", Value::unique_id(7), "7"},
      {"Int64", Value::int64(-3), "-3"},
      {"Float64", Value::float64(2.5), "2.5"},
      {"NaN", Value::float64(std::nan("")), "null"},
      {"infinity", Value::float64(kInf), "null"},
      {"minus infinity", Value::float64(-kInf), "null"},
      {"String", Value::string("a\"b"), R"("a\"b")"},
      {"Boolean", Value::boolean(true), "true"},
      {"DateTime", Value::date_time(date), R"("2024-01-31")"},
      {"Point", Value::point(std::nan(""), 2.5), R"({"latitude":null,"longitude":2.5})"},
      {"Null", Value::null(), "null"},
      {"NodeRef", Value::node_ref(9), "9"},
      {"Duration", Value::duration(1, 2, 3), R"({"days":2,"months":1,"seconds":3})"},
      {"Node", Value::node(node), R"({"id":12,"labels":["Track","Song"],"properties":{"x":1}})"},
      {"Relationship", Value::relationship(rel),
       R"({"end":2,"id":4,"properties":{},"start":1,"type":"PLAYS"})"},
      {"Path", Value::path({{node}, {rel}}),
       R"({"nodes":[{"id":12,"labels":["Track","Song"],"properties":{"x":1}}],)"
       R"("relationships":[{"end":2,"id":4,"properties":{},"start":1,"type":"PLAYS"}]})"},
      {"List", Value::list({Value::int64(1), Value::null()}), "[1,null]"},
      {"Map", Value::map(props({{"b", Value::int64(1)}, {"a", Value::string("z")}})),
       R"({"a":"z","b":1})"},
      {"Timestamp", Value::timestamp({date, 45296, 500'000'000}), R"("2024-01-31T12:34:56.500")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ombrel_value_to_json(c.value).dump(), c.json_text);
  }
  // Dumped text cannot tell signed from unsigned storage, so the stored type is checked apart. 5
  // must be held as unsigned, as the parser would hold it; is_number_integer would be true for
  // both.
  EXPECT_TRUE(ombrel_value_to_json(Value::int64(5)).is_number_unsigned());
  EXPECT_TRUE(ombrel_value_to_json(Value::int64(-5)).is_number_integer());
}

// 9223372036854775808 is 2^63, one past the largest int64, so it becomes a float64, while the
// smallest int64 still fits. 2^64 is too big even for the parser's unsigned type and arrives as a
// double. Where b is given twice, the last value, 2, wins.
TEST(JsonToValue, ReaderNumbersBecomeInt64OrFloat64) {
  struct Case { const char* text; Value value; };
  const Case cases[] = {
      {"9223372036854775807", Value::int64(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", Value::int64(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", Value::float64(9223372036854775808.0)},
      {"18446744073709551616", Value::float64(18446744073709551616.0)},
      {"1.5", Value::float64(1.5)},
      {"null", Value::null()},
      {"false", Value::boolean(false)},
      {R"("x")", Value::string("x")},
      {R"([1,[2]])", Value::list({Value::int64(1), Value::list({Value::int64(2)})})},
      {R"({"b":1,"a":{"c":null},"b":2})",
       Value::map(props({{"a", Value::map(props({{"c", Value::null()}}))}, {"b", Value::int64(2)}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_value_to_ombrel_value(json::parse(c.text)).value(), c.value);
  }
}

// 9223372036854775808 fits the parser's unsigned 64-bit type, so it arrives as an integer and can
// be refused. The first failing place is first in key order, not text order: with z written before
// a, the sorted object visits a first and reports $.a[0].
TEST(QueryParameters, ConvertExactlyOrNameTheFirstFailingPlace) {
  struct Case { const char* params; const char* path; };
  const Case cases[] = {
      {R"({"p":9223372036854775808})", "$.p"},
      {R"({"a":[0,{"b c":9223372036854775808}]})", R"($.a[1]["b c"])"},
      {R"({"":9223372036854775808})", "$."},
      {R"({"1x":9223372036854775808})", "$.1x"},
      {R"({"z":9223372036854775808,"a":[9223372036854775808]})", "$.a[0]"},
      {R"({"k":{"m":[1,[2,9223372036854775808]],"a\n":9223372036854775809}})", R"($.k["a\n"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto values = json_object_to_query_value_map(json::parse(c.params));
    ASSERT_FALSE(values.has_value());
    EXPECT_EQ(values.error().path, c.path);
    EXPECT_EQ(values.error().kind, NumberRangeKind::kIntegerOutOfRange);
    EXPECT_EQ(values.error().message(),
              std::string("Query parameter ") + c.path + " integer is outside the signed 64-bit range");
  }
}

TEST(QueryParameters, ValidObjectsConvertMemberByMember) {
  auto values = json_object_to_query_value_map(
      json::parse(R"({"limit":9223372036854775807,"names":["a"],"f":1e300,"m":{"y":1,"x":2}})"));
  ASSERT_TRUE(values.has_value());
  ASSERT_EQ(values->size(), 4u);
  EXPECT_EQ(values->at("limit"), Value::int64(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(values->at("names"), Value::list({Value::string("a")}));
  EXPECT_EQ(values->at("f"), Value::float64(1e300));
  EXPECT_EQ(values->at("m"), Value::map(props({{"x", Value::int64(2)}, {"y", Value::int64(1)}})));
  auto empty = json_object_to_query_value_map(json::object());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(QueryParameters, ConversionErrorsChainFromOutermostToLeaf) {
  // The number is 2^64 - 1, the largest the parser keeps as an integer. Its path is index 1, index
  // 1, key k, and the error is layered the same way: the outermost layer holds index 1 and the
  // leaf holds the reason.
  auto value = convert_query_value(json::parse(R"([[1],[2,{"k":18446744073709551615}]])"));
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().path_text(), "$[1][1].k");
  EXPECT_EQ(value.error().leaf(), NumberRangeKind::kIntegerOutOfRange);
  const auto* outer = std::get_if<QueryConversionError::AtIndex>(&value.error().kind());
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->index, 1u);
}

// `levels` arrays, one inside the other, around the number 1.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

TEST(JsonNesting, ValuesHoldAt128LevelsAndRefuseTheNext) {
  const json at_limit = json::parse(nested_arrays(128));
  EXPECT_TRUE(json_value_to_ombrel_value(at_limit).has_value());
  EXPECT_TRUE(convert_query_value(at_limit).has_value());

  // The object is level 1 and its arrays are levels 2 to 129, so the innermost array is the one
  // refused. Reaching it takes the key m and then 127 index steps.
  const json past = json::parse(R"({"m":)" + nested_arrays(128) + "}");
  const auto refused = json_value_to_ombrel_value(past);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().leaf(), NumberRangeKind::kNestedTooDeep);
  std::string steps;
  for (int i = 0; i < 127; ++i) steps += "[0]";
  EXPECT_EQ(refused.error().path_text(), "$.m" + steps);

  // The parameter object itself does not count here: p may hold 128 levels, so it takes 129 arrays
  // to fail, and the refused one lies 128 index steps below p.
  const auto params = json_object_to_query_value_map(json::parse(R"({"p":)" + nested_arrays(129) + "}"));
  ASSERT_FALSE(params.has_value());
  EXPECT_EQ(params.error().kind, NumberRangeKind::kNestedTooDeep);
  EXPECT_EQ(params.error().message(), "Query parameter $.p" + steps + "[0] nests lists and maps deeper than 128 levels");
}

// Runs `body` on a thread with a 256 KiB stack, as a small worker thread would have.
void on_small_stack(void (*body)(const json&), const json& input) {
  // pthread_create passes a single void pointer, so the function and its input travel in one
  // struct. It lives in this stack frame, which the thread can use because the join comes before
  // the return.
  struct Call {
    void (*body)(const json&);
    const json* input;
  } call{body, &input};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  const auto run = [](void* arg) -> void* {
    const auto* c = static_cast<const Call*>(arg);
    c->body(*c->input);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &call), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

TEST(JsonNesting, DeepDocumentsAreRefusedOnASmallStack) {
  // 129 is the first depth refused. At 100000 levels, one call frame per level would have under 3
  // of the 262144 stack bytes, so the converters must stop long before the bottom.
  for (const std::size_t levels : {std::size_t{129}, std::size_t{100000}}) {
    SCOPED_TRACE(levels);
    const json deep = json::parse(R"({"p":)" + nested_arrays(levels) + "}");
    // Parsing and destroying the document stay on the test's own stack, so the small one carries
    // the conversion alone.
    on_small_stack([](const json& d) { EXPECT_FALSE(json_object_to_query_value_map(d).has_value()); }, deep);
    on_small_stack([](const json& d) { EXPECT_FALSE(json_value_to_ombrel_value(d).has_value()); }, deep);
  }
}

}  // namespace
}  // namespace ombrel::param
