/*
 * Checks the two text forms a value can take in CSV output: the form of a whole cell and the form
 * inside a list or map. One table gives a value per row with both expected texts, and one loop
 * runs both converters over it, so a new kind needs one more row. Strings, dates, timestamps,
 * nulls and node references differ between the forms; the other rows expect the same text twice.
 */
#include "ombrel/param/csv_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ombrel::param {
namespace {

using datatypes::PropMap;
using datatypes::Value;

TEST(CsvText, CellTextsOfTopLevelAndNestedValues) {
  const auto date = *datatypes::Date::from_civil(2024, 1, 2);
  // The second field counts seconds since midnight: 3 * 3600 + 4 * 60 + 5 = 11045, printed as
  // 03:04:05. The third counts nanoseconds, so 500'000'000 prints as .500.
  const Value ts = Value::timestamp({date, 3 * 3600 + 4 * 60 + 5, 500'000'000});
  struct Case { const char* name; Value value; const char* top; const char* nested; };
  // Nested text puts quotes around a string but leaves its inner quotes unescaped. Points print
  // their second argument first, and map keys come out sorted: pairs given as b, a print as a, b.
  const Case cases[] = {
      {"UniqueId", Value::unique_id(4000000000u), "4000000000", "4000000000"},
      {"Int64", Value::int64(-12), "-12", "-12"},
      {"whole float", Value::float64(1.0), "1", "1"},
      {"tenth", Value::float64(0.1), "0.1", "0.1"},
      {"1e21", Value::float64(1e21), "1000000000000000000000", "1000000000000000000000"},
      {"NaN", Value::float64(std::nan("")), "NaN", "NaN"},
      {"String", Value::string("say \"hi\""), "say \"hi\"", "\"say \"hi\"\""},
      {"Boolean", Value::boolean(false), "false", "false"},
      {"DateTime", Value::date_time(date), "2024-01-02", "\"2024-01-02\""},
      {"Point", Value::point(1.5, 2), "POINT(2 1.5)", "POINT(2 1.5)"},
      {"Null", Value::null(), "", "NULL"},
      {"NodeRef", Value::node_ref(7), "7", "node#7"},
      {"Duration", Value::duration(1, -2, 3), "duration(M=1, D=-2, S=3)", "duration(M=1, D=-2, S=3)"},
      {"Node without labels", Value::node({7, {}, {}}), "(: {id: 7})", "(: {id: 7})"},
      {"Node", Value::node({12, {"Track", "Song"}, {}}), "(:Track:Song {id: 12})",
       "(:Track:Song {id: 12})"},
      {"Relationship", Value::relationship({4, 1, 2, "PLAYS", {}}),
       "[:PLAYS {id: 4, start: 1, end: 2}]", "[:PLAYS {id: 4, start: 1, end: 2}]"},
      {"Path", Value::path({{{1, {}, {}}, {2, {}, {}}, {3, {}, {}}}, {{0, 1, 2, "R", {}}, {1, 2, 3, "R", {}}}}),
       "path(nodes=3, rels=2)", "path(nodes=3, rels=2)"},
      {"Timestamp", ts, "2024-01-02T03:04:05.500", "\"2024-01-02T03:04:05.500\""},
      {"List", Value::list({Value::int64(1), Value::null(), Value::string("x"), Value::float64(2.5)}),
       "[1, NULL, \"x\", 2.5]", "[1, NULL, \"x\", 2.5]"},
      {"empty List", Value::list({}), "[]", "[]"},
      {"empty Map", Value::map({}), "{}", "{}"},
      {"Map", Value::map(PropMap::from_pairs({{"b", Value::node_ref(3)}, {"a", Value::date_time(date)}})),
       "{a: \"2024-01-02\", b: node#3}", "{a: \"2024-01-02\", b: node#3}"},
      {"List in a list", Value::list({Value::list({Value::null()}), ts}),
       "[[NULL], \"2024-01-02T03:04:05.500\"]", "[[NULL], \"2024-01-02T03:04:05.500\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ombrel_value_to_csv_text(c.value), c.top);
    EXPECT_EQ(ombrel_nested_value_to_csv_text(c.value), c.nested);
  }
}

}  // namespace
}  // namespace ombrel::param
