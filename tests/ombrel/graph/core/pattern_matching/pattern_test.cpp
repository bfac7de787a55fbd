/*
 * Pins down how an edge's single type and type list combine into one connection filter, the exact
 * debug text of a pattern, and the independence of a copied pattern from its source. One builder
 * supplies the pattern for the last two tests, so a change to it must be mirrored in the expected
 * text. The copy test compares patterns through the same debug text, which means it notices only
 * what that text prints.
 */
#include "ombrel/graph/core/pattern_matching/pattern.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ombrel::graph::core::pattern_matching {
namespace {

// Flattens the variant to one string so that the table can compare plain text. Keys of a Many are
// written in stored order, so the {"A", "B", "A"} case also pins that the first occurrence of a
// type decides its place.
std::string filter_text(const ConnTypeFilter& filter) {
  if (std::holds_alternative<conn::Any>(filter)) return "Any";
  if (const auto* one = std::get_if<conn::One>(&filter)) return storage::debug_text(one->key);
  std::string out = "Many";
  for (const InternedKey key : std::get<conn::Many>(filter).keys) {
    out += ' ';
    out += storage::debug_text(key);
  }
  return out;
}

// Interns the name again and prints the resulting key, so the expected strings don't depend on how
// a key is shown.
std::string key_text(std::string_view name) {
  return storage::debug_text(InternedKey::from_name(name));
}

// Duplicates must not force a Many: {"KNOWS", "KNOWS"} ends as the single key. An empty list
// counts like an absent one, so both "T" rows give the same filter, and only with neither a type
// nor a list is the result Any.
TEST(PatternModel, ConnFilterDeduplicatesTypesAndFallsBackToTheFirstType) {
  struct Case {
    std::optional<std::string> type;
    std::optional<std::vector<std::string>> types;
    std::string expected;
  };
  const Case cases[] = {
      {"KNOWS", std::vector<std::string>{"KNOWS", "KNOWS"}, key_text("KNOWS")},
      {"A", std::vector<std::string>{"A", "B", "A"}, fmt::format("Many {} {}", key_text("A"), key_text("B"))},
      {std::nullopt, std::nullopt, "Any"},
      {"T", std::vector<std::string>{}, key_text("T")},
      {"T", std::nullopt, key_text("T")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EdgePattern edge;
    edge.connection_type = c.type;
    edge.connection_types = c.types;
    EXPECT_EQ(filter_text(edge.conn_filter()), c.expected);
  }
}

// (n:Person {every matcher kind})-[r:A|B*1..3 filtered]->(m)
Pattern full_pattern() {
  NodePattern n;
  n.variable = "n";
  n.node_type = "$lbl";
  n.label_params = {ParamLabel{0, "lbl"}};
  PropertyMatchers props;
  props["a"] = matcher::Equals{Value::int64(30)};
  props["b"] = matcher::EqualsParam{"p"};
  props["c"] = matcher::EqualsVar{"x"};
  props["d"] = matcher::EqualsNodeProp{"o", "id"};
  props["e"] = matcher::In{MembershipSet({Value::int64(1), Value::null()})};
  props["f"] = matcher::GreaterThan{Value::int64(1)};
  props["g"] = matcher::GreaterOrEqual{Value::float64(0.5)};
  props["h"] = matcher::LessThan{Value::int64(2)};
  props["i"] = matcher::LessOrEqual{Value::int64(3)};
  props["j"] = matcher::Range{Value::int64(1), true, Value::int64(9), false};
  props["k"] = matcher::StartsWith{"a\"b"};
  props["l"] = matcher::Contains{"c"};
  props["m"] = matcher::EndsWith{"d"};
  n.properties = std::move(props);

  // needs_path_info and properties are left alone here, so the "true" and "None" printed for them
  // in the expected text are the defaults of EdgePattern.
  EdgePattern r;
  r.variable = "r";
  r.connection_type = "A";
  r.connection_types = std::vector<std::string>{"A", "B"};
  r.direction = EdgeDirection::Outgoing;
  r.var_length = std::pair<std::uint64_t, std::uint64_t>{1, 3};
  r.skip_target_type_check = true;
  r.edge_filter = RelEdgeFilter{
      rel::And{{rel::True{}, rel::False{}, rel::TypeIn{{InternedKey{123}}},
                rel::Property{"w", PropOp::Ge, Value::float64(0.5)}, rel::StartNodeIsPeer{},
                rel::EndNodeIsPeer{}, rel::StartNodeIs{5}, rel::EndNodeIs{6},
                rel::Or{{rel::Not{RelEdgePredicate{rel::False{}}}}}}},
      AnchorSide::Target};

  NodePattern m;
  m.variable = "m";
  // An empty map is not the same as no map: this prints as Some({}), while the edge above prints
  // None.
  m.properties = PropertyMatchers{};
  return Pattern{{n, r, m}};
}

TEST(PatternModel, DebugFormIsFixed) {
  // The set's own debug text is substituted for @SET@, so this test does not fix how a
  // MembershipSet prints or orders its values.
  const std::string set = MembershipSet({Value::int64(1), Value::null()}).debug();
  std::string expected =
      "Pattern { elements: [Node(NodePattern { variable: Some(\"n\"), node_type: Some(\"$lbl\"), "
      "extra_labels: [], alt_labels: None, properties: Some({\"a\": Equals(Int64(30)), "
      "\"b\": EqualsParam(\"p\"), \"c\": EqualsVar(\"x\"), "
      "\"d\": EqualsNodeProp { var: \"o\", prop: \"id\" }, \"e\": In(@SET@), \"f\": GreaterThan(Int64(1)), \"g\": GreaterOrEqual(Float64(0.5)), "
          "\"h\": LessThan(Int64(2)), \"i\": LessOrEqual(Int64(3)), "
          "\"j\": Range { lower: Int64(1), lower_inclusive: true, upper: Int64(9), "
          "upper_inclusive: false }, \"k\": StartsWith(\"a\\\"b\"), \"l\": Contains(\"c\"), "
          "\"m\": EndsWith(\"d\")}), label_params: [ParamLabel { slot: 0, param: \"lbl\" }] }), "
          "Edge(EdgePattern { variable: Some(\"r\"), connection_type: Some(\"A\"), "
          "connection_types: Some([\"A\", \"B\"]), direction: Outgoing, properties: None, "
          "var_length: Some((1, 3)), needs_path_info: true, skip_target_type_check: true, "
          "edge_filter: Some(RelEdgeFilter { predicate: And([True, False, "
          "TypeIn([InternedKey(123)]), Property { prop: \"w\", op: Ge, value: Float64(0.5) }, "
          "StartNodeIsPeer, EndNodeIsPeer, StartNodeIs(NodeIndex(5)), EndNodeIs(NodeIndex(6)), "
          "Or([Not(False)])]), anchor: Target }), type_params: [] }), "
          "Node(NodePattern { variable: Some(\"m\"), node_type: None, extra_labels: [], "
          "alt_labels: None, properties: Some({}), label_params: [] })] }";
  // The 5 is the length of "@SET@". The marker has to stay in the text, since replace throws when
  // find returns npos.
  expected.replace(expected.find("@SET@"), 5, set);
  EXPECT_EQ(debug_string(full_pattern()), expected);
}

TEST(PatternModel, EditingACopyLeavesTheSourceUnchanged) {
  const Pattern source = full_pattern();
  const std::string before = debug_string(source);
  Pattern copy = source;
  EXPECT_EQ(debug_string(copy), before);

  // The edits below reach through each layer that a shallow copy could share: the property map, a
  // variant inside it, the label list, the nested predicate lists, a boxed child and the type
  // list.
  auto& node = std::get<NodePattern>(copy.elements[0]);
  (*node.properties)["a"] = matcher::Equals{Value::string("changed")};
  std::get<matcher::Range>((*node.properties)["j"]).upper = Value::int64(100);
  node.node_type = "Other";
  node.extra_labels.push_back("Extra");
  auto& edge = std::get<EdgePattern>(copy.elements[1]);
  // The path relies on the order in full_pattern: the Or is the last item of the And, and the Not
  // is the first item of that Or. std::get throws if another alternative stands there.
  auto& items = std::get<rel::And>(edge.edge_filter->predicate).items;
  auto& inner_or = std::get<rel::Or>(items.back()).items;
  *std::get<rel::Not>(inner_or.front()).child = rel::True{};
  items.front() = rel::False{};
  edge.connection_types->back().append("C");

  // Proves that the edits reached the printed text; without it, the next check would also pass if
  // nothing had been changed.
  EXPECT_NE(debug_string(copy), before);
  EXPECT_EQ(debug_string(source), before);
}

}  // namespace
}  // namespace ombrel::graph::core::pattern_matching
