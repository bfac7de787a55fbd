/*
 * Tests how edge data is built and how its property container keeps its pairs. The first tests
 * send a type name and properties through EdgeData::create and check that the names are registered
 * in the interner together or, after a key collision, not at all. The later ones drive the
 * container itself through inline building, copies, moves and edits, comparing it with plain
 * vectors from numbered_pairs at sizes on both sides of the point where the stored form changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_order.hpp"
#include "ombrel/graph/dir_graph/inline_pair_keys.hpp"
#include "ombrel/graph/dir_graph/node_data.hpp"
#include "ombrel/graph/storage/string_interner.hpp"
#include "ombrel/graph/storage/key_fixture.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using datatypes::InternerCollision;
using datatypes::PropMap;
using storage::StringInterner;

using storage::testing::key;

PropMap knows_properties() {
  return PropMap::from_borrowed({{"weight", Value::float64(0.5)}, {"since", Value::int64(1999)}});
}

TEST(EdgeData, CreateKeysTheTypeAndPropertiesByTheirNamesAndRegistersThem) {
  StringInterner interner;
  const PropMap held = knows_properties();
  const auto edge = EdgeData::create("KNOWS", held, interner);
  ASSERT_TRUE(edge) << edge.error().message();
  EXPECT_EQ(held, knows_properties()) << "another holder of the map keeps its values";

  EXPECT_EQ(edge->conn_type, key("KNOWS"));
  // The properties were written with weight first, yet since is expected first: the edge's pairs
  // do not follow the order in which the caller wrote them.
  const std::vector<KeyValue> expected = {{key("since"), Value::int64(1999)}, {key("weight"), Value::float64(0.5)}};
  EXPECT_TRUE(std::ranges::equal(edge->properties.pairs(), expected));
  // One type name and two property names.
  EXPECT_EQ(interner.size(), 3u);
  for (const char* name : {"KNOWS", "since", "weight"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(interner.try_resolve(key(name)), name);
  }
}

TEST(EdgeData, CreateReusesRegisteredNamesAndAcceptsATypeNamedLikeAProperty) {
  StringInterner interner;
  ASSERT_TRUE(EdgeData::create("KNOWS", knows_properties(), interner));
  // "weight" serves here as the type and as a property. Types and properties share one table of
  // names, so a single entry covers both and the size stays at 3.
  const auto again = EdgeData::create("weight", PropMap::from_borrowed({{"weight", Value::string("heavy")}}), interner);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->conn_type, key("weight"));
  ASSERT_EQ(again->properties.pairs().size(), 1u);
  EXPECT_EQ(again->properties.pairs()[0].first, key("weight"));
  EXPECT_EQ(interner.size(), 3u);

  // An edge without properties still has to register its type name.
  const auto bare = EdgeData::create("LIKES", PropMap(), interner);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->properties.empty());
  EXPECT_EQ(interner.try_resolve(key("LIKES")), "LIKES");
}

TEST(EdgeData, CreateRefusesAnEdgeWhoseNameCollidesAndRegistersNothing) {
  struct Case {
    const char* colliding;  // the name whose key another name already holds
  };
  // The collision is tried on the type name and on each property. Names registered one by one
  // before the colliding one was reached would be left behind, and the size check below would show
  // them.
  for (const Case c : {Case{"KNOWS"}, Case{"since"}, Case{"weight"}}) {
    SCOPED_TRACE(c.colliding);
    StringInterner interner;
    const InternedKey taken = key(c.colliding);
    // Registering "forged" under the key of the tested name imitates two names with the same hash.
    ASSERT_TRUE(interner.try_register(taken, "forged"));

    const auto refused = EdgeData::create("KNOWS", knows_properties(), interner);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (InternerCollision{taken.value, "forged", c.colliding}));
    EXPECT_EQ(refused.error().message(), "InternedKey hash collision at " + std::to_string(taken.value) + ": '" +
                                             c.colliding + "' conflicts with 'forged'");
    EXPECT_EQ(interner.size(), 1u) << "a refused edge leaves no names behind";
    EXPECT_EQ(interner.try_resolve(taken), "forged");
  }
}

// `count` pairs, texts long enough to live in blocks of their own and floats by turns, so that
// a pair lost, copied shallowly or freed twice shows.
std::vector<KeyValue> numbered_pairs(std::size_t count, std::string_view tag = "") {
  std::vector<KeyValue> pairs;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = fmt::format("p{:02}", i);
    // Even positions hold texts and odd ones floats, so p03 is 0.375; eighths are exact in binary.
    // The tag goes into the texts, and position 0 is one, so any non-empty tagged list differs
    // from the untagged list of the same length.
    pairs.emplace_back(key(name), i % 2 == 0 ? Value::string(fmt::format("a long text {} {} of this pair", tag, i))
                                             : Value::float64(static_cast<double>(i) / 8));
  }
  return pairs;
}

bool holds(const EdgeProperties& properties, const std::vector<KeyValue>& expected) {
  return std::ranges::equal(properties.pairs(), expected);
}

// Around the counts the block's word holds itself (up to 14) and past them.
constexpr std::size_t kCounts[] = {0, 1, 2, 14, 15, 16, 17, 40};

// A loader builds a lone float inline from its key's number; it must hold what the general
// constructor makes of the same pair, to the bit, for every kind of float.
TEST(EdgePropertyPairs, ALoneFloatBuiltInlineHoldsWhatTheConstructorMakesOfIt) {
  const double numbers[] = {0.5, -0.0, 0.0, -1e308, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()};
  for (const auto* name : {"score", "weight"}) {
    // The result is optional, so inline_float may be used only for a key that has such a number.
    const auto number = inline_pair_key_number(key(name));
    ASSERT_TRUE(number.has_value());
    for (const double x : numbers) {
      SCOPED_TRACE(fmt::format("{} = {}", name, x));
      // Made anew for each number, because the constructor takes a span of mutable pairs and may
      // move the value out.
      KeyValue pair(key(name), Value::float64(x));
      const EdgeProperties general(std::span<KeyValue>(&pair, 1));
      const EdgeProperties built = EdgeProperties::inline_float(*number, x);
      ASSERT_EQ(built.pairs().size(), 1u);
      ASSERT_EQ(general.pairs().size(), 1u);
      const KeyValue held = *built.pairs().begin();  // an inline pair lives in the range made for it
      EXPECT_EQ(held.first, key(name));
      // Compared as bits because == would not do: NaN is unequal to itself, and -0.0 equals 0.0.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(held.second.as_float64()), std::bit_cast<std::uint64_t>(x));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(general.pairs().begin()->second.as_float64()),
                std::bit_cast<std::uint64_t>(x));
    }
  }
}

TEST(EdgePropertyPairs, KeepEveryPairInOrderThroughCopiesAndMoves) {
  for (const std::size_t count : kCounts) {
    SCOPED_TRACE(count);
    const std::vector<KeyValue> expected = numbered_pairs(count);
    EdgeProperties held(numbered_pairs(count));
    EXPECT_TRUE(holds(held, expected));
    EXPECT_EQ(held.empty(), count == 0);

    EdgeProperties copy(held);
    EXPECT_TRUE(copy == held);
    // The edit adds a pair, so going from 14 to 15, for example, also takes the copy past the
    // count that the block's word can hold.
    copy.edit([](std::vector<KeyValue>& pairs) { pairs.emplace_back(key("extra"), Value::int64(1)); });
    EXPECT_TRUE(holds(held, expected)) << "editing a copy leaves the original alone";
    EXPECT_FALSE(copy == held);

    // The target starts with 15 to 17 pairs of other contents, for example 40 % 3 + 15 = 16, so
    // the assignment has to replace a filled block, not just fill an empty object.
    EdgeProperties other(numbered_pairs(count % 3 + 15, "other"));
    other = held;
    EXPECT_TRUE(holds(other, expected));
    EdgeProperties moved(std::move(other));
    EXPECT_TRUE(holds(moved, expected));
    // A moved-from container must be empty, not merely in some valid state.
    EXPECT_TRUE(other.empty());
    EXPECT_TRUE(other.pairs().empty());
    copy = std::move(moved);
    EXPECT_TRUE(holds(copy, expected));
  }
}

// Runs all 64 combinations of the eight counts, so the stored form grows, shrinks, empties and
// keeps its size.
TEST(EdgePropertyPairs, AnEditKeepsWhatTheChangeLeavesAcrossEveryCount) {
  for (const std::size_t from : kCounts) {
    for (const std::size_t to : kCounts) {
      SCOPED_TRACE(fmt::format("{} to {}", from, to));
      EdgeProperties held(numbered_pairs(from));
      held.edit([&](std::vector<KeyValue>& pairs) {
        // The change receives the current pairs as a plain vector, and whatever it leaves there
        // becomes the new contents, here a whole new list.
        EXPECT_TRUE(std::ranges::equal(pairs, numbered_pairs(from)));
        pairs = numbered_pairs(to, "edited");
      });
      EXPECT_TRUE(holds(held, numbered_pairs(to, "edited")));
      EXPECT_EQ(held.empty(), to == 0);
    }
  }
}

// An edit is not rolled back. The pair popped before the throw stays gone, so 3 pairs become 2,
// and a caller that needs all or nothing has to arrange that itself.
TEST(EdgePropertyPairs, AChangeThatThrowsLeavesThePairsAsItLeftThem) {
  EdgeProperties held(numbered_pairs(3));
  EXPECT_THROW(held.edit([](std::vector<KeyValue>& pairs) {
    pairs.pop_back();
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_TRUE(holds(held, numbered_pairs(2)));
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
