/*
 * Pins the text by which each clause is shown and the labels that a clause's patterns contribute
 * to it. Small builders make the clauses, the golden table pairs them with their expected names,
 * and a list indexed by variant position then proves that no clause form was left out. The last
 * test checks clause_label_slots by itself, on the order and merging of labels.
 */
#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/languages/cypher/ast/tree_builders.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace ast;
using namespace ast::testing;  // NOLINT: test builders
using core::pattern_matching::EdgePattern;
using core::pattern_matching::NodePattern;

// Gives the predicate variable.x = 1. The display shows just that a filter exists, so its content
// is of no matter here.
Predicate filter_on(std::string variable) { return compare(prop(std::move(variable), "x"), ComparisonOp::Equals, int_lit(1)); }

// Leaves alt_labels unset unless alternatives are given, and an unset label makes a node that adds
// nothing to the display.
NodePattern labelled(std::string variable, std::optional<std::string> label,
                     std::optional<std::vector<std::string>> alternatives = std::nullopt) {
  NodePattern node;
  node.variable = std::move(variable);
  node.node_type = std::move(label);
  node.alt_labels = std::move(alternatives);
  return node;
}

// (a:Person)-[:KNOWS]->(b:Person), (c)
MatchClause people_match() {
  // The relationship type stays out of the clause's text: the display of this pattern lists node
  // labels alone.
  EdgePattern knows;
  knows.connection_type = "KNOWS";
  MatchClause match;
  match.patterns.push_back(Pattern{{labelled("a", "Person"), knows, labelled("b", "Person")}});
  match.patterns.push_back(Pattern{{labelled("c", std::nullopt)}});
  return match;
}

MatchClause alternation_match() {
  MatchClause match;
  // The first alternative is also the node's own type. The display must print A|B from the
  // alternatives and not name A a second time.
  match.patterns.push_back(Pattern{{labelled("n", "A", std::vector<std::string>{"A", "B"})}});
  return match;
}

MatchClause bare_match() {
  MatchClause match;
  match.patterns.push_back(node_pattern("n"));
  return match;
}

// These aggregates are filled by position, so a field added or moved in the ast types changes what
// the values here mean.
ReturnClause return_n() { return ReturnClause{{ReturnItem{var("n"), std::nullopt}}, false, std::nullopt, false, std::nullopt}; }
WithClause with_n() { return WithClause{{ReturnItem{var("n"), std::nullopt}}, false, std::nullopt, std::nullopt}; }
CypherQuery return_query() { return CypherQuery{{Clause{return_n()}}, false, false, OutputFormat::Default, {}}; }
DdlTarget person() { return DdlTarget{DdlTarget::Node{"n", "Person"}}; }
Clause schema(SchemaCommand::Kind kind) { return Clause{SchemaCommand{std::move(kind)}}; }
// Stands for an index type that the grammar accepts as a command of its own kind, apart from
// CreateIndex, and that keeps its type for the display.
Clause unsupported(DdlIndexType type) { return schema(SchemaCommand::UnsupportedIndexType{type, std::nullopt}); }

