#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/box.hpp"
#include "common/inline_vector.hpp"
#include "ombrel/datatypes/membership.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

// The parsed form of one MATCH path pattern and the records a match of it is handed back in.
// Every type is a plain value: copying one copies all of its parts (a MembershipSet's
// immutable index may stay shared), and nothing in a pattern refers to a graph.
namespace ombrel::graph::core::pattern_matching {

using datatypes::MembershipSet;
using datatypes::Value;
using storage::InternedKey;

// A label or type position filled from a query parameter.
struct ParamLabel {
  // Node without alternation: 0 is node_type, k >= 1 is extra_labels[k-1]. Node with
  // alternation: the index in alt_labels. Relationship: the index in connection_types (0 is
  // also connection_type).
  std::size_t slot = 0;
  std::string param;  // without the "$"
};

// The variants of PropertyMatcher, in their fixed order. The parser builds the first four;
// the planner pushes WHERE comparisons into the others.
namespace matcher {
struct Equals { Value value; };
struct EqualsParam { std::string param; };
struct EqualsVar { std::string variable; };  // a variable of the current row
struct EqualsNodeProp { std::string var; std::string prop; };
struct In { MembershipSet set; };
struct GreaterThan { Value value; };
struct GreaterOrEqual { Value value; };
struct LessThan { Value value; };
struct LessOrEqual { Value value; };
struct Range {
  Value lower;
  bool lower_inclusive = true;
  Value upper;
  bool upper_inclusive = true;
};
struct StartsWith { std::string text; };
struct Contains { std::string text; };
struct EndsWith { std::string text; };
// STARTS WITH, CONTAINS or ENDS WITH of the stored text mapped to lower or upper case first,
// as toLower and toUpper map it; a value that is no String never matches.
enum class TextCase : std::uint8_t { Lower, Upper };
enum class TextTest : std::uint8_t { StartsWith, Contains, EndsWith };
struct CaseMappedText {
  TextCase mapping = TextCase::Lower;
  TextTest test = TextTest::StartsWith;
  std::string text;
};
}  // namespace matcher

// One inline property test.
using PropertyMatcher =
    std::variant<matcher::Equals, matcher::EqualsParam, matcher::EqualsVar,
                 matcher::EqualsNodeProp, matcher::In, matcher::GreaterThan,
                 matcher::GreaterOrEqual, matcher::LessThan, matcher::LessOrEqual,
                 matcher::Range, matcher::StartsWith, matcher::Contains, matcher::EndsWith,
                 matcher::CaseMappedText>;

// Inline property tests by property name, ordered by name (byte order) so that equal maps
// render alike. Every entry must hold.
using PropertyMatchers = std::map<std::string, PropertyMatcher>;

enum class EdgeDirection : std::uint8_t { Outgoing, Incoming, Both };
enum class AnchorSide : std::uint8_t { Source, Target };
enum class PropOp : std::uint8_t { Eq, Ne, Gt, Ge, Lt, Le, StartsWith, Contains, EndsWith };

struct RelEdgePredicate;

// The variants of RelEdgePredicate, in their fixed order.
namespace rel {
struct True {};
struct False {};
struct TypeIn { std::vector<InternedKey> types; };
struct Property {
  std::string prop;
  PropOp op = PropOp::Eq;
  Value value;
};
struct StartNodeIsPeer {};
struct EndNodeIsPeer {};
struct StartNodeIs { std::uint32_t node = 0; };
struct EndNodeIs { std::uint32_t node = 0; };
struct And { std::vector<RelEdgePredicate> items; };
struct Or { std::vector<RelEdgePredicate> items; };
struct Not { common::Box<RelEdgePredicate> child; };
}  // namespace rel

// A relationship predicate tree, evaluated with three-valued logic.
struct RelEdgePredicate
    : std::variant<rel::True, rel::False, rel::TypeIn, rel::Property, rel::StartNodeIsPeer,
                   rel::EndNodeIsPeer, rel::StartNodeIs, rel::EndNodeIs, rel::And, rel::Or,
                   rel::Not> {
  using variant::variant;
};

// A relationship filter pushed down by the planner. The peer tests refer to the endpoint
// opposite the anchor.
struct RelEdgeFilter {
  RelEdgePredicate predicate;
  AnchorSide anchor = AnchorSide::Source;
};

// The connection-type restriction of a relationship pattern.
namespace conn {
struct Any {};
struct One { InternedKey key; };
struct Many { std::vector<InternedKey> keys; };  // two or more distinct keys, first seen first
}  // namespace conn
using ConnTypeFilter = std::variant<conn::Any, conn::One, conn::Many>;

struct NodePattern {
  std::optional<std::string> variable;
  std::optional<std::string> node_type;  // the first label; a parameter label is "$" + name
  std::vector<std::string> extra_labels;  // the rest of a label chain (n:A:B:C)
  // Label alternation (n:A|B): node_type first, no duplicates; present only with a '|'.
  std::optional<std::vector<std::string>> alt_labels;
  std::optional<PropertyMatchers> properties;  // absent without a {...} block
  std::vector<ParamLabel> label_params;
};

struct EdgePattern {
  std::optional<std::string> variable;
  std::optional<std::string> connection_type;  // a parameter type is "$" + name
  // Type alternation -[:A|B]-: connection_type first, duplicates kept; present only with '|'.
  std::optional<std::vector<std::string>> connection_types;
  EdgeDirection direction = EdgeDirection::Both;
  std::optional<PropertyMatchers> properties;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> var_length;  // inclusive hop range
  bool needs_path_info = true;          // record each hop for path results
  bool skip_target_type_check = false;  // the type already implies the next node's labels
  std::optional<RelEdgeFilter> edge_filter;
  std::vector<ParamLabel> type_params;

