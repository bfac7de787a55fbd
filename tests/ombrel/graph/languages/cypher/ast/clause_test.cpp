/*
 * Checks that Cypher clause trees copy deeply and that their debug rendering reflects the fields
 * the tests edit. Small builders produce payloads with distinctive values, and full_clauses places
 * them in a list whose positions are part of the contract: the accessors and the edit table
 * address clauses by index. The tests copy that list or a nested query, change the copy, and
 * compare renderings, so debug_string serves both as the subject and as the means of detecting a
 * shared subtree. The last test pins the exact text for a few forms.
 */
#include "ombrel/graph/languages/cypher/ast/clause.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/ast/tree_builders.hpp"

namespace ombrel::graph::languages::cypher::ast {
namespace {

using namespace testing;  // NOLINT: test builders

// Builds the predicate n.x = i. Callers pass different numbers, so the filters of different
// builders can be told apart in a rendering.
Predicate x_is(std::int64_t i) { return compare(prop("n", "x"), ComparisonOp::Equals, int_lit(i)); }

// Optional fields are filled and flags are true, which gives the edit table something to reset,
// clear or flip. Changing a value here can turn an edit into a no-op: the limit hint is 5 because
// the table sets it to 6, and the anchor node is 7 because the table sets it to 8.
MatchClause full_match() {
  return MatchClause{{node_pattern("n"), node_pattern("m")},
                     {PathAssignment{"p", 0, true, true}},
                     5,
                     DistinctNodeHint{"n", true},
                     WhereClause{x_is(1)},
                     {{"n", 7}}};
}
// The having predicate and the group limit hint are present so that edits can remove or replace
// them. Several fused clauses embed this same value, and their edits reach into it through their
// own `return_clause`.
ReturnClause full_return() { return ReturnClause{{ReturnItem{var("n"), "a"}}, true, x_is(2), true, 3}; }
WithClause full_with() { return WithClause{{ReturnItem{var("n"), "b"}}, true, WhereClause{x_is(3)}, 4}; }
// Ascending is false and the nulls placement is First, so the edits switch them to true and Last.
// The final 1 is the return item index, which one edit resets and another changes to 2.
FusedSortKey full_sort_key() { return FusedSortKey{var("k"), false, NullsPlacement::First, 1}; }

// The variable name tells the nested queries apart: "u" sits in the union and "s" in the subquery.
// Explain, profile, the CSV format and the tag all differ from the values the edits write, so each
// of those fields can be seen to change inside a nested query too.
CypherQuery inner_query(std::string variable) {
  return CypherQuery{{Clause{ReturnClause{{ReturnItem{var(std::move(variable)), std::nullopt}}, false, std::nullopt, false, std::nullopt}}},
                     true, true, OutputFormat::Csv, {"tag"}};
}

// The elements run node, edge, node, and first_node and edge depend on that order. The first node
// and the edge carry all the details, while the second node has a label but empty lists.
CreatePattern full_create_pattern() {
  CreateNodePattern a{"a", "$l", {"B"}, {{"k", int_lit(1)}}, {ParamLabel{0, "l"}}};
  CreateEdgePattern r{"r", "$t", CreateEdgeDirection::Incoming, {{"w", int_lit(2)}}, "t"};
  CreateNodePattern b{"b", "C", {}, {}, {}};
  return CreatePattern{{{a}, {r}, {b}}};
}

// The positions are fixed for the edit table: 0 is the property item, 1 the label item and 2 the
// map item. Within the property item, path step 0 is a field and step 1 an index.
std::vector<SetItem> full_set_items() {
  return {SetItem{SetItem::Property{"n", "p", {{SetPathStep::Field{"f"}}, {SetPathStep::Index{int_lit(0)}}}, int_lit(1)}},
          SetItem{SetItem::Label{"n", "$l", "l"}}, SetItem{SetItem::Map{"n", var("m"), true}}};
}

// The two targets hold different variant alternatives, so exchanging one for the other, as the
// constraint target edit does, changes the kind as well as the names.
DdlTarget node_target() { return DdlTarget{DdlTarget::Node{"n", "Person"}}; }
DdlTarget rel_target() { return DdlTarget{DdlTarget::Relationship{"r", "KNOWS"}}; }

// Every clause form once, then one Schema clause per further command kind; every field set.
std::vector<Clause> full_clauses() {
  // The push order is load-bearing. Positions 0 to 36 follow the order of the alternatives in the
  // clause variant, and the accessors use the same numbers, so a clause inserted in the middle
  // shifts the later indexes in the edit table.
  std::vector<Clause> c;
  c.push_back({full_match()});
  // Takes the same match payload as position 0 but is stored as a type of its own, so `std::get`
  // can tell an optional match from a plain one.
  c.push_back({OptionalMatchClause{full_match()}});
  c.push_back({WhereClause{x_is(4)}});
  c.push_back({full_return()});
  c.push_back({full_with()});
  c.push_back({OrderByClause{{OrderItem{var("o"), false, NullsPlacement::Last}}}});
  c.push_back({SkipClause{int_lit(5)}});
  c.push_back({LimitClause{int_lit(6)}});
  c.push_back({UnwindClause{var("xs"), "x", true}});
  c.push_back({LoadCsvClause{true, lit(Value::string("f.csv")), "row", std::uint8_t{';'}}});
  // Intersect is the starting kind so that the edit to Except shows. The nested query is owned by
  // the clause, which makes this one of the two forms here where a shallow copy would share a
  // whole query.
  c.push_back({UnionClause{inner_query("u"), true, UnionKind::Intersect}});
  c.push_back({CreateClause{{full_create_pattern()}}});
  c.push_back({SetClause{full_set_items()}});
  c.push_back({DeleteClause{true, {var("d")}}});
  c.push_back({RemoveClause{{RemoveItem{RemoveItem::Property{"n", "p"}}, RemoveItem{RemoveItem::Label{"n", "$l", "l"}}}}});
  // The two action lists are separate copies of the same items. One edit shortens on_create and
  // another resets on_match, so the rendering has to show both lists independently.
  c.push_back({MergeClause{full_create_pattern(), full_set_items(), full_set_items()}});
  // The body holds a complete Clause, so copying this form has to recurse into the clause type
  // itself.
  c.push_back({Foreach{"i", var("is"), {Clause{DeleteClause{false, {var("i")}}}}}});
  c.push_back({CallClause{"db.labels", {{"k", int_lit(7)}}, {YieldItem{"label", "l"}}}});
  // This is the only schema command within the first 37 positions, where it stands for the Schema
  // alternative. The other commands come after position 36, because they would repeat the same
  // variant index.
  c.push_back({SchemaCommand{SchemaCommand::CreateIndex{CreateIndex{"idx", DdlIndexType::Range, true, node_target(), {"a", "b"}, true}}}});
  c.push_back({CallSubquery{{"imported"}, inner_query("s")}});
  c.push_back({FusedOptionalMatchAggregate{full_match(), full_with()}});
  // The score index is 1 and the limit 10. The edits set them to 0 and 1, so both changes stay
  // visible.
  c.push_back({FusedVectorScoreTopK{full_return(), 1, true, 10}});
  c.push_back({FusedTextBm25TopK{full_return(), 2, {full_sort_key()}, 11}});
  // The two triples use 1, 2 and 3, 4 with opposite flags, so a rendering that mixed up top_k and
  // candidate_emit would not read the same. The edits address their parts by tuple position.
  c.push_back({FusedMatchReturnAggregate{full_match(), full_return(), CountTriple{1, true, 2}, CountTriple{3, false, 4}, true, std::nullopt, std::nullopt}});
  // Holds two match clauses, the main one and an optional secondary one. The edits clear the
  // anchors of the first and reset the second, which checks that both are rendered.
  c.push_back({FusedMatchWithAggregate{full_match(), full_with(), full_match(), AggregateTopK{5, true}, true}});
  c.push_back({FusedOrderByTopK{full_return(), {full_sort_key()}, 12}});
  c.push_back({FusedCountAll{"all"}});
  c.push_back({FusedCountAllEdges{"edges"}});
  c.push_back({FusedCountByType{"t", "c", true}});
  c.push_back({FusedCountEdgesByType{"et", "ec"}});
  c.push_back({FusedCountTypedNode{"Person", "pc"}});
  c.push_back({FusedCountLabelUnion{{"A", "B"}, "lc"}});
  c.push_back({FusedCountTypedEdge{"KNOWS", "kc"}});
  // The edge types are an optional list. The edit resets the optional as a whole, so a missing
  // list has to render differently from one that holds "R".
  c.push_back({FusedCountAnchoredEdges{9, storage::Direction::Incoming, std::vector<std::string>{"R"}, "ac"}});
  c.push_back({FusedNodeScanAggregate{full_match(), x_is(8), full_return()}});
  // The scan predicate x_is(9) is separate from the where clause inside the match, which uses 1.
  // Different numbers keep the two filters distinguishable.
  c.push_back({FusedNodeScanTopK{full_match(), x_is(9), full_return(), {full_sort_key()}, 13}});
  c.push_back({SpatialJoin{"c", "p", "Region", "Place", SpatialProbeKind::Centroid, x_is(10)}});
  // Further schema commands, from index 37 on.
  c.push_back({SchemaCommand{SchemaCommand::UnsupportedIndexType{DdlIndexType::Text, "t"}}});
  // Positions 38 and 39 hold the same command with its two selector forms, by name and by
  // descriptor, because one clause can carry only one of them.
  c.push_back({SchemaCommand{SchemaCommand::DropIndex{DropIndex{{DropIndexSelector::Name{"idx"}}, true}}}});
  c.push_back({SchemaCommand{SchemaCommand::DropIndex{DropIndex{{DropIndexSelector::Descriptor{rel_target(), {"p"}}}, false}}}});
  c.push_back({SchemaCommand{SchemaCommand::ShowProcedures{{YieldItem{"name", "n"}}}}});
  // The alias starts out empty here, so the matching edit fills it in. The yield alias of the call
  // clause at position 17 covers the opposite change, from present to absent.
  c.push_back({SchemaCommand{SchemaCommand::ShowFunctions{{YieldItem{"name", std::nullopt}}}}});
  // A property type requirement carries a string while the key requirement that replaces it in one
  // edit is written without one, so both a changed payload and a changed alternative are tested.
  c.push_back({SchemaCommand{SchemaCommand::Constraint{{ConstraintCommand::Create{CreateConstraint{"c", true, node_target(), {"e"}, {ConstraintRequirement::PropertyType{"LOCAL DATETIME"}}}}}}}});
  c.push_back({SchemaCommand{SchemaCommand::Constraint{{ConstraintCommand::Drop{"c", true}}}}});
  // This command is written with no fields, as are the two after it. Their edits therefore have to
  // replace the whole alternative instead of changing a member.
  c.push_back({SchemaCommand{SchemaCommand::Constraint{{ConstraintCommand::Show{}}}}});
  c.push_back({SchemaCommand{SchemaCommand::ShowOntology{}}});
  c.push_back({SchemaCommand{SchemaCommand::ShowIndexes{}}});
  return c;
}

// Gives a reference into the caller's list, so an edit through it changes that list in place. A
// wrong position does not pass silently: `at` throws when the index is out of range, and
// `std::get` throws when the clause there holds another form. The list must be non-const.
template <class T>
T& form(std::vector<Clause>& clauses, std::size_t index) {
  return std::get<T>(clauses.at(index).form);
}
// Unwraps two variants in turn, first the clause form and then the kind of schema command.
// Position 18 and the positions from 37 on are the ones that hold a schema command.
template <class T>
T& schema(std::vector<Clause>& clauses, std::size_t index) {
  return std::get<T>(form<SchemaCommand>(clauses, index).kind);
}
// Goes one level further than schema, for positions 42 to 44. The caller still has to pick the
// alternative out of the returned command's `kind`.
ConstraintCommand& constraint(std::vector<Clause>& clauses, std::size_t index) {
  return schema<SchemaCommand::Constraint>(clauses, index).command;
}
// Relies on full_create_pattern putting a node first. The element access is unchecked, so the
// pattern must not be empty, but a different kind of element at that place makes `std::get` throw.
CreateNodePattern& first_node(CreatePattern& pattern) { return std::get<CreateNodePattern>(pattern.elements[0].kind); }
// The edge is the middle one of three elements, hence index 1. A pattern already cut down to a
// single element must not be passed here.
CreateEdgePattern& edge(CreatePattern& pattern) { return std::get<CreateEdgePattern>(pattern.elements[1].kind); }
// Reaches the first element of the first pattern, which is the node "n" in full_match. Patterns
// and elements are indexed without a check, so it has to run on a match whose patterns have not
// been cleared.
core::pattern_matching::NodePattern& pattern_node(MatchClause& m) {
  return std::get<core::pattern_matching::NodePattern>(m.patterns[0].elements[0]);
}

TEST(CypherClause, FullClauseListCoversEveryForm) {
  const auto clauses = full_clauses();
  // Comparing the variant index with the position catches both a missing form and a swapped pair.
  // The loop stops at 37 because the entries behind it are further schema commands, whose variant
  // index is 18 again, as for the entry at position 18.
  for (std::size_t i = 0; i < 37; ++i) EXPECT_EQ(clauses[i].form.index(), i);
}

TEST(CypherClause, CopiesAreIndependent) {
  const auto source = full_clauses();
  for (std::size_t i = 0; i < 37; ++i) {
    SCOPED_TRACE(i);
    // The text is taken before the copy exists, so the last comparison in the loop can detect a
    // change that reached the source through shared storage.
    const std::string before = debug_string(source[i]);
    Clause copy = source[i];
    EXPECT_EQ(debug_string(copy), before);
    // Replacing the whole payload of the copy by a default one leaves the source alone.
    std::visit([](auto& payload) { payload = std::remove_reference_t<decltype(payload)>{}; }, copy.form);
    // This guards the check that follows. If the default payload rendered like the full one, an
    // unchanged source would prove nothing, so the copy must be seen to change first.
    EXPECT_NE(debug_string(copy), before);
    EXPECT_EQ(debug_string(source[i]), before);
  }
}

TEST(CypherClause, NestedQueriesCopyIndependently) {
  // The positions matter for the accessors below: the union is clause 1 and the subquery clause 2.
  // The object is not const because form takes a non-const list, even where the test only reads.
  CypherQuery outer{{Clause{full_return()}, Clause{UnionClause{inner_query("u"), false, UnionKind::Union}},
                     Clause{CallSubquery{{"x"}, inner_query("s")}}},
                    false, false, OutputFormat::Default, {}};
  const std::string before = debug_string(outer);
  CypherQuery copy = outer;
  EXPECT_EQ(debug_string(copy), before);
  // The nested query is reached through a dereference. If copying duplicated only the handle and
  // not the query behind it, the clause added next would show up in `outer` as well.
  auto& union_query = *form<UnionClause>(copy.clauses, 1).query;
  union_query.clauses.push_back(Clause{LimitClause{int_lit(1)}});
  auto& body = *form<CallSubquery>(copy.clauses, 2).body;
  // Changes a leaf deep inside the copied subquery, from "s" to "changed". Together with the added
  // clause in the union this covers both a structural change and a change to a plain string, in
  // two different owning forms.
  std::get<E::Variable>(form<ReturnClause>(body.clauses, 0).items[0].expression.kind).name = "changed";
  EXPECT_EQ(debug_string(outer), before);
  // Checks the original union directly, with one clause left after the copy grew to two. This does
  // not depend on debug_string showing nested queries properly.
  EXPECT_EQ(form<UnionClause>(outer.clauses, 1).query->clauses.size(), 1u);
  EXPECT_NE(debug_string(copy), before);
}

// Each entry changes one field of a copy; the copy's rendering must change with it, and the
// source must stay as it was.
TEST(CypherClause, EveryFieldShowsInTheRendering) {
  using Edit = std::function<void(std::vector<Clause>&)>;
  // Each row pairs a trace name with an edit that runs on a fresh copy of full_clauses, so rows do
  // not affect each other and may stand in any order. The number passed to an accessor is a
  // position in that list. A new row must write a value the builder does not already use: the
  // order item starts with ascending false, so its edit sets true, whereas most flags start true
  // and are set to false. When a field is added to a clause, fill it in the builder and add a row
  // here.
  const std::pair<const char*, Edit> edits[] = {
      {"match patterns", [](auto& c) { form<MatchClause>(c, 0).patterns.pop_back(); }},
      {"match pattern variable", [](auto& c) { pattern_node(form<MatchClause>(c, 0)).variable = "z"; }},
      {"path variable", [](auto& c) { form<MatchClause>(c, 0).path_assignments[0].variable = "q"; }},
      {"path index", [](auto& c) { form<MatchClause>(c, 0).path_assignments[0].pattern_index = 1; }},
      {"shortest", [](auto& c) { form<MatchClause>(c, 0).path_assignments[0].is_shortest_path = false; }},
      {"all shortest", [](auto& c) { form<MatchClause>(c, 0).path_assignments[0].all_shortest = false; }},
      {"limit hint", [](auto& c) { form<MatchClause>(c, 0).limit_hint = 6; }},
      {"distinct var", [](auto& c) { form<MatchClause>(c, 0).distinct_node_hint->var = "m"; }},
      {"distinct aggregate_only", [](auto& c) { form<MatchClause>(c, 0).distinct_node_hint->aggregate_only = false; }},
      {"match where", [](auto& c) { form<MatchClause>(c, 0).where_clause.reset(); }},
      {"anchor name", [](auto& c) { form<MatchClause>(c, 0).node_anchors[0].first = "m"; }},
      {"anchor node", [](auto& c) { form<MatchClause>(c, 0).node_anchors[0].second = 8; }},
      {"optional match hint", [](auto& c) { form<OptionalMatchClause>(c, 1).limit_hint.reset(); }},
      {"where", [](auto& c) { form<WhereClause>(c, 2).predicate = x_is(40); }},
      {"return item", [](auto& c) { form<ReturnClause>(c, 3).items[0].expression = var("m"); }},
      {"return alias", [](auto& c) { form<ReturnClause>(c, 3).items[0].alias.reset(); }},
      {"return distinct", [](auto& c) { form<ReturnClause>(c, 3).distinct = false; }},
      {"return having", [](auto& c) { form<ReturnClause>(c, 3).having.reset(); }},
      {"lazy_eligible", [](auto& c) { form<ReturnClause>(c, 3).lazy_eligible = false; }},
      {"return group limit", [](auto& c) { form<ReturnClause>(c, 3).group_limit_hint = 30; }},
      {"with items", [](auto& c) { form<WithClause>(c, 4).items.clear(); }},
      {"with distinct", [](auto& c) { form<WithClause>(c, 4).distinct = false; }},
      {"with where", [](auto& c) { form<WithClause>(c, 4).where_clause.reset(); }},
      {"with group limit", [](auto& c) { form<WithClause>(c, 4).group_limit_hint.reset(); }},
      {"order expression", [](auto& c) { form<OrderByClause>(c, 5).items[0].expression = var("p"); }},
      {"order ascending", [](auto& c) { form<OrderByClause>(c, 5).items[0].ascending = true; }},
      {"order nulls", [](auto& c) { form<OrderByClause>(c, 5).items[0].nulls = NullsPlacement::First; }},
      {"skip", [](auto& c) { form<SkipClause>(c, 6).count = int_lit(50); }},
      {"limit", [](auto& c) { form<LimitClause>(c, 7).count = int_lit(60); }},
      {"unwind expression", [](auto& c) { form<UnwindClause>(c, 8).expression = var("ys"); }},
      {"unwind alias", [](auto& c) { form<UnwindClause>(c, 8).alias = "y"; }},
      {"consume_source", [](auto& c) { form<UnwindClause>(c, 8).consume_source = false; }},
      {"csv headers", [](auto& c) { form<LoadCsvClause>(c, 9).with_headers = false; }},
      {"csv source", [](auto& c) { form<LoadCsvClause>(c, 9).source = var("f"); }},
      {"csv variable", [](auto& c) { form<LoadCsvClause>(c, 9).variable = "r"; }},
      {"csv terminator", [](auto& c) { form<LoadCsvClause>(c, 9).field_terminator = std::uint8_t{','}; }},
      {"union query", [](auto& c) { form<UnionClause>(c, 10).query->explain = false; }},
      {"union query profile", [](auto& c) { form<UnionClause>(c, 10).query->profile = false; }},
      {"union query format", [](auto& c) { form<UnionClause>(c, 10).query->output_format = OutputFormat::Default; }},
      {"union query tags", [](auto& c) { form<UnionClause>(c, 10).query->optimizer_tags.clear(); }},
      {"union all", [](auto& c) { form<UnionClause>(c, 10).all = false; }},
      {"union kind", [](auto& c) { form<UnionClause>(c, 10).kind = UnionKind::Except; }},
      {"create node variable", [](auto& c) { first_node(form<CreateClause>(c, 11).patterns[0]).variable.reset(); }},
      {"create node label", [](auto& c) { first_node(form<CreateClause>(c, 11).patterns[0]).label = "L"; }},
      {"create extra labels", [](auto& c) { first_node(form<CreateClause>(c, 11).patterns[0]).extra_labels.clear(); }},
      {"create node properties", [](auto& c) { first_node(form<CreateClause>(c, 11).patterns[0]).properties[0].first = "j"; }},
      {"create label params", [](auto& c) { first_node(form<CreateClause>(c, 11).patterns[0]).label_params[0].slot = 1; }},
      {"create edge variable", [](auto& c) { edge(form<CreateClause>(c, 11).patterns[0]).variable = "s"; }},
      {"create edge type", [](auto& c) { edge(form<CreateClause>(c, 11).patterns[0]).connection_type = "T"; }},
      {"create edge direction", [](auto& c) { edge(form<CreateClause>(c, 11).patterns[0]).direction = CreateEdgeDirection::Outgoing; }},
      {"create edge properties", [](auto& c) { edge(form<CreateClause>(c, 11).patterns[0]).properties.clear(); }},
      {"create type param", [](auto& c) { edge(form<CreateClause>(c, 11).patterns[0]).type_param.reset(); }},
      {"set property variable", [](auto& c) { std::get<SetItem::Property>(form<SetClause>(c, 12).items[0].kind).variable = "m"; }},
      {"set property name", [](auto& c) { std::get<SetItem::Property>(form<SetClause>(c, 12).items[0].kind).property = "q"; }},
      {"set path field", [](auto& c) { std::get<SetPathStep::Field>(std::get<SetItem::Property>(form<SetClause>(c, 12).items[0].kind).path[0].kind).name = "g"; }},
      {"set path index", [](auto& c) { std::get<SetPathStep::Index>(std::get<SetItem::Property>(form<SetClause>(c, 12).items[0].kind).path[1].kind).index = int_lit(9); }},
      {"set property value", [](auto& c) { std::get<SetItem::Property>(form<SetClause>(c, 12).items[0].kind).expression = int_lit(2); }},
      {"set label variable", [](auto& c) { std::get<SetItem::Label>(form<SetClause>(c, 12).items[1].kind).variable = "m"; }},
      {"set label", [](auto& c) { std::get<SetItem::Label>(form<SetClause>(c, 12).items[1].kind).label = "L"; }},
      {"set label param", [](auto& c) { std::get<SetItem::Label>(form<SetClause>(c, 12).items[1].kind).label_param.reset(); }},
      {"set map variable", [](auto& c) { std::get<SetItem::Map>(form<SetClause>(c, 12).items[2].kind).variable = "m"; }},
      {"set map value", [](auto& c) { std::get<SetItem::Map>(form<SetClause>(c, 12).items[2].kind).expression = var("o"); }},
      {"set map replace", [](auto& c) { std::get<SetItem::Map>(form<SetClause>(c, 12).items[2].kind).replace = false; }},
      {"delete detach", [](auto& c) { form<DeleteClause>(c, 13).detach = false; }},
      {"delete expressions", [](auto& c) { form<DeleteClause>(c, 13).expressions[0] = var("e"); }},
      {"remove property variable", [](auto& c) { std::get<RemoveItem::Property>(form<RemoveClause>(c, 14).items[0].kind).variable = "m"; }},
      {"remove property", [](auto& c) { std::get<RemoveItem::Property>(form<RemoveClause>(c, 14).items[0].kind).property = "q"; }},
      {"remove label variable", [](auto& c) { std::get<RemoveItem::Label>(form<RemoveClause>(c, 14).items[1].kind).variable = "m"; }},
      {"remove label", [](auto& c) { std::get<RemoveItem::Label>(form<RemoveClause>(c, 14).items[1].kind).label = "L"; }},
      {"remove label param", [](auto& c) { std::get<RemoveItem::Label>(form<RemoveClause>(c, 14).items[1].kind).label_param.reset(); }},
      {"merge pattern", [](auto& c) { form<MergeClause>(c, 15).pattern.elements.resize(1); }},
      {"merge on create", [](auto& c) { form<MergeClause>(c, 15).on_create->pop_back(); }},
      {"merge on match", [](auto& c) { form<MergeClause>(c, 15).on_match.reset(); }},
      {"foreach variable", [](auto& c) { form<Foreach>(c, 16).variable = "j"; }},
      {"foreach list", [](auto& c) { form<Foreach>(c, 16).list = var("js"); }},
      {"foreach body", [](auto& c) { form<Foreach>(c, 16).body.clear(); }},
      {"call name", [](auto& c) { form<CallClause>(c, 17).procedure_name = "db.types"; }},
      {"call parameters", [](auto& c) { form<CallClause>(c, 17).parameters[0].second = int_lit(70); }},
      {"yield name", [](auto& c) { form<CallClause>(c, 17).yield_items[0].name = "type"; }},
      {"yield alias", [](auto& c) { form<CallClause>(c, 17).yield_items[0].alias.reset(); }},
      {"index name", [](auto& c) { schema<SchemaCommand::CreateIndex>(c, 18).index.name.reset(); }},
      {"index type", [](auto& c) { schema<SchemaCommand::CreateIndex>(c, 18).index.index_type = DdlIndexType::Unspecified; }},
      {"index if_not_exists", [](auto& c) { schema<SchemaCommand::CreateIndex>(c, 18).index.if_not_exists = false; }},
      {"index target variable", [](auto& c) { std::get<DdlTarget::Node>(schema<SchemaCommand::CreateIndex>(c, 18).index.target.kind).variable.reset(); }},
      {"index target label", [](auto& c) { std::get<DdlTarget::Node>(schema<SchemaCommand::CreateIndex>(c, 18).index.target.kind).label = "P"; }},
      {"index properties", [](auto& c) { schema<SchemaCommand::CreateIndex>(c, 18).index.properties.pop_back(); }},
      {"index options", [](auto& c) { schema<SchemaCommand::CreateIndex>(c, 18).index.has_options = false; }},
      {"subquery import", [](auto& c) { form<CallSubquery>(c, 19).import.clear(); }},
      {"subquery body", [](auto& c) { form<CallSubquery>(c, 19).body->clauses.clear(); }},
      {"optional aggregate match", [](auto& c) { form<FusedOptionalMatchAggregate>(c, 20).match_clause.limit_hint.reset(); }},
      {"optional aggregate with", [](auto& c) { form<FusedOptionalMatchAggregate>(c, 20).with_clause.distinct = false; }},
      {"vector return", [](auto& c) { form<FusedVectorScoreTopK>(c, 21).return_clause.distinct = false; }},
      {"vector score index", [](auto& c) { form<FusedVectorScoreTopK>(c, 21).score_item_index = 0; }},
      {"vector descending", [](auto& c) { form<FusedVectorScoreTopK>(c, 21).descending = false; }},
      {"vector limit", [](auto& c) { form<FusedVectorScoreTopK>(c, 21).limit = 1; }},
      {"bm25 return", [](auto& c) { form<FusedTextBm25TopK>(c, 22).return_clause.items.clear(); }},
      {"bm25 score index", [](auto& c) { form<FusedTextBm25TopK>(c, 22).score_item_index = 0; }},
      {"bm25 sort keys", [](auto& c) { form<FusedTextBm25TopK>(c, 22).sort_keys.clear(); }},
      {"bm25 limit", [](auto& c) { form<FusedTextBm25TopK>(c, 22).limit = 1; }},
      {"mra match", [](auto& c) { form<FusedMatchReturnAggregate>(c, 23).match_clause.patterns.clear(); }},
      {"mra return", [](auto& c) { form<FusedMatchReturnAggregate>(c, 23).return_clause.having.reset(); }},
      {"mra top_k", [](auto& c) { std::get<1>(*form<FusedMatchReturnAggregate>(c, 23).top_k) = false; }},
      {"mra candidate_emit", [](auto& c) { std::get<2>(*form<FusedMatchReturnAggregate>(c, 23).candidate_emit) = 5; }},
      {"mra distinct_count", [](auto& c) { form<FusedMatchReturnAggregate>(c, 23).distinct_count = false; }},
      {"mwa match", [](auto& c) { form<FusedMatchWithAggregate>(c, 24).match_clause.node_anchors.clear(); }},
      {"mwa with", [](auto& c) { form<FusedMatchWithAggregate>(c, 24).with_clause.items.clear(); }},
      {"mwa secondary", [](auto& c) { form<FusedMatchWithAggregate>(c, 24).secondary_match.reset(); }},
      {"mwa top_k limit", [](auto& c) { form<FusedMatchWithAggregate>(c, 24).top_k->limit = 6; }},
      {"mwa top_k descending", [](auto& c) { form<FusedMatchWithAggregate>(c, 24).top_k->descending = false; }},
      {"mwa distinct_count", [](auto& c) { form<FusedMatchWithAggregate>(c, 24).distinct_count = false; }},
      {"topk return", [](auto& c) { form<FusedOrderByTopK>(c, 25).return_clause.lazy_eligible = false; }},
      {"sort key expression", [](auto& c) { form<FusedOrderByTopK>(c, 25).sort_keys[0].expression = var("j"); }},
      {"sort key ascending", [](auto& c) { form<FusedOrderByTopK>(c, 25).sort_keys[0].ascending = true; }},
      {"sort key nulls", [](auto& c) { form<FusedOrderByTopK>(c, 25).sort_keys[0].nulls = NullsPlacement::Last; }},
      {"sort key return_item", [](auto& c) { form<FusedOrderByTopK>(c, 25).sort_keys[0].return_item.reset(); }},
      {"topk limit", [](auto& c) { form<FusedOrderByTopK>(c, 25).limit = 1; }},
      {"count all", [](auto& c) { form<FusedCountAll>(c, 26).alias = "x"; }},
      {"count edges", [](auto& c) { form<FusedCountAllEdges>(c, 27).alias = "x"; }},
      {"by type alias", [](auto& c) { form<FusedCountByType>(c, 28).type_alias = "x"; }},
      {"by type count", [](auto& c) { form<FusedCountByType>(c, 28).count_alias = "x"; }},
      {"by type list", [](auto& c) { form<FusedCountByType>(c, 28).type_as_list = false; }},
      {"edges by type alias", [](auto& c) { form<FusedCountEdgesByType>(c, 29).type_alias = "x"; }},
      {"edges by type count", [](auto& c) { form<FusedCountEdgesByType>(c, 29).count_alias = "x"; }},
      {"typed node type", [](auto& c) { form<FusedCountTypedNode>(c, 30).node_type = "x"; }},
      {"typed node alias", [](auto& c) { form<FusedCountTypedNode>(c, 30).alias = "x"; }},
      {"label union labels", [](auto& c) { form<FusedCountLabelUnion>(c, 31).labels.pop_back(); }},
      {"label union alias", [](auto& c) { form<FusedCountLabelUnion>(c, 31).alias = "x"; }},
      {"typed edge type", [](auto& c) { form<FusedCountTypedEdge>(c, 32).edge_type = "x"; }},
      {"typed edge alias", [](auto& c) { form<FusedCountTypedEdge>(c, 32).alias = "x"; }},
      {"anchored index", [](auto& c) { form<FusedCountAnchoredEdges>(c, 33).anchor_idx = 1; }},
      {"anchored direction", [](auto& c) { form<FusedCountAnchoredEdges>(c, 33).anchor_direction = storage::Direction::Outgoing; }},
      {"anchored types", [](auto& c) { form<FusedCountAnchoredEdges>(c, 33).edge_types.reset(); }},
      {"anchored alias", [](auto& c) { form<FusedCountAnchoredEdges>(c, 33).alias = "x"; }},
      {"scan aggregate match", [](auto& c) { form<FusedNodeScanAggregate>(c, 34).match_clause.where_clause.reset(); }},
      {"scan aggregate where", [](auto& c) { form<FusedNodeScanAggregate>(c, 34).where_predicate.reset(); }},
      {"scan aggregate return", [](auto& c) { form<FusedNodeScanAggregate>(c, 34).return_clause.group_limit_hint.reset(); }},
      {"scan topk match", [](auto& c) { form<FusedNodeScanTopK>(c, 35).match_clause.path_assignments.clear(); }},
      {"scan topk where", [](auto& c) { form<FusedNodeScanTopK>(c, 35).where_predicate = x_is(90); }},
      {"scan topk return", [](auto& c) { form<FusedNodeScanTopK>(c, 35).return_clause.items[0].alias = "z"; }},
      {"scan topk sort keys", [](auto& c) { form<FusedNodeScanTopK>(c, 35).sort_keys[0].return_item = 2; }},
      {"scan topk limit", [](auto& c) { form<FusedNodeScanTopK>(c, 35).limit = 1; }},
      {"spatial container var", [](auto& c) { form<SpatialJoin>(c, 36).container_var = "x"; }},
      {"spatial probe var", [](auto& c) { form<SpatialJoin>(c, 36).probe_var = "x"; }},
      {"spatial container type", [](auto& c) { form<SpatialJoin>(c, 36).container_type = "x"; }},
      {"spatial probe type", [](auto& c) { form<SpatialJoin>(c, 36).probe_type = "x"; }},
      {"spatial probe kind", [](auto& c) { form<SpatialJoin>(c, 36).probe_kind = SpatialProbeKind::Location; }},
      {"spatial remainder", [](auto& c) { form<SpatialJoin>(c, 36).remainder.reset(); }},
      {"unsupported type", [](auto& c) { schema<SchemaCommand::UnsupportedIndexType>(c, 37).index_type = DdlIndexType::Vector; }},
      {"unsupported name", [](auto& c) { schema<SchemaCommand::UnsupportedIndexType>(c, 37).name.reset(); }},
      {"drop by name", [](auto& c) { std::get<DropIndexSelector::Name>(schema<SchemaCommand::DropIndex>(c, 38).index.selector.kind).name = "x"; }},
      {"drop if_exists", [](auto& c) { schema<SchemaCommand::DropIndex>(c, 38).index.if_exists = false; }},
      {"drop descriptor target", [](auto& c) { std::get<DdlTarget::Relationship>(std::get<DropIndexSelector::Descriptor>(schema<SchemaCommand::DropIndex>(c, 39).index.selector.kind).target.kind).rel_type = "x"; }},
      {"drop descriptor variable", [](auto& c) { std::get<DdlTarget::Relationship>(std::get<DropIndexSelector::Descriptor>(schema<SchemaCommand::DropIndex>(c, 39).index.selector.kind).target.kind).variable.reset(); }},
      {"drop descriptor properties", [](auto& c) { std::get<DropIndexSelector::Descriptor>(schema<SchemaCommand::DropIndex>(c, 39).index.selector.kind).properties.clear(); }},
      {"show procedures", [](auto& c) { schema<SchemaCommand::ShowProcedures>(c, 40).yield_items.clear(); }},
      {"show functions", [](auto& c) { schema<SchemaCommand::ShowFunctions>(c, 41).yield_items[0].alias = "a"; }},
      {"constraint name", [](auto& c) { std::get<ConstraintCommand::Create>(constraint(c, 42).kind).constraint.name.reset(); }},
      {"constraint if_not_exists", [](auto& c) { std::get<ConstraintCommand::Create>(constraint(c, 42).kind).constraint.if_not_exists = false; }},
      {"constraint target", [](auto& c) { std::get<ConstraintCommand::Create>(constraint(c, 42).kind).constraint.target = rel_target(); }},
      {"constraint properties", [](auto& c) { std::get<ConstraintCommand::Create>(constraint(c, 42).kind).constraint.properties[0] = "f"; }},
      {"constraint type", [](auto& c) { std::get<ConstraintCommand::Create>(constraint(c, 42).kind).constraint.requirement = {ConstraintRequirement::PropertyType{"INTEGER"}}; }},
      {"constraint requirement", [](auto& c) { std::get<ConstraintCommand::Create>(constraint(c, 42).kind).constraint.requirement = {ConstraintRequirement::Key{}}; }},
      {"drop constraint name", [](auto& c) { std::get<ConstraintCommand::Drop>(constraint(c, 43).kind).name = "d"; }},
      {"drop constraint if_exists", [](auto& c) { std::get<ConstraintCommand::Drop>(constraint(c, 43).kind).if_exists = false; }},
      {"show constraints", [](auto& c) { constraint(c, 44).kind = ConstraintCommand::Drop{"", false}; }},
      {"show ontology", [](auto& c) { form<SchemaCommand>(c, 45).kind = SchemaCommand::ShowIndexes{}; }},
      {"show indexes", [](auto& c) { form<SchemaCommand>(c, 46).kind = SchemaCommand::ShowOntology{}; }},
  };
  // Const, so an edit cannot be applied to the source by mistake: the edit functions take a
  // non-const list and have to be given a copy.
  const auto source = full_clauses();
  // The whole list is rendered, not one clause, so the loop does not need to know which position
  // an edit touches.
  const std::string before = debug_string(source);
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    // A new copy per edit keeps changes from piling up. With one shared copy, the first visible
    // edit would make the inequality below hold for all later ones.
    auto changed = source;
    edit(changed);
    // A failure here means either that the rendering leaves the field out or that the edit wrote
    // the value that was already there, so check the builder's starting value as well as the
    // printer.
    EXPECT_NE(debug_string(changed), before);
    EXPECT_EQ(debug_string(source), before);  // the edit reached only the copy
  }
}

TEST(CypherClause, RendersFormNamesAroundPayloads) {
  // The outer name is the variant's form and the inner one the payload's type, and the literal
  // nests in the same way: the number 5 appears as Literal(Int64(5)).
  EXPECT_EQ(debug_string(Clause{SkipClause{int_lit(5)}}), "Skip(SkipClause { count: Literal(Int64(5)) })");
  // The payload is printed as MatchClause, so only the outer name marks the match as optional. A
  // default clause also fixes how empty values look: lists print as [] and absent optionals as
  // None.
  EXPECT_EQ(debug_string(Clause{OptionalMatchClause{}}),
            "OptionalMatch(MatchClause { patterns: [], path_assignments: [], limit_hint: None, distinct_node_hint: "
            "None, where_clause: None, node_anchors: [] })");
  // Foreach prints its fields straight after its name, without the second layer of parentheses
  // that Skip has. Strings are quoted, also inside the variable expression.
  EXPECT_EQ(debug_string(Clause{Foreach{"i", var("is"), {}}}),
            "Foreach { variable: \"i\", list: Variable(\"is\"), body: [] }");
  // A command without fields prints as its bare name, with no braces, and the clause form is
  // shortened to Schema although the type is SchemaCommand.
  EXPECT_EQ(debug_string(Clause{SchemaCommand{SchemaCommand::ShowIndexes{}}}), "Schema(ShowIndexes)");
  // The name appears twice because form and payload are both called FusedCountAll. The query
  // around it prints booleans in lower case and the output format as a bare name.
  EXPECT_EQ(debug_string(CypherQuery{{Clause{FusedCountAll{"n"}}}, false, false, OutputFormat::Default, {}}),
            "CypherQuery { clauses: [FusedCountAll(FusedCountAll { alias: \"n\" })], explain: false, profile: "
            "false, output_format: Default, optimizer_tags: [] }");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::ast