TEST(ClauseDisplay, Golden) {
  // The lambda runs at once, so the finished list can be const. The expected names are views of
  // string literals, which live for the whole program, so storing them is sound.
  const std::vector<std::pair<Clause, std::string_view>> cases = [] {
    std::vector<std::pair<Clause, std::string_view>> c;
    // Three nodes but two labels: the unlabelled c is skipped, without an empty slot or a stray
    // comma.
    c.emplace_back(Clause{people_match()}, "Match :Person, :Person");
    c.emplace_back(Clause{bare_match()}, "Match");
    c.emplace_back(Clause{OptionalMatchClause{alternation_match()}}, "OptionalMatch :A|B");
    c.emplace_back(Clause{OptionalMatchClause{bare_match()}}, "OptionalMatch");
    c.emplace_back(Clause{WhereClause{filter_on("n")}}, "Where");
    c.emplace_back(Clause{return_n()}, "Return");
    c.emplace_back(Clause{with_n()}, "With");
    c.emplace_back(Clause{OrderByClause{{OrderItem{var("o"), false, NullsPlacement::Last}}}}, "OrderBy");
    c.emplace_back(Clause{SkipClause{int_lit(5)}}, "Skip");
    c.emplace_back(Clause{LimitClause{int_lit(6)}}, "Limit");
    c.emplace_back(Clause{UnwindClause{var("xs"), "x", false}}, "Unwind");
    c.emplace_back(Clause{LoadCsvClause{true, lit(Value::string("f.csv")), "row", std::nullopt}}, "LoadCsv (with headers)");
    c.emplace_back(Clause{LoadCsvClause{false, lit(Value::string("f.csv")), "row", std::uint8_t{';'}}}, "LoadCsv");
    // The kind does not show: an Except is displayed as Union too.
    c.emplace_back(Clause{UnionClause{return_query(), true, UnionKind::Except}}, "Union");
    c.emplace_back(Clause{CreateClause{}}, "Create");
    c.emplace_back(Clause{SetClause{}}, "Set");
    c.emplace_back(Clause{DeleteClause{true, {var("d")}}}, "Delete");
    c.emplace_back(Clause{RemoveClause{}}, "Remove");
    c.emplace_back(Clause{MergeClause{}}, "Merge");
    c.emplace_back(Clause{Foreach{"i", var("is"), {}}}, "Foreach");
    c.emplace_back(Clause{CallClause{"db.labels", {}, {}}}, "Call");
    c.emplace_back(Clause{CallSubquery{{"n"}, return_query()}}, "CallSubquery");
    c.emplace_back(Clause{FusedOptionalMatchAggregate{people_match(), with_n()}}, "FusedOptionalMatchAggregate");
    c.emplace_back(Clause{FusedVectorScoreTopK{return_n(), 0, true, 10}}, "FusedVectorScoreTopK");
    c.emplace_back(Clause{FusedTextBm25TopK{return_n(), 0, {}, 10}}, "FusedTextBm25TopK");
    c.emplace_back(Clause{FusedMatchReturnAggregate{people_match(), return_n(), std::nullopt, std::nullopt, false, std::nullopt, std::nullopt}},
                   "FusedMatchReturnAggregate");
    c.emplace_back(Clause{FusedMatchWithAggregate{people_match(), with_n(), std::nullopt, std::nullopt, false}},
                   "FusedMatchWithAggregate");
    c.emplace_back(Clause{FusedOrderByTopK{return_n(), {}, 3}}, "FusedOrderByTopK");
    c.emplace_back(Clause{FusedCountAll{"c"}}, "FusedCountAll");
    c.emplace_back(Clause{FusedCountAllEdges{"c"}}, "FusedCountAllEdges");
    c.emplace_back(Clause{FusedCountByType{"t", "c", false}}, "FusedCountByType");
    c.emplace_back(Clause{FusedCountEdgesByType{"t", "c"}}, "FusedCountEdgesByType");
    c.emplace_back(Clause{FusedCountTypedNode{"Person", "c"}}, "FusedCountTypedNode :Person");
    c.emplace_back(Clause{FusedCountLabelUnion{{"A", "B", "C"}, "c"}}, "FusedCountLabelUnion :A|B|C");
    c.emplace_back(Clause{FusedCountTypedEdge{"KNOWS", "c"}}, "FusedCountTypedEdge :KNOWS");
    // The arrow gives the direction, incoming here, and the number after # is the anchor's index.
    // Several types are joined by a bar behind one colon.
    c.emplace_back(Clause{FusedCountAnchoredEdges{0, storage::Direction::Incoming,
                                                  std::vector<std::string>{"KNOWS", "LIKES"}, "c"}},
                   "FusedCountAnchoredEdges (anchor#0 ← :KNOWS|LIKES)");
    // No type list and an empty one both mean an edge of whatever type and print as :*. The next
    // case covers the empty list.
    c.emplace_back(Clause{FusedCountAnchoredEdges{0, storage::Direction::Incoming, std::nullopt, "c"}},
                   "FusedCountAnchoredEdges (anchor#0 ← :*)");
    c.emplace_back(Clause{FusedCountAnchoredEdges{12, storage::Direction::Outgoing, std::vector<std::string>{}, "c"}},
                   "FusedCountAnchoredEdges (anchor#12 → :*)");
    c.emplace_back(Clause{FusedNodeScanAggregate{bare_match(), std::nullopt, return_n()}}, "FusedNodeScanAggregate");
    c.emplace_back(Clause{FusedNodeScanAggregate{bare_match(), filter_on("n"), return_n()}},
                   "FusedNodeScanAggregate +filter");
    // k is the last field of the clause, and the suffix depends on whether a predicate is present,
    // so the filter case and the plain case differ in both parts.
    c.emplace_back(Clause{FusedNodeScanTopK{bare_match(), filter_on("n"), return_n(), {}, 5}},
                   "FusedNodeScanTopK (k=5) +filter");
    c.emplace_back(Clause{FusedNodeScanTopK{bare_match(), std::nullopt, return_n(), {}, 100}},
                   "FusedNodeScanTopK (k=100)");
    // The two labels are shown in the order of the fields, Country before City; the variables c
    // and p are not shown.
    c.emplace_back(Clause{SpatialJoin{"c", "p", "Country", "City", SpatialProbeKind::Location, std::nullopt}},
                   "SpatialJoin :Country ⊇ :City");
    c.emplace_back(Clause{FusedPathAggregate{people_match(), std::nullopt, return_n()}}, "FusedPathAggregate");
    // Every schema command.
    c.emplace_back(schema(SchemaCommand::ShowOntology{}), "ShowOntology");
    // The schema commands share one clause form, so the coverage check below is met by a single
    // one of them. A new kind of command needs its own entry here.
    c.emplace_back(schema(SchemaCommand::ShowIndexes{}), "ShowIndexes");
    // A supported index shows neither its name nor its type, while the entries after it, for
    // unsupported types, put the type in parentheses.
    c.emplace_back(schema(SchemaCommand::CreateIndex{CreateIndex{"i", DdlIndexType::Range, false, person(), {"a"}, false}}),
                   "CreateIndex");
    c.emplace_back(unsupported(DdlIndexType::Unspecified), "CreateIndex (INDEX)");
    c.emplace_back(unsupported(DdlIndexType::Range), "CreateIndex (RANGE)");
    c.emplace_back(unsupported(DdlIndexType::Text), "CreateIndex (TEXT)");
    c.emplace_back(unsupported(DdlIndexType::Point), "CreateIndex (POINT)");
    c.emplace_back(unsupported(DdlIndexType::Fulltext), "CreateIndex (FULLTEXT)");
    c.emplace_back(unsupported(DdlIndexType::Vector), "CreateIndex (VECTOR)");
    c.emplace_back(unsupported(DdlIndexType::Lookup), "CreateIndex (LOOKUP)");
    c.emplace_back(schema(SchemaCommand::DropIndex{DropIndex{{DropIndexSelector::Name{"i"}}, true}}), "DropIndex");
    // Constraint commands are nested one level deeper, and the display names the inner command:
    // Create, Drop and Show each get a name of their own.
    c.emplace_back(schema(SchemaCommand::Constraint{{ConstraintCommand::Create{
                       CreateConstraint{"c", false, person(), {"e"}, {ConstraintRequirement::Unique{}}}}}}),
                   "CreateConstraint");
    c.emplace_back(schema(SchemaCommand::Constraint{{ConstraintCommand::Drop{"c", true}}}), "DropConstraint");
    c.emplace_back(schema(SchemaCommand::Constraint{{ConstraintCommand::Show{}}}), "ShowConstraints");
    c.emplace_back(schema(SchemaCommand::ShowProcedures{}), "ShowProcedures");
    c.emplace_back(schema(SchemaCommand::ShowFunctions{}), "ShowFunctions");
    return c;
  }();
  // One flag for each alternative of the clause variant, set by the index of the form a case
  // holds.
  std::vector<bool> seen(std::variant_size_v<Clause::Form>);
  for (const auto& [clause, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(clause_display_name(clause), name);
    seen[clause.form.index()] = true;
  }
  // A form added to the variant without a case fails here with its index, which is its position in
  // the variant.
  for (std::size_t form = 0; form < seen.size(); ++form) EXPECT_TRUE(seen[form]) << "no case for clause form " << form;
  // The fixed count makes a change in the number of forms show up even when the new form has a
  // case.
  EXPECT_EQ(seen.size(), 38u);
}

TEST(ClauseDisplay, LabelSlotsFollowPatternAndElementOrder) {
  MatchClause match = people_match();
  // The alternation goes in front, so its label must come first in the result. patterns[0] is
  // copied before the temporary clause ends with the statement.
  match.patterns.insert(match.patterns.begin(), alternation_match().patterns[0]);
  NodePattern chain = labelled("d", "First");
  // An extra label is not reported: the node fills one slot, with its primary label First.
  chain.extra_labels = {"Second"};
  match.patterns.push_back(Pattern{{chain}});
  // The alternatives share a single slot, A|B. Person appears twice because duplicates are kept,
  // and the unlabelled c leaves no slot between Person and First.
  EXPECT_EQ(clause_label_slots(match.patterns), (std::vector<std::string>{"A|B", "Person", "Person", "First"}));
  EXPECT_TRUE(clause_label_slots(bare_match().patterns).empty());
  EXPECT_TRUE(clause_label_slots({}).empty());
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
