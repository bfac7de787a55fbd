/*
 * Evaluates a relationship predicate tree against one edge by recursion, with True, False and
 * Unknown as results. Leaves answer from the edge type, the endpoints and the orientation, or look
 * up a property and compare it with an operand. And, Or and Not then combine the results of their
 * children. Nothing is kept between calls.
 */
#include "ombrel/graph/core/pattern_matching/rel_predicate.hpp"

#include <algorithm>

#include "common/overloaded.hpp"
#include "ombrel/graph/dir_graph/node_data.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using common::Overloaded;
using datatypes::Kind;
using datatypes::Truth;

Truth truth(bool value) { return value ? Truth::True : Truth::False; }

// Unknown stays Unknown, so negating a test on a missing property does not turn it into a match.
Truth negate(Truth value) {
  if (value == Truth::Unknown) return value;
  return value == Truth::True ? Truth::False : Truth::True;
}

Truth text_test(PropOp op, const Value& property, const Value& operand) {
  // A non-string on either side is False, not Unknown, so a Not around this test yields True.
  if (!property.is(Kind::String) || !operand.is(Kind::String)) return Truth::False;
  const std::string_view text = property.as_string();
  const std::string_view part = operand.as_string();
  if (op == PropOp::StartsWith) return truth(text.starts_with(part));
  if (op == PropOp::EndsWith) return truth(text.ends_with(part));
  return truth(text.find(part) != std::string_view::npos);
}

Truth compare(PropOp op, const Value& property, const Value& operand) {
  switch (op) {
    case PropOp::Eq: return datatypes::predicate_values_equal(property, operand);
    // Ne is built from equality, so an Unknown equality leaves Ne Unknown as well.
    case PropOp::Ne: return negate(datatypes::predicate_values_equal(property, operand));
    case PropOp::Gt: return datatypes::ordering_matches(property, operand, datatypes::is_greater);
    case PropOp::Ge: return datatypes::ordering_matches(property, operand, datatypes::is_greater_or_equal);
    case PropOp::Lt: return datatypes::ordering_matches(property, operand, datatypes::is_less);
    case PropOp::Le: return datatypes::ordering_matches(property, operand, datatypes::is_less_or_equal);
    default: return text_test(op, property, operand);
  }
}

Truth property_test(const rel::Property& test, const dir_graph::EdgeData& record) {
  const InternedKey key = InternedKey::from_name(test.prop);
  const auto pairs = record.properties.pairs();
  const auto found = std::find_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == key; });
  // Settled before the operator is looked at: even Ne is Unknown when the property is missing or
  // either side is Null.
  if (found == pairs.end() || found->second.is_null() || test.value.is_null()) return Truth::Unknown;
  return compare(test.op, found->second, test.value);
}

}  // namespace

// The edge's facts pass unchanged through the recursion; only the predicate node changes. A Not
// must hold a child, because its pointer is dereferenced unchecked.
Truth eval_nullable(const RelEdgePredicate& predicate, InternedKey edge_type, bool orientation, std::uint32_t start,
                    std::uint32_t end, const dir_graph::EdgeData& record) {
  const auto eval = [&](const RelEdgePredicate& child) {
    return eval_nullable(child, edge_type, orientation, start, end, record);
  };
  // And stops at the first False and Or at the first True; otherwise an Unknown child decides.
  const auto fold = [&](const std::vector<RelEdgePredicate>& items, Truth decisive) {
    bool unknown = false;
    for (const RelEdgePredicate& item : items) {
      const Truth value = eval(item);
      if (value == decisive) return decisive;
      unknown = unknown || value == Truth::Unknown;
    }
    // No child was decisive here. And of True and Unknown is Unknown, while And of True, Unknown
    // and False has already returned False. An empty And is True and an empty Or is False.
    return unknown ? Truth::Unknown : negate(decisive);
  };
  // On a self-loop the peer is both the start and the end node, so both peer tests hold whatever
  // the orientation says.
  const bool self_loop = start == end;
  return std::visit(
      Overloaded{[](const rel::True&) { return Truth::True; }, [](const rel::False&) { return Truth::False; },
                 [&](const rel::TypeIn& p) {
                   return truth(std::find(p.types.begin(), p.types.end(), edge_type) != p.types.end());
                 },
                 [&](const rel::Property& p) { return property_test(p, record); },
                 [&](const rel::StartNodeIsPeer&) { return truth(self_loop || orientation); },
                 [&](const rel::EndNodeIsPeer&) { return truth(self_loop || !orientation); },
                 [&](const rel::StartNodeIs& p) { return truth(start == p.node); },
                 [&](const rel::EndNodeIs& p) { return truth(end == p.node); },
                 [&](const rel::And& p) { return fold(p.items, Truth::False); },
                 [&](const rel::Or& p) { return fold(p.items, Truth::True); },
                 [&](const rel::Not& p) { return negate(eval(*p.child)); }},
      predicate);
}

}  // namespace ombrel::graph::core::pattern_matching