  // The keys of connection_types (each once, first seen first) when it is non-empty, else the
  // key of connection_type, else Any.
  ConnTypeFilter conn_filter() const;
};

using PatternElement = std::variant<NodePattern, EdgePattern>;

// One path pattern: Node, Edge, Node, ..., Node.
struct Pattern {
  std::vector<PatternElement> elements;
};

// One step of a recorded path.
struct PathHop {
  InternedKey connection_type;
  std::uint32_t node = 0;  // the node reached
  std::uint32_t edge = 0;  // the relationship followed
};

// The variants of MatchBinding: what a variable is bound to.
namespace binding {
// A node's full record as a match binds it.
struct NodeRecord {
  std::string node_type;
  std::string title;
  Value id;
  std::map<std::string, Value> properties;
};
// The record is boxed so that a binding stays as small as the references, relationships and
// paths that most matches hold: a match copies its bindings at every hop.
struct Node {
  std::uint32_t index = 0;
  common::Box<NodeRecord> record;
};
struct NodeRef { std::uint32_t index = 0; };
struct Edge {
  InternedKey connection_type;
  std::uint32_t from = 0;  // in the direction of travel, not the stored direction
  std::uint32_t to = 0;
  std::uint32_t edge = 0;
};
struct VarPath {
  std::vector<PathHop> steps;  // empty where the expansion keeps only endpoints
  std::uint32_t hops = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};
}  // namespace binding
using MatchBinding = std::variant<binding::Node, binding::NodeRef, binding::Edge, binding::VarPath>;

// The recorded hops of single-hop relationships that need path info.
struct MatchPath {
  std::uint32_t start = 0;
  std::vector<PathHop> hops;
};

// What a match binds, (variable, binding) in binding order. Up to two bindings (the two nodes
// of one hop) are held in the match itself, so that a list of such matches takes no heap block
// per match; a third moves them all to the heap.
using MatchBindings = common::InlineVector<std::pair<std::string, MatchBinding>, 2>;

// One match of a pattern.
struct PatternMatch {
  MatchBindings bindings;
  std::optional<MatchPath> path;
};

// Fixed debug forms, shared with the expressions that hold patterns:
// `Pattern { elements: [Node(NodePattern { variable: Some("n"), ... })] }`.
std::string debug_string(const Pattern& pattern);
std::string debug_string(const PatternElement& element);
std::string debug_string(const NodePattern& node);
std::string debug_string(const EdgePattern& edge);
std::string debug_string(const PropertyMatcher& matcher);
std::string debug_string(const PropertyMatchers& matchers);  // {"a": Equals(Int64(1))}
std::string debug_string(const RelEdgePredicate& predicate);
std::string debug_string(const RelEdgeFilter& filter);
std::string debug_string(const ParamLabel& label);
std::string_view debug_name(EdgeDirection direction);
std::string_view debug_name(AnchorSide anchor);
std::string_view debug_name(PropOp op);

}  // namespace ombrel::graph::core::pattern_matching
