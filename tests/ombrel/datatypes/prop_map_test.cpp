/*
 * Exercises a map from names to values that is built from a list of pairs and keeps them sorted by
 * name. Building drops all but the last pair of a repeated name, and lookup returns a pointer that
 * is null when the name is absent. Copies share one list; taking the pairs out moves that list
 * when the handle is the sole one, and otherwise must leave the other handle's data intact.
 */
#include "ombrel/datatypes/prop_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_order.hpp"

namespace ombrel::datatypes {
namespace {

// Follows the map's own iteration order, so comparing the result checks the sorting too.
std::vector<std::string> names_of(const PropMap& map) {
  std::vector<std::string> names;
  for (const auto& [name, value] : map) names.push_back(name);
  return names;
}

TEST(PropMap, EmptyMapAnswersAbsent) {
  const PropMap map = PropMap::from_pairs({});
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.get("a"), nullptr);
}

TEST(PropMap, LastPairOfANameWins) {
  const PropMap map = PropMap::from_borrowed(
      {{"b", Value::int64(1)}, {"a", Value::int64(2)}, {"b", Value::int64(3)}});
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(names_of(map), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*map.get("a"), Value::int64(2));
  EXPECT_EQ(*map.get("b"), Value::int64(3));
}

// Lists short enough to sort in place and longer ones, names repeated in scrambled order: the
// names come out in byte order, each with the value of its last pair.
TEST(PropMap, EveryLengthKeepsTheLastPairOfEachNameInByteOrder) {
  const std::vector<std::string> alphabet = {"b", "B", "ab", "a", "", "\xc3\xa9", "abc", "ba", "z", "title"};
  for (std::size_t length = 1; length <= 40; ++length) {
    SCOPED_TRACE(length);
    std::vector<PropPair> pairs;
    std::map<std::string, Value> expected;
    for (std::size_t i = 0; i < length; ++i) {
      // Since 7 and 10 share no factor, ten steps in a row visit the ten names once each, and
      // repeats begin at length 11. Adding length shifts the start: length 1 begins at B, length 2
      // at ab.
      const std::string& name = alphabet[(i * 7 + length) % alphabet.size()];
      pairs.emplace_back(name, Value::int64(static_cast<std::int64_t>(i)));
      // The model mirrors the rule under test: a later pair overwrites the earlier one, and
      // std::map sorts std::string keys by unsigned bytes.
      expected.insert_or_assign(name, Value::int64(static_cast<std::int64_t>(i)));
    }
    const PropMap map = PropMap::from_pairs(std::move(pairs));
    std::vector<std::pair<std::string, Value>> got;
    for (const auto& [name, value] : map) got.emplace_back(name, value);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, Value>>(expected.begin(), expected.end())));
  }
}

TEST(PropMap, NamesOrderByBytes) {
  const PropMap map = PropMap::from_borrowed({{"b", Value::int64(1)},
                                              {"B", Value::int64(2)},
                                              {"ab", Value::int64(3)},
                                              {"a", Value::int64(4)},
                                              {"\xc3\xa9", Value::int64(5)}});
  // Bytes compare as unsigned: B is 42 hex, a is 61, and the last name starts with C3, which would
  // sort first if taken as signed.
  EXPECT_EQ(names_of(map), (std::vector<std::string>{"B", "a", "ab", "b", "\xc3\xa9"}));
  EXPECT_EQ(map.get("A"), nullptr);
  EXPECT_EQ(*map.get("ab"), Value::int64(3));
  EXPECT_EQ(*map.get("\xc3\xa9"), Value::int64(5));
}

// Names sharing their first byte or not, empty or past ASCII: each is found, absent ones not.
TEST(PropMap, EveryNameIsFoundWhateverItsFirstByte) {
  const std::vector<std::string> names = {"", "a", "ab", "abc", "b", "ba", "\x7f", "\xc3\xa9", "\xff"};
  std::vector<PropPair> pairs;
  // Pairs go in backwards, from index 8 down to 0, so the map has to sort them, and each value is
  // the name's place in the sorted list. The test comes before the decrement because an unsigned
  // index cannot go below 0.
  for (std::size_t i = names.size(); i-- > 0;) pairs.emplace_back(names[i], Value::int64(static_cast<std::int64_t>(i)));
  const PropMap map = PropMap::from_pairs(std::move(pairs));
  EXPECT_EQ(names_of(map), names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(map.get(names[i]), nullptr);
    EXPECT_EQ(*map.get(names[i]), Value::int64(static_cast<std::int64_t>(i)));
  }
  // These fall between or beside stored names: aa between a and ab, 80 hex between 7F and C3, and
  // C3 alone is just the first byte of a stored name.
  for (const char* absent : {"aa", "\x80", "c", "\xc3"}) EXPECT_EQ(map.get(absent), nullptr) << absent;
}

TEST(PropMap, IntoPairsOfASharedMapLeavesTheOtherIntact) {
  const PropMap original = PropMap::from_borrowed({{"a", Value::int64(1)}, {"b", Value::string("x")}});
  PropMap copy = original;
  // Sharing has to hold first, or the checks below would pass without testing anything.
  ASSERT_TRUE(copy.shares_list_with(original));
  std::vector<PropPair> pairs = std::move(copy).into_pairs();
  pairs[0].second = Value::int64(99);
  EXPECT_EQ(*original.get("a"), Value::int64(1));
  EXPECT_EQ(original.size(), 2u);
  EXPECT_EQ(pairs[1].second, Value::string("x"));
}

TEST(PropMap, IntoPairsOfTheSoleHandleTakesTheList) {
  // The text is long so that it lives in its own buffer; one stored inside the object could change
  // address even when moved.
  PropMap map = PropMap::from_borrowed({{"a", Value::string("a long text beyond inline size")}});
  const char* text = map.get("a")->as_string().data();
  std::vector<PropPair> pairs = std::move(map).into_pairs();
  ASSERT_EQ(pairs.size(), 1u);
  // Same buffer: the value was moved, not copied.
  EXPECT_EQ(pairs[0].second.as_string().data(), text);
}

// Two threads give up the two handles of one list at about the same moment. If both took
// themselves for the sole owner, both would move from the list and one could end up with nothing.
// Repeating this 200 times raises the chance that the calls overlap.
TEST(PropMap, ConcurrentTakeOutsNeverBothTakeTheList) {
  for (int round = 0; round < 200; ++round) {
    PropMap first = PropMap::from_borrowed({{"k", Value::list({Value::int64(round)})}});
    PropMap second = first;
    std::vector<PropPair> a, b;
    std::thread ta([&] { a = std::move(first).into_pairs(); });
    std::thread tb([&] { b = std::move(second).into_pairs(); });
    ta.join();
    tb.join();
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].second, b[0].second);
  }
}

}  // namespace
}  // namespace ombrel::datatypes
