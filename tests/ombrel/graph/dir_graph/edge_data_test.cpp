#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/datatypes/value_order.hpp"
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
  const std::vector<KeyValue> expected = {{key("since"), Value::int64(1999)}, {key("weight"), Value::float64(0.5)}};
  EXPECT_TRUE(std::ranges::equal(edge->properties.pairs(), expected));
  EXPECT_EQ(interner.size(), 3u);
  for (const char* name : {"KNOWS", "since", "weight"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(interner.try_resolve(key(name)), name);
  }
}

TEST(EdgeData, CreateReusesRegisteredNamesAndAcceptsATypeNamedLikeAProperty) {
  StringInterner interner;
  ASSERT_TRUE(EdgeData::create("KNOWS", knows_properties(), interner));
  const auto again = EdgeData::create("weight", PropMap::from_borrowed({{"weight", Value::string("heavy")}}), interner);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->conn_type, key("weight"));
  ASSERT_EQ(again->properties.pairs().size(), 1u);
  EXPECT_EQ(again->properties.pairs()[0].first, key("weight"));
  EXPECT_EQ(interner.size(), 3u);

  const auto bare = EdgeData::create("LIKES", PropMap(), interner);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->properties.empty());
  EXPECT_EQ(interner.try_resolve(key("LIKES")), "LIKES");
}

TEST(EdgeData, CreateRefusesAnEdgeWhoseNameCollidesAndRegistersNothing) {
  struct Case {
    const char* colliding;  // the name whose key another name already holds
  };
  for (const Case c : {Case{"KNOWS"}, Case{"since"}, Case{"weight"}}) {
    SCOPED_TRACE(c.colliding);
    StringInterner interner;
    const InternedKey taken = key(c.colliding);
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

}  // namespace
}  // namespace ombrel::graph::dir_graph
