/*
 * Checks that TextIdTable finds the node of a text id just as the general TypeIdIndex does for a
 * string value. Both are built from the same id pairs and asked the same texts, including near
 * misses and the digits of ids that are not text. A larger table then compares the bulk get_all
 * with single lookups.
 */
#include "ombrel/graph/languages/cypher/executor/write/detail/text_id_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/schema/type_id_index.hpp"

namespace ombrel::graph::languages::cypher::executor::write::detail {
namespace {

using datatypes::Value;

TEST(TextIdTable, AnswersAsTheIdIndexAnswersAStringId) {
  // Only string ids can be found by text; the integer, unique id and float are there to be passed
  // over. The empty string is a real id here, and t1 is a prefix of t10, so a lookup has to
  // compare whole texts.
  const std::vector<schema::IdPair> pairs = {
      {Value::string("t1"), 4},         {Value::string("t10"), 7},
      {Value::string(""), 9},           {Value::int64(5), 11},
      {Value::unique_id(6), 12},        {Value::float64(2.0), 13},
      {Value::string("a longer id than a value holds inline"), 15},
      {Value::string("caf\xc3\xa9"), 16},
  };
  const schema::TypeIdIndex index = schema::TypeIdIndex::from_pairs(pairs);
  const auto table = TextIdTable::from_pairs(pairs);
  ASSERT_TRUE(table.has_value());
  for (const std::string_view text : {"t1", "t10", "t100", "t", "", "5", "6", "2", "2.0", "T1", "t1 ",
                                      "a longer id than a value holds inline", "a longer id than a value holds",
                                      "caf\xc3\xa9", "cafe"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(table->get(text), index.get(Value::string(text)));
  }
  // The loop would also pass if both sides found nothing, so one hit and one miss are fixed by
  // value.
  EXPECT_EQ(table->get("t10"), 7u);
  EXPECT_EQ(table->get("5"), std::nullopt) << "an integer id is not its text";
}

// No text among the pairs still yields a table, not nullopt, and that table misses each lookup,
// the empty text included.
TEST(TextIdTable, EmptyAndIntegerIndexesHoldNoText) {
  for (const std::vector<schema::IdPair>& pairs :
       {std::vector<schema::IdPair>{}, std::vector<schema::IdPair>{{Value::unique_id(1), 0}, {Value::unique_id(2), 1}}}) {
    const auto table = TextIdTable::from_pairs(pairs);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->get("1"), std::nullopt);
    EXPECT_EQ(table->get(""), std::nullopt);
  }
}

// Many ids probe past each other; get_all gives what get gives, hits and misses, in order and
// for a count that is no multiple of its group.
TEST(TextIdTable, GetAllGivesWhatGetGivesForManyIds) {
  constexpr int kIds = 5000;
  std::vector<schema::IdPair> pairs;
  for (int i = 0; i < kIds; ++i) pairs.emplace_back(Value::string(fmt::format("{:016x}", i * 7919)), i);
  const auto table = TextIdTable::from_pairs(pairs);
  ASSERT_TRUE(table.has_value());
  std::vector<std::string> texts;
  // An even i gives the id of node i / 2, while an odd i falls halfway between two ids and misses:
  // i = 2 gives 7919, the id of node 1, and i = 3 gives 11878. From i = 10000 on, even texts lie
  // past the last id and miss too.
  for (int i = 0; i < 2 * kIds + 3; ++i) texts.push_back(fmt::format("{:016x}", i * 7919 / 2));
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  // Sized beforehand: get_all fills one slot per text, at the text's own position.
  std::vector<std::optional<std::uint32_t>> nodes(views.size());
  table->get_all(views, nodes);
  int hits = 0;
  for (std::size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(views[i]);
    EXPECT_EQ(nodes[i], table->get(views[i]));
    if (i % 2 == 0 && i / 2 < kIds) {
      EXPECT_EQ(nodes[i], static_cast<std::uint32_t>(i / 2));
    }
    hits += nodes[i].has_value() ? 1 : 0;
  }
  // 5000 even positions hit, and nothing else may.
  EXPECT_EQ(hits, kIds);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::write::detail
