/*
 * Covers the constraint rules of the graph: violation messages, declared property types, checks on
 * node and relationship writes, constraint names, JSON decoding and journaling. A node property
 * write takes three steps: a plan checks it and collects the unique claims to release and to take,
 * the backend stores the value, and the plan is then applied to the unique indexes. A refused plan
 * stops before anything is stored and leaves its violation in last_violation. Relationship
 * constraints have registries and a check of their own, and declaring one scans the existing
 * relationships first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/constraints/constraint_json.hpp"
#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/rel_constraints.hpp"
#include "ombrel/graph/dir_graph/write_planning.hpp"

namespace ombrel::graph::dir_graph {
namespace {

namespace json = common::json;
using constraints::ConstraintFailure;
using testing::add_node;
using Names = std::vector<std::string>;

Value s(const char* text) { return Value::string(text); }

// The label follows from the entity, Person for nodes and KNOWS for relationships, which is why
// the expected texts use just these two names.
ConstraintViolation violation(ConstraintKind kind, EntityKind entity, Names properties, ConstraintFailure failure) {
  return ConstraintViolation{kind, entity, entity == EntityKind::Node ? "Person" : "KNOWS", std::move(properties),
                             std::move(failure)};
}

// The wording depends on kind, entity and failure together. NodeKey reads NODE KEY on a node but
// RELATIONSHIP KEY on a relationship, and a duplicate node is pointed to MERGE where a
// relationship is pointed to MATCH and SET.
TEST(ConstraintViolation, MessagesTable) {
  using constraints::Duplicate;
  // Sentences are compared in full. Strings are quoted and integers are not, so name and age with
  // Ann and 31 give 'name' = 'Ann', 'age' = 31. The counts 1, 2 and 3 cover singular and plural,
  // where the verb changes too: 1 node holds, 3 nodes have.
  const std::vector<std::pair<ConstraintViolation, std::string>> table = {
      {violation(ConstraintKind::Unique, EntityKind::Node, {"email"}, Duplicate{{s("x1")}}),
       "a node with label 'Person' and property 'email' = 'x1' already exists \u2014 the UNIQUE constraint on "
       "Person.email rejects the duplicate. Use MERGE to upsert an existing node instead of CREATE."},
      {violation(ConstraintKind::NodeKey, EntityKind::Node, {"name", "age"}, Duplicate{{s("Ann"), Value::int64(31)}}),
       "a node with label 'Person' and properties 'name' = 'Ann', 'age' = 31 already exists \u2014 the NODE KEY "
       "constraint on Person.(name, age) rejects the duplicate. Use MERGE to upsert an existing node instead of "
       "CREATE."},
      {violation(ConstraintKind::NodeKey, EntityKind::Relationship, {"id"}, Duplicate{{Value::int64(1)}}),
       "a relationship of type 'KNOWS' and property 'id' = 1 already exists \u2014 the RELATIONSHIP KEY constraint on "
       "KNOWS.id rejects the duplicate. MATCH the existing relationship and SET its properties instead of creating a "
       "second one."},
      {ConstraintViolation::missing(ConstraintKind::NotNull, "Person", "email"),
       "a node with label 'Person' must have the property 'email' \u2014 the NOT NULL constraint on Person.email "
       "rejects the write. Supply a non-null 'email', or drop the requirement from the node type's schema."},
      {violation(ConstraintKind::NotNull, EntityKind::Relationship, {"since"}, constraints::Missing{"since"}),
       "a relationship of type 'KNOWS' must have the property 'since' \u2014 the NOT NULL constraint on KNOWS.since "
       "rejects the write. Supply a non-null 'since', or drop the constraint."},
      {violation(ConstraintKind::Unique, EntityKind::Node, {"email"},
                 constraints::PreexistingDuplicates{{s("a")}, 1}),
       "cannot declare a UNIQUE constraint on Person.email: the existing data already has 1 duplicate value (for "
       "example 'email' = 'a'). Deduplicate the node type before declaring the constraint."},
      {violation(ConstraintKind::Unique, EntityKind::Node, {"email"},
                 constraints::PreexistingDuplicates{{s("a")}, 2}),
       "cannot declare a UNIQUE constraint on Person.email: the existing data already has 2 duplicate values (for "
       "example 'email' = 'a'). Deduplicate the node type before declaring the constraint."},
      {violation(ConstraintKind::NotNull, EntityKind::Relationship, {"since"}, constraints::PreexistingMissing{1}),
       "cannot declare a NOT NULL constraint on KNOWS.since: 1 existing relationship of type 'KNOWS' has no value "
       "for it. Populate or delete those relationships before declaring the constraint."},
      {ConstraintViolation::preexisting_missing(ConstraintKind::NotNull, "Person", "email", 3),
       "cannot declare a NOT NULL constraint on Person.email: 3 existing nodes of type 'Person' have no value for "
       "it. Populate or delete those nodes before declaring the constraint."},
      {ConstraintViolation::type_mismatch("Person", "age", "INTEGER", "FLOAT"),
       "a node with label 'Person' must have a value of type INTEGER for the property 'age', but the write supplies "
       "FLOAT \u2014 the PROPERTY TYPE constraint on Person.age rejects it. Supply a value of type INTEGER, or drop "
       "the constraint."},
      {ConstraintViolation::preexisting_type_mismatch("Person", "age", "INTEGER", "STRING", 1),
       "cannot declare a PROPERTY TYPE constraint on Person.age: 1 existing node of type 'Person' holds a value for "
       "'age' that is not INTEGER (for example STRING). Convert or delete those nodes before declaring the "
       "constraint."},
  };
  for (const auto& [v, text] : table) EXPECT_EQ(v.message(), text);
  // The descriptor keeps the order it is given. Parentheses are left out for exactly one property,
  // so an empty list still shows them.
  EXPECT_EQ(constraints::descriptor("Person", Names{"last", "first"}), "Person.(last, first)");
  EXPECT_EQ(constraints::descriptor("Person", Names{}), "Person.()");
  // Two names against one value: pairing stops at the shorter list.
  EXPECT_EQ(constraints::render_pairs(Names{"name", "age"}, std::vector<Value>{s("Ann")}), "'name' = 'Ann'");
  // Unlike the descriptor, normalizing sorts the names and removes repeats.
  EXPECT_EQ(constraints::normalize_properties(Names{"b", "a", "b"}), (Names{"a", "b"}));
}

TEST(DeclaredType, ResolveTable) {
  using constraints::resolve_declared_type;
  // Outer spaces and letter case do not matter.
  EXPECT_EQ(resolve_declared_type("  integer "), DeclaredType::Integer);
  EXPECT_EQ(resolve_declared_type("InTeGeR"), DeclaredType::Integer);
  // A run of whitespace between two words counts as one separator, here a newline followed by a
  // tab; the next line does the same with the ideographic space U+3000.
  EXPECT_EQ(resolve_declared_type("local\n\tDateTime"), DeclaredType::LocalDateTime);
  EXPECT_EQ(resolve_declared_type("LOCAL\u3000DATETIME"), DeclaredType::LocalDateTime);
  // U+FB02 is the single character for fl. Upper-casing it gives the two letters FL, which with
  // OAT makes FLOAT; a mapping of one character to one character could not match.
  EXPECT_EQ(resolve_declared_type("\ufb02oat"), DeclaredType::Float) << "full upper-casing of a ligature";
  EXPECT_EQ(resolve_declared_type("point"), DeclaredType::Point);
  // Names must match whole: short forms, joined words, a lone first word, a plural and a trailing
  // extra word are refused.
  for (const char* refused : {"", "INT", "BOOL", "DATETIME", "LOCALDATETIME", "LOCAL", "integers", "STRING X"}) {
    EXPECT_FALSE(resolve_declared_type(refused).has_value()) << refused;
  }
}

// People with a unique email, a required name and a primary key code.
struct People : ::testing::Test {
  DirGraph g;
  void SetUp() override {
    schema::SchemaDefinition def;
    // No node below stores a property called type, yet writes to node 0 pass, so this requirement
    // is met without one.
    def.node_schemas["Person"].required_fields = {"name", "type"};
    // The primary key is not listed as required, but it behaves as a node key: it may not be set
    // to null, and it shows up among the NOT NULL constraints.
    def.node_schemas["Person"].primary_key = "code";
    g.schema_definition = def;
    // Tests address nodes by index, which is one less than the id: this one is node 0, and the two
    // without a name are nodes 2 and 3.
    add_node(g, "Person", Value::int64(1), {{"name", s("A")}, {"code", Value::int64(1)}, {"email", s("a")}});
    add_node(g, "Person", Value::int64(2), {{"name", s("B")}, {"code", Value::int64(2)}, {"email", s("b")}});
    add_node(g, "Person", Value::int64(3), {{"code", Value::int64(3)}, {"_provisional", Value::boolean(true)}});
    add_node(g, "Person", Value::int64(4), {{"code", Value::int64(4)}, {"_provisional", s("true")}});
    // Built after the nodes are added, the index holds claims for nodes 0 and 1; the other two
    // have no email and claim nothing.
    auto build = build_unique_index(g, "Person", Names{"email"});
    g.unique_indices.emplace(TypeProperties{"Person", {"email"}}, std::move(build->index));
  }
  // Plans, writes and applies, as the SET clause does.
  std::expected<PropertyWritePlan, ConstraintViolation> set(std::uint32_t node, const char* property,
                                                            std::optional<Value> value) {
    // Planning comes before the write because the claims to release are those of the value still
    // stored. A refusal returns here with graph values and indexes as they were.
    auto plan = plan_property_write(g, "Person", node, property, value);
    if (!plan) return plan;
    const InternedKey key = *g.interner.get_or_intern(property);
    // Null and nullopt both mean removal, so no null is stored as a property value.
    if (value.has_value() && !value->is_null()) {
      EXPECT_TRUE(g.backend.set_node_property(node, key, *value));
    } else {
      EXPECT_TRUE(g.backend.remove_node_property(node, key));
    }
    // The index is updated last, moving the node's claims from the old value to the new one.
    apply_property_write_plan(g, *plan, node);
    return plan;
  }
};

TEST_F(People, PlanningChecksTypeThenPresenceThenUnique) {
  g.ddl_property_type_constraints["Person"]["email"] = DeclaredType::String;
  g.ddl_property_type_constraints["Person"]["name"] = DeclaredType::String;
  const auto typed = set(0, "name", Value::int64(5));
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().kind, ConstraintKind::PropertyType) << "type first, although NOT NULL would pass";
  // Removal has no value whose type could be wrong, so this write gets past the type check and
  // fails on the required name.
  const auto removed = set(0, "name", std::nullopt);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(std::holds_alternative<constraints::Missing>(removed.error().failure));
  // A refused plan also records its violation on the graph, with the same text as the returned
  // error.
  EXPECT_EQ(g.last_violation->message, removed.error().message());
  const auto key = set(0, "code", Value::null());
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind, ConstraintKind::NodeKey);
  // Node 1 holds b. The value is a String and no required property is touched, so uniqueness is
  // the check that refuses.
  const auto duplicate = set(0, "email", s("b"));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().kind, ConstraintKind::Unique);
  EXPECT_EQ(g.last_violation->violation.kind, ConstraintKind::Unique);
  // A duplicate met by a property write gives different advice from one met by a create: SET
  // another value, not MERGE.
  EXPECT_EQ(duplicate.error().message(),
            "a node with label 'Person' and property 'email' = 'b' already exists \u2014 the UNIQUE constraint on "
            "Person.email rejects the duplicate. SET a value that no other node holds, or update the existing node "
            "instead.");
}

TEST_F(People, PresenceIsCheckedOnEveryRequiredPropertyUnlessProvisional) {
  // The write touches email, but presence is checked for the whole node, so the missing name would
  // refuse it without the exemption.
  EXPECT_TRUE(set(2, "email", s("c"))) << "_provisional true exempts the missing name";
  const auto not_exempt = set(3, "email", s("d"));
  ASSERT_FALSE(not_exempt) << "a String \"true\" is not the Boolean";
  // The error names the property that is missing, not the one being written.
  EXPECT_EQ(std::get<constraints::Missing>(not_exempt.error().failure).property, "name");
}

TEST_F(People, OwnValueIsNoConflictAndSwapsNeedAnIntermediate) {
  EXPECT_TRUE(set(0, "email", s("a")));
  // Writing the same value again releases and retakes the claim, which must still point to node 0.
  EXPECT_EQ(g.unique_indices.at({"Person", {"email"}}).at({s("a")}), 0u);
  EXPECT_FALSE(set(0, "email", s("b"))) << "node 1 still holds b";
  // The swap in steps: node 0 goes from a to tmp and frees a, node 1 goes from b to a and frees b,
  // node 0 goes from tmp to b.
  ASSERT_TRUE(set(0, "email", s("tmp")));
  ASSERT_TRUE(set(1, "email", s("a")));
  ASSERT_TRUE(set(0, "email", s("b")));
  const UniqueIndex& index = g.unique_indices.at({"Person", {"email"}});
  // A size of 2 shows that the claim on tmp was released; a leftover would make it 3.
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at({s("a")}), 1u);
  EXPECT_EQ(index.at({s("b")}), 0u);
  EXPECT_EQ(stored_unique_claims(g, "Person", 0), (std::vector<UniqueClaim>{{"Person", {"email"}, {s("b")}}}));
}

TEST_F(People, TwoPropertyClaimNeedsBothAndUniqueKinds) {
  // A second index over two properties now stands beside the one on email alone.
  auto build = build_unique_index(g, "Person", Names{"email", "code"});
  g.unique_indices.emplace(TypeProperties{"Person", {"email", "code"}}, std::move(build->index));
  // The key property by itself, or together with the required name, reports NodeKey; a set
  // containing email, which is not required, reports Unique.
  EXPECT_EQ(unique_kind_for(g, "Person", Names{"code"}), ConstraintKind::NodeKey);
  EXPECT_EQ(unique_kind_for(g, "Person", Names{"name", "code"}), ConstraintKind::NodeKey);
  EXPECT_EQ(unique_kind_for(g, "Person", Names{"email", "code"}), ConstraintKind::Unique);
  // Planned but not applied, so neither the node nor the indexes change.
  const auto plan = plan_property_write(g, "Person", 2, "email", s("z"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->old_claims.size(), 0u) << "node 2 had no email: no claim";
  // Node 2 already has code 3, so the new email completes both indexes at once: z for email, and z
  // with 3 for the pair.
  EXPECT_EQ(plan->new_claims.size(), 2u);
  // The lookup finds the index although the properties are given in the other order.
  EXPECT_TRUE(find_unique_key(g, "Person", Names{"code", "email"}).has_value());
}

TEST(WritePlanning, PropertyTypeKinds) {
  EXPECT_TRUE(type_violation(DeclaredType::Integer, "T", "p", datatypes::Kind::Float64).has_value());
  // A UniqueId passes as INTEGER, while a Float64 does not.
  EXPECT_FALSE(type_violation(DeclaredType::Integer, "T", "p", datatypes::Kind::UniqueId).has_value());
  // There is no widening: an Int64 is refused for FLOAT, and the message names the supplied type
  // as INTEGER.
  EXPECT_EQ(std::get<constraints::TypeMismatch>(
                type_violation(DeclaredType::Float, "T", "p", datatypes::Kind::Int64)->failure)
                .supplied,
            "INTEGER");
  // Null passes the type check; whether a value must be present is decided by the NOT NULL check.
  EXPECT_FALSE(type_violation(DeclaredType::Date, "T", "p", datatypes::Kind::Null).has_value());
}

TEST_F(People, NamesPruneListingsAndDrops) {
  register_constraint_name(g, "u", {ConstraintKind::Unique, EntityKind::Node, "Person", {"email"}});
  register_constraint_name(g, "r", {ConstraintKind::Unique, EntityKind::Relationship, "KNOWS", {"x"}});
  register_constraint_name(g, "nn", {ConstraintKind::NotNull, EntityKind::Node, "Person", {"name", "code"}});
  // Pruning keeps a name while its constraint is in force: u rests on the email index, and nn on
  // the required name plus the primary key.
  prune_constraint_names(g);
  EXPECT_EQ(g.constraint_names.size(), 2u) << "a relationship UNIQUE never exists";
  // The list is sorted by property and includes the primary key code next to the two required
  // fields.
  EXPECT_EQ(list_not_null_constraints(g),
            (std::vector<TypeProperty>{{"Person", "code"}, {"Person", "name"}, {"Person", "type"}}));
  EXPECT_FALSE(drop_not_null_constraint(g, "Person", "code")) << "the primary key is not a required field";
  EXPECT_TRUE(drop_not_null_constraint(g, "Person", "name"));
  EXPECT_TRUE(*drop_unique_constraint(g, "Person", Names{"email"}));
  // The email index is gone, and nn has lost one of its two properties, which is enough to drop
  // its name although code is still enforced.
  prune_constraint_names(g);
  EXPECT_TRUE(g.constraint_names.empty());
  g.ddl_property_type_constraints["Person"]["age"] = DeclaredType::Integer;
  EXPECT_TRUE(drop_property_type_constraint(g, "Person", "age"));
  // Dropping a type's last property constraint removes the type's entry too, leaving no empty
  // inner map.
  EXPECT_TRUE(g.ddl_property_type_constraints.empty());
}

TEST(RelConstraints, DeclarationsScanCheckAndReport) {
  DirGraph g;
  const auto a = add_node(g, "P", Value::int64(1));
  const auto b = add_node(g, "P", Value::int64(2));
  // Three parallel edges between the same two nodes hold a String, an Int64 and a null under
  // since.
  for (const Value& since : {s("x"), Value::int64(1), Value::null()}) {
    auto edge = EdgeData::create("KNOWS", datatypes::PropMap::from_borrowed({{"since", since}}), g.interner);
    ASSERT_TRUE(edge);
    ASSERT_TRUE(g.backend.add_edge(a, b, std::move(*edge)));
  }
  // The edge with the null counts as having no value, hence one violation out of three.
  const auto missing = create_rel_not_null_constraint(g, "KNOWS", "since", {});
  ASSERT_TRUE(std::holds_alternative<ConstraintViolation>(missing));
  EXPECT_EQ(std::get<ConstraintViolation>(missing).message(),
            "cannot declare a NOT NULL constraint on KNOWS.since: 1 existing relationship of type 'KNOWS' has no "
            "value for it. Populate or delete those relationships before declaring the constraint.");
  const auto mismatch = create_rel_property_type_constraint(g, "KNOWS", "since", DeclaredType::Float, {});
  ASSERT_TRUE(std::holds_alternative<ConstraintViolation>(mismatch));
  const auto& failure = std::get<constraints::PreexistingTypeMismatch>(std::get<ConstraintViolation>(mismatch).failure);
  // The String and the Int64 both fail FLOAT, and the null is not counted as a mismatch.
  EXPECT_EQ(failure.count, 2u);
  // Either offending type may be the example, so the test does not depend on the scan order.
  EXPECT_TRUE(failure.example == "STRING" || failure.example == "INTEGER");

  // The deadline lies one second in the past, so the scan stops before its first relationship and
  // reports 0.
  const auto late = create_rel_not_null_constraint(
      g, "KNOWS", "since", ScanLimits{std::chrono::steady_clock::now() - std::chrono::seconds(1), nullptr});
  // An interrupted scan comes back as a plain string, which sets it apart from a violation found
  // in the data.
  ASSERT_TRUE(std::holds_alternative<std::string>(late));
  EXPECT_EQ(std::get<std::string>(late),
            "declaring a constraint on relationship type 'KNOWS' was interrupted after 0 relationships: the "
            "declaration is verified against the existing data, which is a scan of every relationship of the type. "
            "Nothing was installed. Raise the timeout, or declare the constraint before loading the data.");
  // None of the refused declarations above left a NOT NULL entry behind.
  EXPECT_TRUE(g.rel_ddl_not_null_constraints.empty());

  // No LIKES relationship exists, so the scan finds nothing to object to and the constraint is
  // installed.
  EXPECT_TRUE(std::holds_alternative<Installed>(create_rel_not_null_constraint(g, "LIKES", "since", {})));
  EXPECT_TRUE(
      std::holds_alternative<Installed>(create_rel_property_type_constraint(g, "LIKES", "w", DeclaredType::Float, {})));
  // LIKESX begins with LIKES, so this entry shows that the lookup compares the whole type name and
  // not a prefix.
  g.rel_ddl_not_null_constraints.emplace("LIKESX", "a");
  EXPECT_EQ(rel_required_properties(g, "LIKES"), Names{"since"});
  // A value in the result means the write is refused; here it would remove the required property.
  EXPECT_TRUE(check_rel_property_write(g, "LIKES", "since", std::nullopt).has_value());
  EXPECT_EQ(g.last_violation->violation.entity, EntityKind::Relationship);
  EXPECT_TRUE(check_rel_property_write(g, "LIKES", "w", Value::int64(1)).has_value());
  EXPECT_FALSE(check_rel_property_write(g, "LIKES", "w", std::nullopt).has_value())
      << "removing a typed property without NOT NULL";
}

TEST(DeclarationJson, RefusalsAndLenientForms) {
  using constraints::NamedConstraint;
  const auto named = [](const char* text) { return json::decode<NamedConstraint>(text); };
  // An unknown field is skipped, and a missing entity defaults to Node.
  const auto extra = named(R"({"comment":1,"kind":"NotNull","node_type":"T","properties":["p"]})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->entity, EntityKind::Node);
  // The list form is positional: kind, entity, node type, properties.
  EXPECT_TRUE(named(R"(["NodeKey","Relationship","T",["p"]])"));
  // A kind may also be written as an object with the variant name as its key and null as its
  // value.
  EXPECT_TRUE(named(R"({"kind":{"Unique":null},"entity":"Node","node_type":"T","properties":[]})"));
  const auto no_properties = named(R"({"kind":"Unique","node_type":"T"})");
  ASSERT_FALSE(no_properties);
  // rfind with position 0 tests for a prefix, so whatever the decoder appends to the message is
  // ignored.
  EXPECT_EQ(no_properties.error().message().rfind("missing field `properties`", 0), 0u);
  // Repeating a field of the struct is an error, even with the same value.
  const auto twice = named(R"({"kind":"Unique","kind":"Unique","node_type":"T","properties":[]})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message().rfind("duplicate field `kind`", 0), 0u);
  // Variant names must match exactly; the snake case spelling is refused.
  const auto lower = named(R"({"kind":"node_key","node_type":"T","properties":[]})");
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().message().rfind(
                "unknown variant `node_key`, expected one of `Unique`, `NotNull`, `NodeKey`, `PropertyType`", 0),
            0u)
      << lower.error().message();
  // The list form allows no omissions, so entity has no default here as it does in the object
  // form.
  const auto short_list = named(R"(["Unique"])");
  ASSERT_FALSE(short_list);
  EXPECT_NE(short_list.error().message().find("struct NamedConstraint with 4 elements"), std::string::npos);
  const auto wrong = named("3");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("expected struct NamedConstraint"), std::string::npos);
  const auto types = json::decode<DeclaredTypes>(R"({"Person":{"age":"Integer","age":"Float"}})");
  ASSERT_TRUE(types);
  // In a map, unlike in a struct, a repeated key is accepted and the last value wins: Float
  // replaces Integer.
  EXPECT_EQ(types->at("Person").at("age"), DeclaredType::Float);
}

}  // namespace
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::dir_graph {
namespace {

TEST(ConstraintDeclarations, AreJournaledOnlyByAJournalingRecording) {
  // Ties the declaration entry to index 5 at compile time, so reordering the variant's
  // alternatives breaks the build here.
  static_assert(std::is_same_v<std::variant_alternative_t<5, storage::recording::RawOp>, storage::recording::DeclarationOp>,
                "declarations are journal entry 5");
  const Names properties{"email"};
  const ConstraintDeclaration declaration{"person_email", "Person", properties, std::nullopt, ConstraintKind::Unique,
                                          EntityKind::Node};
  DirGraph plain;
  note_constraint_declaration(plain.backend, declaration, true);  // dropped: nothing records
  for (const bool journaling : {true, false}) {
    DirGraph g;
    // The plain backend is moved into the recording wrapper, which then takes its place in the
    // graph.
    g.backend = storage::backend::GraphBackend::recording(std::move(g.backend), journaling, false);
    note_constraint_declaration(g.backend, declaration, false);
    const auto& ops = std::get<storage::recording::RecordingGraph>(g.backend.storage()).ops;
    // Recording without journaling must leave the list empty, so there is no entry to inspect in
    // that round.
    ASSERT_EQ(ops.size(), journaling ? 1u : 0u);
    if (!journaling) continue;
    const auto& op = *std::get<storage::recording::DeclarationOp>(ops[0]).op;
    // The entry carries the full declaration, and its last field is the flag passed to the call,
    // here false.
    EXPECT_EQ(std::get<wal::DeclareConstraint>(op),
              (wal::DeclareConstraint{"person_email", EntityKind::Node, ConstraintKind::Unique, "Person", {"email"},
                                      std::nullopt, false}));
  }
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
