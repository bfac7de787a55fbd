/*
 * Exercises grouping that keys rows by node index where it can and falls back to keying by value.
 * A key names a variable to be taken by identity, or holds nothing and is grouped by value. When a
 * grouping run meets a full node value under an identity key, it answers with false or an empty
 * optional, and run calls it once more with identity switched off. That switch is state of the
 * object, so the tests build a new one for each sequence of runs.
 */
#include "ombrel/graph/languages/cypher/executor/aggregation/identity_regrouping.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::graph::languages::cypher::executor::aggregation {
namespace {

using datatypes::Value;

// Key 0 groups `a` by identity, key 1 is grouped by value though its rows bind `b`.
IdentityRegrouping a_by_identity() { return IdentityRegrouping({std::string("a"), std::nullopt}); }

// A full node value, as opposed to the bare reference made by Value::node_ref; only the former
// forces grouping by value.
Value node_value(std::uint32_t index) {
  return Value::node(datatypes::NodeValue{.id = index, .labels = {"A"}, .properties = {}});
}

TEST(IdentityRegrouping, KeysARowByTheNodeItBindsUnlessItHoldsAValueThere) {
  struct Case {
    const char* what;
    bool bind_a;
    bool project_a;
    // The expected node index for key 0, or nothing where the row has to be keyed by value.
    std::optional<std::uint32_t> key_0;
  };
  const Case cases[] = {
      {"a bound node", true, false, 7},
      {"a value under the name hides the binding, as reading the variable does", true, true, std::nullopt},
      {"a value alone", false, true, std::nullopt},
      {"nothing under the name", false, false, std::nullopt},
  };
  const IdentityRegrouping identity = a_by_identity();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResultRow row;
    if (c.bind_a) row.nodes.insert("a", 7);
    if (c.project_a) row.projected.insert("a", node_value(7));
    // Bound in every case, so the null result for key 1 comes from the key being by value and not
    // from a missing binding.
    row.nodes.insert("b", 3);
    const std::uint32_t* node = identity.node(row, 0);
    EXPECT_EQ(node == nullptr ? std::nullopt : std::optional(*node), c.key_0);
    EXPECT_EQ(identity.node(row, 1), nullptr) << "a key by value is never keyed by a node";
  }
}

// A node reference and a Null leave identity grouping valid, and so does a node value under key 1,
// which is grouped by value already.
TEST(IdentityRegrouping, ANodeValueUnderAnIdentityKeyCallsForGroupingByValue) {
  const IdentityRegrouping identity = a_by_identity();
  EXPECT_TRUE(identity.meets_node_value(0, node_value(7)));
  EXPECT_FALSE(identity.meets_node_value(0, Value::node_ref(7)));
  EXPECT_FALSE(identity.meets_node_value(0, Value::null()));
  EXPECT_FALSE(identity.meets_node_value(1, node_value(7)));
}

// The runs `run` makes, each noting whether it keyed by identity and what the bound row gave.
struct Runs {
  std::vector<bool> by_identity;
  std::vector<bool> keyed_by_node;
};

TEST(IdentityRegrouping, AMetNodeValueRunsTheGroupingAgainByValue) {
  ResultRow row;
  row.nodes.insert("a", 7);
  struct Case {
    const char* what;
    // False asks for another run, true accepts the result, and an error ends the grouping at once.
    // With {false, true}, the first run is by identity and the second by value.
    std::vector<std::expected<bool, std::string>> answers;  // of each run in turn
    std::vector<bool> by_identity;
    std::expected<bool, std::string> result;
  };
  const Case cases[] = {
      {"no node value met: one run", {true}, {true}, true},
      {"a node value met: a second run, by value", {false, true}, {true, false}, true},
      {"a failed run ends the grouping", {std::unexpected("failed")}, {true}, std::unexpected("failed")},
      {"a failed second run is the result", {false, std::unexpected("late")}, {true, false}, std::unexpected("late")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built per case, because a second run leaves the object grouping by value and the next case
    // must start by identity.
    IdentityRegrouping identity = a_by_identity();
    Runs runs;
    const auto result = identity.run([&] {
      runs.by_identity.push_back(identity.by_identity());
      runs.keyed_by_node.push_back(identity.node(row, 0) != nullptr);
      // The push above makes the size the number of the current run, so run 1 reads answer 0 and
      // run 2 reads answer 1.
      return c.answers[runs.by_identity.size() - 1];
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(runs.by_identity, c.by_identity);
    // The row binds a and projects nothing, so node finds index 7 whenever identity is on; the two
    // lists can differ only if the switch is not respected.
    EXPECT_EQ(runs.keyed_by_node, c.by_identity) << "a run by value keys no row by its node";
  }
}

TEST(IdentityRegrouping, AnEmptyOptionalCallsForTheSecondRunLikeFalse) {
  IdentityRegrouping identity = a_by_identity();
  int runs = 0;
  // The return type is spelled out because the body yields a plain optional, while this test needs
  // the expected wrapper around it.
  const auto result = identity.run([&]() -> std::expected<std::optional<int>, std::string> {
    ++runs;
    // The first run, by identity, returns empty and so calls for another; the second, by value,
    // returns 5, which becomes the result.
    return identity.by_identity() ? std::nullopt : std::optional(5);
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::optional(5));
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(identity.meets_node_value(0, node_value(7))) << "by value, nothing calls for a third run";
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::aggregation
