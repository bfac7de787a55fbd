/*
 * Evaluates relationship predicates in three-valued logic, where a result is True, False or
 * Unknown. The table keeps the edge type, the orientation and the two nodes fixed and varies only
 * the predicate and the edge's weight. The second test does the reverse for the peer predicates:
 * it varies orientation and nodes on one edge.
 */
#include "ombrel/graph/core/pattern_matching/rel_predicate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ombrel/graph/dir_graph/node_data.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using datatypes::Truth;
using dir_graph::EdgeData;

// The key "w" is stored twice on purpose. A lookup that took the later entry would compare -1, and
// the row that expects 4 to equal 4 would fail.
EdgeData weighted_edge(Value weight) {
  return EdgeData{InternedKey::from_name("R"),
                  dir_graph::EdgeProperties({{InternedKey::from_name("w"), std::move(weight)},
                                             {InternedKey::from_name("w"), Value::int64(-1)}})};
}

RelEdgePredicate weight(PropOp op, Value operand) { return rel::Property{"w", op, std::move(operand)}; }
// No edge built here has the property "absent", so this is a leaf that evaluates to Unknown
// whatever its operand is.
RelEdgePredicate missing() { return rel::Property{"absent", PropOp::Eq, Value::int64(1)}; }
// The child is moved into a box because a predicate can't directly contain another value of its
// own type.
RelEdgePredicate not_of(RelEdgePredicate child) { return rel::Not{common::Box<RelEdgePredicate>(std::move(child))}; }

// False decides an And and True decides an Or even beside an Unknown; otherwise the Unknown
// carries through, and Not leaves it Unknown. Empty lists give the neutral value: True for And,
// False for Or.
TEST(RelEdgePredicate, Cases) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    RelEdgePredicate predicate;
    Value weight;
    Truth expected;
  };
  // Unknown and False are easy to confuse in these rows. Ordering a string against a number is
  // Unknown, but NaN against a number is False. A text test on the number 12 is False, while a
  // Null operand makes it Unknown. Comparing [1] with [null] is Unknown, because the only pair of
  // elements is undetermined.
  const Case cases[] = {
      {"And stops at False before a missing property", rel::And{{rel::False{}, missing()}}, Value::int64(1), Truth::False},
      {"And with a missing property", rel::And{{rel::True{}, missing()}}, Value::int64(1), Truth::Unknown},
      {"And of nothing", rel::And{}, Value::int64(1), Truth::True},
      {"Or stops at True after a missing property", rel::Or{{missing(), rel::True{}}}, Value::int64(1), Truth::True},
      {"Or with a missing property", rel::Or{{rel::False{}, missing()}}, Value::int64(1), Truth::Unknown},
      {"Or of nothing", rel::Or{}, Value::int64(1), Truth::False},
      {"Not of a missing property", not_of(missing()), Value::int64(1), Truth::Unknown},
      {"Not swaps", not_of(rel::True{}), Value::int64(1), Truth::False},
      {"Gt 5 on 7.5", weight(PropOp::Gt, Value::int64(5)), Value::float64(7.5), Truth::True},
      {"Gt 5 on a String", weight(PropOp::Gt, Value::int64(5)), Value::string("7.5"), Truth::Unknown},
      {"Gt 5 on NaN", weight(PropOp::Gt, Value::int64(5)), Value::float64(kNaN), Truth::False},
      {"Ge at the value", weight(PropOp::Ge, Value::float64(7.0)), Value::int64(7), Truth::True},
      {"Lt above", weight(PropOp::Lt, Value::int64(7)), Value::int64(7), Truth::False},
      {"Le at the value", weight(PropOp::Le, Value::int64(7)), Value::int64(7), Truth::True},
      {"Eq across number kinds", weight(PropOp::Eq, Value::float64(3.0)), Value::int64(3), Truth::True},
      {"Ne across number kinds", weight(PropOp::Ne, Value::float64(3.0)), Value::int64(3), Truth::False},
      {"Ne 3 on Null", weight(PropOp::Ne, Value::int64(3)), Value::null(), Truth::Unknown},
      {"Gt with a Null operand", weight(PropOp::Gt, Value::null()), Value::int64(7), Truth::Unknown},
      {"StartsWith with a Null operand", weight(PropOp::StartsWith, Value::null()), Value::string("ab"), Truth::Unknown},
      {"StartsWith on the Int64 12", weight(PropOp::StartsWith, Value::string("1")), Value::int64(12), Truth::False},
      {"StartsWith", weight(PropOp::StartsWith, Value::string("a")), Value::string("ab"), Truth::True},
      {"Contains", weight(PropOp::Contains, Value::string("b")), Value::string("abc"), Truth::True},
      {"EndsWith", weight(PropOp::EndsWith, Value::string("a")), Value::string("abc"), Truth::False},
      {"Eq of lists with a null element", weight(PropOp::Eq, Value::list({Value::null()})),
       Value::list({Value::int64(1)}), Truth::Unknown},
      {"the first entry of a repeated key counts", weight(PropOp::Eq, Value::int64(4)), Value::int64(4), Truth::True},
      {"an empty TypeIn", rel::TypeIn{}, Value::int64(1), Truth::False},
      {"TypeIn holding the type", rel::TypeIn{{InternedKey::from_name("Q"), InternedKey::from_name("R")}}, Value::int64(1),
       Truth::True},
      {"StartNodeIs", rel::StartNodeIs{1}, Value::int64(1), Truth::True},
      {"EndNodeIs another node", rel::EndNodeIs{1}, Value::int64(1), Truth::False},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The false flag means that the end node is the peer, so 1 is the start and 2 is the end. That
    // is why StartNodeIs{1} holds and EndNodeIs{1} does not.
    EXPECT_EQ(eval_nullable(c.predicate, InternedKey::from_name("R"), false, 1, 2, weighted_edge(c.weight)), c.expected);
  }
}

TEST(RelEdgePredicate, PeersFollowTheOrientationExceptOnASelfLoop) {
  const EdgeData edge = weighted_edge(Value::int64(0));
  const InternedKey type = edge.conn_type;
  // For two distinct nodes exactly one of the peer predicates holds, and the flag decides which.
  // When both ends are node 3 the peer sits at both ends, so the flag must have no effect.
  for (const bool orientation : {false, true}) {
    SCOPED_TRACE(orientation ? "start node is the peer" : "end node is the peer");
    EXPECT_EQ(eval_nullable(rel::StartNodeIsPeer{}, type, orientation, 1, 2, edge), orientation ? Truth::True : Truth::False);
    EXPECT_EQ(eval_nullable(rel::EndNodeIsPeer{}, type, orientation, 1, 2, edge), orientation ? Truth::False : Truth::True);
    EXPECT_EQ(eval_nullable(rel::StartNodeIsPeer{}, type, orientation, 3, 3, edge), Truth::True) << "self-loop";
    EXPECT_EQ(eval_nullable(rel::EndNodeIsPeer{}, type, orientation, 3, 3, edge), Truth::True) << "self-loop";
  }
}

}  // namespace
}  // namespace ombrel::graph::core::pattern_matching
