/*
 * Runs CREATE CONSTRAINT and DROP CONSTRAINT on small graphs and checks the exact message, the
 * counters and what the graph holds afterwards. Most statements go through session::execute_mut,
 * which undoes a failed statement. Where a test has to show that the declaration itself leaves
 * nothing behind, it parses the text and calls execute_create_constraint directly, without that
 * undo. Messages are compared in full, because they tell the user what to do next. The tests cover
 * node constraints, relationship constraints and dropping, in that order.
 */
#include "ombrel/graph/languages/cypher/executor/ddl/constraint_ddl.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/write_planning.hpp"
#include "ombrel/graph/introspection/constraint_listing.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/ddl/schema_ddl.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/session/execute_options.hpp"
#include "ombrel/graph/storage/recording/recording_graph.hpp"
#include "ombrel/graph/wal/mutation_op.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::OmError;
using datatypes::Value;
using dir_graph::DirGraph;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;
using Properties = std::vector<std::pair<std::string, Value>>;

// What one statement through execute_mut came to: its counters, or its failure's message
// (a declaration refused by the stored data reads as ConstraintCreationFailed).
struct ConstraintDdlOutcome {
  std::string error;  // empty: it succeeded
  MutationStats stats;
  // Set for a refusal caused by the stored data alone; an unsupported or repeated declaration
  // leaves it false although error is filled.
  bool creation_failed = false;
};

// Folds the result of a statement into one comparable value. On failure the counters stay zero, on
// success the message stays empty, so a test that looks at one of them also notices the other
// outcome.
ConstraintDdlOutcome run_constraint_ddl(DirGraph& graph, std::string_view text,
                                        const session::ExecuteOptions& options = {}) {
  const auto outcome = session::execute_mut(graph, text, options);
  if (!outcome) {
    const bool creation = std::holds_alternative<OmError::ConstraintCreationFailed>(outcome.error().kind());
    return {outcome.error().message(), {}, creation};
  }
  // A result without counters reads as all zeros, so a statement that did nothing equals
  // MutationStats{}.
  return {"", outcome->result.mutation_stats.value_or(MutationStats{}), false};
}

// Whether the statement failed because the stored data breaks the declaration.
bool ddl_run_constraint_ddl_failed(DirGraph& graph, std::string_view text) {
  return run_constraint_ddl(graph, text).creation_failed;
}

// The prefix marks messages that execute_mut reports as execution errors. Refusals caused by
// stored data come without it, and so do the messages of a direct execute_create_constraint call,
// which is why the tests below use this helper for some texts and not for others.
std::string constraint_ddl_failure(std::string_view text) { return "Cypher execution error: " + std::string(text); }

// Tests compare the whole struct, so any other counter that moved would fail them too. One
// statement counts as one constraint, whether it names one property or several and even when it
// declares both halves of a node key.
MutationStats ddl_added_constraint() {
  MutationStats stats;
  stats.constraints_added = 1;
  return stats;
}

MutationStats ddl_removed_constraint() {
  MutationStats stats;
  stats.constraints_removed = 1;
  return stats;
}

// Each listed constraint as "name TYPE_TEXT".
std::vector<std::string> ddl_listed_constraints(const DirGraph& graph) {
  // Keeps the order of the collection, which the tests compare as well: dropping by a shared name
  // depends on it.
  std::vector<std::string> out;
  for (const introspection::ConstraintInfo& info : introspection::collect_constraints_structured(graph)) {
    out.push_back(fmt::format("{} {}", info.name, introspection::constraint_type_text(info)));
  }
  return out;
}

// Asks for the required properties directly instead of reading the listing, where a required
// property can be merged with a unique one into a single node key.
bool ddl_is_required(const DirGraph& graph, std::string_view type, const std::string& property) {
  const auto required = dir_graph::required_property_names(graph, type);
  return std::find(required.begin(), required.end(), property) != required.end();
}

// Builds the graph with index_node_types as its setup step. Edges name their ends by position in
// nodes, counted from zero, and not by the id passed to ddl_person.
StoredGraph ddl_constrained_people(std::vector<FixtureNode> nodes, std::vector<FixtureEdge> edges = {},
                                   StoredAs storage = StoredAs::OwnMap) {
  return StoredGraph(storage, nodes, edges, testing::index_node_types);
}

// The name becomes the node's title and not a stored property, so a constraint on a stored
// property has to use one given in properties.
FixtureNode ddl_person(std::int64_t id, const char* name, Properties properties) {
  return {"Person", Value::int64(id), Value::string(name), std::move(properties)};
}

// Ann and Bob with distinct emails and a; Ann alone has b.
StoredGraph ddl_distinct_people() {
  return ddl_constrained_people({
      ddl_person(1, "Ann", {{"email", Value::string("ann@x")}, {"a", Value::int64(1)}, {"b", Value::int64(2)}}),
      ddl_person(2, "Bob", {{"email", Value::string("bob@x")}, {"a", Value::int64(3)}}),
  });
}

// The create command of a one-statement CREATE CONSTRAINT text.
ast::CreateConstraint ddl_create_command_of(const std::string& text) {
  // Works for the text of a single CREATE CONSTRAINT only: at() throws on a query without clauses,
  // and each std::get throws on any other kind of statement, so a wrong text ends the test instead
  // of being run.
  const ast::CypherQuery query = cypher::testing::parsed_query(text);
  const auto& schema = std::get<ast::SchemaCommand>(query.clauses.at(0).form);
  const auto& constraint = std::get<ast::SchemaCommand::Constraint>(schema.kind);
  return std::get<ast::ConstraintCommand::Create>(constraint.command.kind).constraint;
}

// The text for a declaration that is already in force. The kind is the one written in the message,
// such as NOT NULL, and the target is the descriptor, such as Person.email or Person.(a, b).
std::string ddl_in_force_text(std::string_view kind, std::string_view target) {
  return constraint_ddl_failure(fmt::format(
      "a {} constraint on {} already exists. Add IF NOT EXISTS to make this statement a no-op, or DROP it first.",
      kind, target));
}

// A second declaration of the same constraint is an error, or a no-op with zero counters under IF
// NOT EXISTS. The same holds for a composite in another order: (b, a) is in force, so (a, b) is
// refused as already existing. Bob has no b, which does not stand in the way of the composite.
TEST(ConstraintDdl, UniqueIsDeclaredOnceAndNamedAsWritten) {
  StoredGraph people = ddl_distinct_people();
  DirGraph& graph = people.graph();
  EXPECT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.email IS UNIQUE").stats,
            ddl_added_constraint());
  EXPECT_EQ(ddl_listed_constraints(graph), std::vector<std::string>{"Person.email UNIQUENESS"});
  EXPECT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.email IS UNIQUE").error,
            ddl_in_force_text("UNIQUE", "Person.email"));
  EXPECT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT IF NOT EXISTS FOR (n:Person) REQUIRE n.email IS UNIQUE")
                .stats,
            MutationStats{});
  EXPECT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE (n.b, n.a) IS UNIQUE").stats,
            ddl_added_constraint());
  EXPECT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE (n.a, n.b) IS UNIQUE").error,
            ddl_in_force_text("UNIQUE", "Person.(a, b)"));
}

// Ann and Bob share one email, which counts as one duplicate value and not as two nodes. Cy has no
// email and is not counted. The refused statement carried the name uq, so the name table must be
// empty afterwards as well as the index table.
TEST(ConstraintDdl, UniqueOverDuplicatesIsRefusedWithoutAnIndex) {
  StoredGraph people = ddl_constrained_people({
      ddl_person(1, "Ann", {{"email", Value::string("same@x")}}),
      ddl_person(2, "Bob", {{"email", Value::string("same@x")}}),
      ddl_person(3, "Cy", {}),
  });
  const ConstraintDdlOutcome refused =
      run_constraint_ddl(people.graph(), "CREATE CONSTRAINT uq FOR (n:Person) REQUIRE n.email IS UNIQUE");
  EXPECT_EQ(refused.error,
            "cannot declare a UNIQUE constraint on Person.email: the existing data already has 1 duplicate value (for "
            "example 'email' = 'same@x'). Deduplicate the node type before declaring the constraint.");
  EXPECT_TRUE(refused.creation_failed);
  EXPECT_TRUE(people.graph().unique_indices.empty());
  EXPECT_TRUE(people.graph().constraint_names.empty());
  EXPECT_TRUE(ddl_listed_constraints(people.graph()).empty());
}

// Ann and Cy share an email and Cy has no a. So email alone is not unique and a cannot be
// required, while the pair (email, a) is accepted: Cy lacks one part and does not clash with Ann.
TEST(ConstraintDdl, DeclaresAndDropsOverEveryStorage) {
  for (const StoredAs storage : testing::kEveryStorage) {
    SCOPED_TRACE(testing::stored_as_name(storage));
    StoredGraph people = ddl_constrained_people(
        {ddl_person(1, "Ann", {{"email", Value::string("ann@x")}, {"a", Value::int64(1)}}),
         ddl_person(2, "Bob", {{"email", Value::string("bob@x")}, {"a", Value::int64(2)}}),
         ddl_person(3, "Cy", {{"email", Value::string("ann@x")}})},
        {}, storage);
    DirGraph& graph = people.graph();
    EXPECT_TRUE(ddl_run_constraint_ddl_failed(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.email IS UNIQUE"));
    EXPECT_TRUE(ddl_run_constraint_ddl_failed(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.a IS NOT NULL"));
    // The three declarations overlap in their properties but differ in kind or in property set, so
    // none counts as a repetition of another. The type constraint on a passes although Cy has no
    // a, because a missing value is not a wrong type.
    for (const char* text : {"CREATE CONSTRAINT FOR (n:Person) REQUIRE (n.email, n.a) IS UNIQUE",
                             "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.email IS NOT NULL",
                             "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.a IS :: INTEGER"}) {
      EXPECT_EQ(run_constraint_ddl(graph, text).stats, ddl_added_constraint()) << text;
    }
    // The composite keeps the order in which it was written, email before a, and that text is also
    // the descriptor which the DROP below has to use.
    const std::vector<std::string> listed = {"Person.(email, a) UNIQUENESS", "Person.a NODE_PROPERTY_TYPE",
                                             "Person.email NODE_PROPERTY_EXISTENCE"};
    EXPECT_EQ(ddl_listed_constraints(graph), listed);
    for (const char* text : {"DROP CONSTRAINT `Person.(email, a)`", "DROP CONSTRAINT `Person.a`",
                             "DROP CONSTRAINT `Person.email`"}) {
      EXPECT_EQ(run_constraint_ddl(graph, text).stats, ddl_removed_constraint()) << text;
    }
    EXPECT_TRUE(ddl_listed_constraints(graph).empty());
  }
}

// A property name that resolves to the id, title or type field is refused by its meaning and not
// by the data. The refused cases are followed by declarations on the same fields that are
// accepted, to show where the line runs.
TEST(ConstraintDdl, StructuralFieldsAreRefusedWhereNoWriteCouldCheckThem) {
  // This text is not passed through fmt::format, as the braces of its define_schema example are
  // meant literally. The one quoted placeholder is replaced by hand further down.
  const std::string id_unique = constraint_ddl_failure(
      "CREATE CONSTRAINT ... IS UNIQUE on '{}' is not supported: it resolves to the structural 'id' field rather than "
      "a stored property, so the unique secondary index would never see the write and the constraint would admit "
      "duplicates while reporting success. Identity uniqueness is enforced by declaring the node type's primary key "
      "\u2014 `define_schema({'nodes': {'Person': {'primary_key': 'id'}}})` \u2014 which probes the per-type id "
      "index on every write path. `MERGE` is the idempotent alternative to CREATE.");
  // Fills the message for a type that contradicts the structural field. The field's own type
  // appears twice, as what the field always is and as what to declare instead; the explanation
  // differs between id or title on one side and type on the other.
  const auto structural = [](std::string_view type, std::string_view property, std::string_view field,
                             std::string_view field_type, std::string_view explanation) {
    return constraint_ddl_failure(fmt::format(
        "CREATE CONSTRAINT ... IS :: {} on '{}' is not supported: it resolves to the structural '{}' field, which is "
        "always {} \u2014 {}. Constrain a stored property instead, or declare {} if the structural field is what "
        "you meant.",
        type, property, field, field_type, explanation, field_type));
  };
  const std::string every_write =
      "every write supplies that field with its own type, so the constraint would reject every subsequent write to "
      "this node type";
  const std::string nothing_enforced =
      "the primary type is not a stored property, so no write path can check it and the constraint would report "
      "success while enforcing nothing";
  struct Case {
    const char* text;
    std::string error;
  };
  std::string aliased_unique = id_unique;
  // The placeholder with its quotes is four characters long, so the replacement brings its own
  // quotes.
  aliased_unique.replace(aliased_unique.find("'{}'"), 4, "'pid'");
  std::string plain_unique = id_unique;
  plain_unique.replace(plain_unique.find("'{}'"), 4, "'id'");
  // In the NODE KEY case a single structural property refuses the whole composite, even though
  // email is an ordinary one. The message names pid as it was written and speaks of IS UNIQUE, the
  // half of the key that cannot be enforced.
  const std::vector<Case> cases = {
      {"CREATE CONSTRAINT FOR (n:Person) REQUIRE n.id IS UNIQUE", plain_unique},
      {"CREATE CONSTRAINT FOR (n:Person) REQUIRE (n.email, n.pid) IS NODE KEY", aliased_unique},
      {"CREATE CONSTRAINT FOR (n:Person) REQUIRE n.title IS :: INTEGER",
       structural("INTEGER", "title", "title", "STRING", every_write)},
      {"CREATE CONSTRAINT FOR (n:Person) REQUIRE n.id IS :: STRING",
       structural("STRING", "id", "id", "INTEGER", every_write)},
      {"CREATE CONSTRAINT FOR (n:Person) REQUIRE n.type IS :: INTEGER",
       structural("INTEGER", "type", "type", "STRING", nothing_enforced)},
  };
  // Makes pid another name for the id of Person. Without it, pid would be an ordinary property and
  // the second case would not be refused for this reason.
  StoredGraph people = ddl_distinct_people();
  (*people.graph().id_field_aliases)["Person"] = "pid";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run_constraint_ddl(people.graph(), c.text).error, c.error);
  }
  EXPECT_TRUE(ddl_listed_constraints(people.graph()).empty());
  // A declared type that agrees with the field is accepted, and so is presence of the type field.
  // These run on the same graph after the refusals, which must have left nothing behind that could
  // count as already existing.
  for (const char* text : {"CREATE CONSTRAINT FOR (n:Person) REQUIRE n.type IS :: STRING",
                           "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.title IS :: STRING",
                           "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.type IS NOT NULL"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(run_constraint_ddl(people.graph(), text).stats, ddl_added_constraint());
  }
}

// An unsupported type is refused whether or not a node stores the property; no person has an x.
// For a composite, the schema example uses the first property, a, while the NOT NULL suggestion
// repeats the whole pattern (n.a, n.b).
TEST(ConstraintDdl, UnknownTypeTextsNameTheNotNullAlternative) {
  // Here the text does go through fmt::format, so each literal brace of the schema example is
  // doubled.
  const auto unsupported = [](std::string_view property, std::string_view pattern) {
    return constraint_ddl_failure(fmt::format(
        "CREATE CONSTRAINT ... IS :: MAP is not supported: Ombrel enforces a declared property type only for "
        "BOOLEAN, STRING, INTEGER, FLOAT, DATE, LOCAL DATETIME, DURATION, POINT, and 'MAP' is not one of them \u2014 "
        "accepting it would report success while enforcing nothing (or, worse, enforcing a different type). Declare "
        "one of the supported types instead. For a shape they cannot express (a list, a union, a zoned temporal "
        "type), `define_schema({{'nodes': {{'Person': {{'types': {{'{}': '<type>'}}}}}}}})` plus `validate_schema()` "
        "reports every existing violation, and `lock_schema()` rejects a write whose value disagrees with the node "
        "type's recorded property type. Use `REQUIRE {} IS NOT NULL` if presence, rather than type, is what you "
        "need.",
        property, pattern));
  };
  StoredGraph people = ddl_distinct_people();
  EXPECT_EQ(run_constraint_ddl(people.graph(), "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.x IS :: MAP").error,
            unsupported("x", "n.x"));
  EXPECT_EQ(run_constraint_ddl(people.graph(), "CREATE CONSTRAINT FOR (n:Person) REQUIRE (n.a, n.b) IS :: MAP").error,
            unsupported("a", "(n.a, n.b)"));
}

// Bob has no email in either graph. With _provisional set to true he is left out of the check and
// the declaration succeeds; with false he counts like any other node and it is refused. The flag's
// value decides, not its presence.
TEST(ConstraintDdl, NotNullSkipsProvisionalNodesAndNamesTheKey) {
  const std::string missing_email =
      "cannot declare a NOT NULL constraint on Person.email: 1 existing node of type 'Person' has no value for it. "
      "Populate or delete those nodes before declaring the constraint.";
  const std::string text = "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.email IS NOT NULL";
  StoredGraph flagged = ddl_constrained_people({
      ddl_person(1, "Ann", {{"email", Value::string("ann@x")}}),
      ddl_person(2, "Bob", {{"_provisional", Value::boolean(true)}}),
  });
  EXPECT_EQ(run_constraint_ddl(flagged.graph(), text).stats, ddl_added_constraint());
  EXPECT_TRUE(ddl_is_required(flagged.graph(), "Person", "email"));

  StoredGraph plain = ddl_constrained_people({
      ddl_person(1, "Ann", {{"email", Value::string("ann@x")}}),
      ddl_person(2, "Bob", {{"_provisional", Value::boolean(false)}}),
  });
  const ConstraintDdlOutcome refused = run_constraint_ddl(plain.graph(), text);
  EXPECT_EQ(refused.error, missing_email);
  EXPECT_TRUE(refused.creation_failed);
  // The refused declaration must not leave an empty schema definition behind either.
  EXPECT_FALSE(plain.graph().schema_definition.has_value());

  plain.graph().schema_definition.emplace();
  // The primary key is written straight into the schema, so nothing checks Bob's missing email at
  // this point. The next statement finds it and reports a node key, although its text only says IS
  // NOT NULL.
  plain.graph().schema_definition->node_schemas["Person"].primary_key = "email";
  // The key alone is in force already; with another property it is checked, and named a node key.
  EXPECT_EQ(run_constraint_ddl(plain.graph(), "CREATE CONSTRAINT FOR (n:Person) REQUIRE (n.email, n.nick) IS NOT NULL")
                .error,
            "cannot declare a NODE KEY constraint on Person.email: 1 existing node of type 'Person' has no value for "
            "it. Populate or delete those nodes before declaring the constraint.");
}

// The scores are 1, 2.5 and 3, so INTEGER has exactly one offender, and the message gives its type
// as the example.
TEST(ConstraintDdl, PropertyTypeCountsOffendersAndDeclaresAllOrNothing) {
  StoredGraph people = ddl_constrained_people({
      ddl_person(1, "Ann", {{"score", Value::int64(1)}, {"a", Value::int64(1)}, {"b", Value::string("x")}}),
      ddl_person(2, "Bob", {{"score", Value::float64(2.5)}, {"a", Value::null()}}),
      ddl_person(3, "Cy", {{"score", Value::int64(3)}}),
  });
  DirGraph& graph = people.graph();
  EXPECT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.score IS :: INTEGER").error,
            "cannot declare a PROPERTY TYPE constraint on Person.score: 1 existing node of type 'Person' holds a value "
            "for 'score' that is not INTEGER (for example FLOAT). Convert or delete those nodes before declaring the "
            "constraint.");
  // An integer does not pass for FLOAT. Ann's a is the one offender; Bob's null and Cy's missing a
  // are not counted.
  EXPECT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.a IS :: FLOAT").error,
            "cannot declare a PROPERTY TYPE constraint on Person.a: 1 existing node of type 'Person' holds a value for "
            "'a' that is not FLOAT (for example INTEGER). Convert or delete those nodes before declaring the "
            "constraint.");
  // Here a would pass and b fails on Ann's text. The direct call shows that the declaration itself
  // withdraws or withholds the part for a, with no statement undo to help it.
  const auto refused = execute_create_constraint(
      graph, ddl_create_command_of("CREATE CONSTRAINT FOR (n:Person) REQUIRE (n.a, n.b) IS :: INTEGER"),
      InterruptContext{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("Person.b: 1 existing node"), std::string::npos) << refused.error();
  EXPECT_TRUE(graph.ddl_property_type_constraints.empty());
  // The same property that was refused as part of the pair is accepted alone, so the failed
  // attempt has left no trace that counts as a declaration. Bob's stored null is no obstacle.
  EXPECT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.a IS :: INTEGER").stats,
            ddl_added_constraint());
  EXPECT_EQ(ddl_listed_constraints(graph), std::vector<std::string>{"Person.a NODE_PROPERTY_TYPE"});
}

// A node key is a unique half and a required half. The emails are distinct, so the unique half
// would hold, but Cy has none and the required half fails. The checks go through each place where
// the unique half, the required half or the name k could have been left.
TEST(ConstraintDdl, NodeKeyLeavesNeitherHalfWhenAValueIsMissing) {
  StoredGraph people = ddl_constrained_people({
      ddl_person(1, "Ann", {{"email", Value::string("ann@x")}}),
      ddl_person(2, "Bob", {{"email", Value::string("bob@x")}}),
      ddl_person(3, "Cy", {}),
  });
  DirGraph& graph = people.graph();
  const auto refused = execute_create_constraint(
      graph, ddl_create_command_of("CREATE CONSTRAINT k FOR (n:Person) REQUIRE n.email IS NODE KEY"),
      InterruptContext{});
  ASSERT_FALSE(refused.has_value());
  // The message speaks of NOT NULL, the half that failed, and not of the node key that was asked
  // for.
  EXPECT_EQ(refused.error(),
            "cannot declare a NOT NULL constraint on Person.email: 1 existing node of type 'Person' has no value for "
            "it. Populate or delete those nodes before declaring the constraint.");
  EXPECT_TRUE(graph.unique_indices.empty());
  EXPECT_TRUE(graph.unique_constraint_keys.empty());
  EXPECT_TRUE(graph.ddl_unique_constraints.empty());
  EXPECT_FALSE(graph.schema_definition.has_value());
  EXPECT_TRUE(graph.constraint_names.empty());
  EXPECT_TRUE(ddl_listed_constraints(graph).empty());
}

// A failed declaration may take back only what it added itself. Each part first puts a constraint
// in force, then lets a wider declaration over it fail, and checks that the earlier one still
// holds.
TEST(ConstraintDdl, FailedDeclarationsKeepWhatWasInForceBefore) {
  StoredGraph people = ddl_constrained_people({
      ddl_person(1, "Ann", {{"email", Value::string("ann@x")}, {"a", Value::int64(1)}}),
      ddl_person(2, "Bob", {{"email", Value::string("bob@x")}, {"a", Value::int64(2)}, {"b", Value::int64(2)}}),
      ddl_person(3, "Cy", {{"a", Value::int64(3)}}),
  });
  DirGraph& graph = people.graph();
  ASSERT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.email IS UNIQUE").stats,
            ddl_added_constraint());
  // The first round relies on execute_mut, the second on execute_create_constraint alone; both
  // have to end in the same state. Cy has no email, so the node key fails each time.
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "called directly" : "through execute_mut");
    const std::string key = "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.email IS NODE KEY";
    if (direct) {
      EXPECT_FALSE(execute_create_constraint(graph, ddl_create_command_of(key), InterruptContext{}).has_value());
    } else {
      EXPECT_NE(run_constraint_ddl(graph, key).error, "");
    }
    EXPECT_EQ(ddl_listed_constraints(graph), std::vector<std::string>{"Person.email UNIQUENESS"});
    // Listing the constraint is not proof that it is still enforced, so a write is planned as
    // well. Node 1 is Bob, counted from zero, and the value is Ann's email, so the plan has to
    // come back as a duplicate.
    const auto duplicate = dir_graph::plan_property_write(graph, "Person", 1, "email", Value::string("ann@x"));
    ASSERT_FALSE(duplicate.has_value()) << "a duplicate email is still refused";
    EXPECT_TRUE(std::holds_alternative<constraints::Duplicate>(duplicate.error().failure));
  }

  // Each person has an a but only Bob has a b, so the pair fails on b. The first attempt must not
  // leave a required.
  const std::string pair = "CREATE CONSTRAINT FOR (n:Person) REQUIRE (n.a, n.b) IS NOT NULL";
  EXPECT_FALSE(execute_create_constraint(graph, ddl_create_command_of(pair), InterruptContext{}).has_value());
  EXPECT_FALSE(ddl_is_required(graph, "Person", "a"));
  EXPECT_FALSE(graph.schema_definition.has_value());
  // Now a is declared on its own before the pair is tried again. This time a has to stay required
  // after the failure, while b still is not.
  ASSERT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.a IS NOT NULL").stats,
            ddl_added_constraint());
  EXPECT_FALSE(execute_create_constraint(graph, ddl_create_command_of(pair), InterruptContext{}).has_value());
  EXPECT_TRUE(ddl_is_required(graph, "Person", "a"));
  EXPECT_FALSE(ddl_is_required(graph, "Person", "b"));
}

// The name c1 cannot be given to a constraint on another type, but it can be used again for
// another kind on the same property. The table then holds one entry for it, pointing at the kind
// declared last.
TEST(ConstraintDdl, NamesAreUniquePerGraph) {
  StoredGraph people = ddl_distinct_people();
  DirGraph& graph = people.graph();
  ASSERT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT c1 FOR (n:Person) REQUIRE n.a IS UNIQUE").stats,
            ddl_added_constraint());
  EXPECT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT c1 FOR (n:Other) REQUIRE n.a IS UNIQUE").error,
            constraint_ddl_failure("a constraint named 'c1' already exists on Person.a. Constraint names are unique "
                                   "per graph: drop it first, or choose another name."));
  EXPECT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT c1 FOR (n:Person) REQUIRE n.a IS NOT NULL").stats,
            ddl_added_constraint());
  EXPECT_EQ(graph.constraint_names.at("c1").kind, constraints::ConstraintKind::NotNull);
  const std::vector<std::string> both = {"c1 NODE_KEY"};
  EXPECT_EQ(ddl_listed_constraints(graph), both) << "the unique one and the required one make a node key";
}

// The constraint declarations a journaling recording holds, in order.
std::vector<wal::DeclareConstraint> ddl_journaled_constraints(const DirGraph& graph) {
  // Works only on a graph whose storage is a RecordingGraph, since std::get throws on any other.
  // Recorded operations that are not constraint declarations are skipped, so the result can be
  // compared without regard to what else was written.
  std::vector<wal::DeclareConstraint> out;
  for (const auto& op : std::get<storage::recording::RecordingGraph>(graph.backend.storage()).ops) {
    const auto* declaration = std::get_if<storage::recording::DeclarationOp>(&op);
    if (declaration == nullptr) continue;
    if (const auto* constraint = std::get_if<wal::DeclareConstraint>(declaration->op.get())) out.push_back(*constraint);
  }
  return out;
}

// Follows a refused and a successful declaration through the name table and the journal. Both
// persons share an email, so the unique constraint fails, and neither the name uq nor a journal
// entry may remain.
TEST(ConstraintDdl, OnlyWhatWasDeclaredIsNamedAndJournaled) {
  StoredGraph people = ddl_constrained_people({
      ddl_person(1, "Ann", {{"email", Value::string("same@x")}, {"score", Value::int64(1)}}),
      ddl_person(2, "Bob", {{"email", Value::string("same@x")}, {"score", Value::int64(2)}}),
  });
  DirGraph& graph = people.graph();
  // The recording is put around the storage after the nodes are loaded, so it starts with the
  // statements of this test.
  graph.backend = storage::backend::GraphBackend::recording(std::move(graph.backend), true, false);
  // Called directly, so the missing journal entry is due to the declaration itself and not to an
  // undone statement.
  EXPECT_FALSE(execute_create_constraint(
                   graph, ddl_create_command_of("CREATE CONSTRAINT uq FOR (n:Person) REQUIRE n.email IS UNIQUE"),
                   InterruptContext{})
                   .has_value());
  EXPECT_TRUE(graph.constraint_names.empty());
  EXPECT_TRUE(ddl_journaled_constraints(graph).empty());
  ASSERT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT typed FOR (n:Person) REQUIRE n.score IS :: INTEGER").stats,
            ddl_added_constraint());
  ASSERT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT typed").stats, ddl_removed_constraint());
  using constraints::ConstraintKind;
  using constraints::EntityKind;
  // A drop is journaled as a second entry for the same name, kind and target, with the last field
  // false and no declared type. The refused unique constraint does not appear.
  const std::vector<wal::DeclareConstraint> journal = {
      {"typed", EntityKind::Node, ConstraintKind::PropertyType, "Person", {"score"}, constraints::DeclaredType::Integer,
       true},
      {"typed", EntityKind::Node, ConstraintKind::PropertyType, "Person", {"score"}, std::nullopt, false},
  };
  EXPECT_EQ(ddl_journaled_constraints(graph), journal);
}

// Ann KNOWS Bob (since 2001, a 1, b 2) and Bob KNOWS Ann (since 2002, a 3).
StoredGraph ddl_knowing_people() {
  // The first two numbers of an edge are positions in the node list: 0 to 1 is Ann to Bob,
  // although their ids are 1 and 2. Only the first edge has a b, which the tests use as the
  // missing value.
  return ddl_constrained_people(
      {ddl_person(1, "Ann", {}), ddl_person(2, "Bob", {})},
      {{0, 1, "KNOWS", {{"since", Value::int64(2001)}, {"a", Value::int64(1)}, {"b", Value::int64(2)}}},
       {1, 0, "KNOWS", {{"since", Value::int64(2002)}, {"a", Value::int64(3)}}}});
}

// The two since values, 2001 and 2002, are distinct, so the refusal comes from the kind of
// constraint and not from the data. A relationship key is refused with the same text, as it
// includes uniqueness.
TEST(RelationshipConstraints, UniquenessAndUnknownTypesAreRefused) {
  StoredGraph people = ddl_knowing_people();
  const auto uniqueness = [](std::string_view requirement) {
    return constraint_ddl_failure(fmt::format(
        "CREATE CONSTRAINT ... {} on a relationship pattern is not supported: Ombrel has no single answer for when "
        "two relationships of type 'KNOWS' are the same one \u2014 the bulk loader deduplicates (type, source, "
        "target) while Cypher CREATE freely makes parallel edges \u2014 so a uniqueness declaration would mean "
        "different things depending on which write path produced the data. Relationship REQUIRE ... IS NOT NULL and "
        "REQUIRE ... IS :: <TYPE> constraints are supported.",
        requirement));
  };
  EXPECT_EQ(run_constraint_ddl(people.graph(), "CREATE CONSTRAINT FOR ()-[r:KNOWS]-() REQUIRE r.since IS UNIQUE").error,
            uniqueness("IS UNIQUE"));
  EXPECT_EQ(
      run_constraint_ddl(people.graph(), "CREATE CONSTRAINT FOR ()-[r:KNOWS]-() REQUIRE r.since IS RELATIONSHIP KEY")
          .error,
      uniqueness("IS RELATIONSHIP KEY"));
  // The text for an unsupported type differs from the one for nodes: it leaves out the schema
  // functions and suggests only NOT NULL.
  EXPECT_EQ(run_constraint_ddl(people.graph(), "CREATE CONSTRAINT FOR ()-[r:KNOWS]-() REQUIRE r.since IS :: MAP").error,
            constraint_ddl_failure(
                "CREATE CONSTRAINT ... IS :: MAP is not supported: Ombrel enforces a declared property type only for "
                "BOOLEAN, STRING, INTEGER, FLOAT, DATE, LOCAL DATETIME, DURATION, POINT, and 'MAP' is not one of them "
                "\u2014 accepting it would report success while enforcing nothing (or, worse, enforcing a different "
                "type). Declare one of the supported types instead, or use `REQUIRE r.since IS NOT NULL` if presence, "
                "rather than type, is what you need."));
  EXPECT_TRUE(ddl_listed_constraints(people.graph()).empty());
}

// The edge from Bob to Ann has no b, so the pair (a, b) is refused and the a part must not be
// installed. After that, since is declared on its own and has to survive a failure of the pair
// (since, b).
TEST(RelationshipConstraints, DeclarationsAreCheckedAgainstEveryRelationship) {
  StoredGraph people = ddl_knowing_people();
  DirGraph& graph = people.graph();
  const ConstraintDdlOutcome refused =
      run_constraint_ddl(graph, "CREATE CONSTRAINT FOR ()-[r:KNOWS]-() REQUIRE (r.a, r.b) IS NOT NULL");
  EXPECT_EQ(refused.error,
            "cannot declare a NOT NULL constraint on KNOWS.b: 1 existing relationship of type 'KNOWS' has no value "
            "for it. Populate or delete those relationships before declaring the constraint.");
  EXPECT_TRUE(refused.creation_failed);
  EXPECT_TRUE(graph.rel_ddl_not_null_constraints.empty());

  const std::string since_not_null = "CREATE CONSTRAINT FOR ()-[r:KNOWS]-() REQUIRE r.since IS NOT NULL";
  EXPECT_EQ(run_constraint_ddl(graph, since_not_null).stats, ddl_added_constraint());
  EXPECT_EQ(run_constraint_ddl(graph, since_not_null).error, ddl_in_force_text("NOT NULL", "KNOWS.since"));
  const std::string since_and_b = "CREATE CONSTRAINT FOR ()-[r:KNOWS]-() REQUIRE (r.since, r.b) IS NOT NULL";
  // The direct call leaves the cleaning up to the declaration itself, which has to tell the part
  // it added from the part that was already there.
  EXPECT_FALSE(execute_create_constraint(graph, ddl_create_command_of(since_and_b), InterruptContext{}).has_value());
  EXPECT_TRUE(dir_graph::has_rel_not_null_constraint(graph, "KNOWS", "since")) << "declared before, so spared";
  EXPECT_FALSE(dir_graph::has_rel_not_null_constraint(graph, "KNOWS", "b"));
  EXPECT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR ()-[r:KNOWS]-() REQUIRE r.since IS :: INTEGER").stats,
            ddl_added_constraint());
  // Presence and type of the same property are separate constraints and are listed under the same
  // descriptor.
  const std::vector<std::string> listed = {"KNOWS.since RELATIONSHIP_PROPERTY_EXISTENCE",
                                           "KNOWS.since RELATIONSHIP_PROPERTY_TYPE"};
  EXPECT_EQ(ddl_listed_constraints(graph), listed);
}

// Both edges have a since, so the declaration would succeed if it were not interrupted. The
// interruption is thus the only reason for the failure.
TEST(RelationshipConstraints, ScanStopsAtTheDeadlineOrTheCancelFlag) {
  StoredGraph people = ddl_knowing_people();
  const ast::CreateConstraint since =
      ddl_create_command_of("CREATE CONSTRAINT FOR ()-[r:KNOWS]-() REQUIRE r.since IS NOT NULL");
  // The count is 0 because the deadline has passed, or the flag is set, before the scan begins, so
  // the first check already stops it.
  const std::string interrupted =
      "declaring a constraint on relationship type 'KNOWS' was interrupted after 0 relationships: the declaration is "
      "verified against the existing data, which is a scan of every relationship of the type. Nothing was installed. "
      "Raise the timeout, or declare the constraint before loading the data.";
  InterruptContext past;
  past.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  std::atomic<bool> cancelled{true};
  InterruptContext flagged;
  // The context holds a pointer to the flag, so the flag has to outlive each call that uses the
  // context.
  flagged.cancel = &cancelled;
  for (const InterruptContext* interrupt : {&past, &flagged}) {
    const auto outcome = execute_create_constraint(people.graph(), since, *interrupt);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), interrupted);
    // An interrupted check counts as a failed one: the constraint is not installed on the strength
    // of a partial scan.
    EXPECT_TRUE(people.graph().rel_ddl_not_null_constraints.empty());
  }
}

// KNOWS connects only persons here and Person is in the scope, yet the constraint is refused,
// because a scope lists node types and cannot allow a relationship type.
TEST(RelationshipConstraints, WriteScopeRefusesCreateAndDrop) {
  StoredGraph people = ddl_knowing_people();
  DirGraph& graph = people.graph();
  // Declared without a scope, so that the scoped DROP below has an existing constraint to be
  // refused on.
  ASSERT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR ()-[r:KNOWS]-() REQUIRE r.a IS NOT NULL").stats,
            ddl_added_constraint());
  const session::TypeScope scope = {"Person"};
  session::ExecuteOptions options;
  // The options keep a pointer to the scope, which therefore has to live as long as they are used.
  options.write_scope = &scope;
  const std::string refusal = constraint_ddl_failure(
      "write scope violation: a constraint on relationship type 'KNOWS' reaches beyond the node types a write scope "
      "can allow, so it is refused while one is set (allowed write set: Person)");
  const std::string since = "CREATE CONSTRAINT FOR ()-[r:KNOWS]-() REQUIRE r.since IS NOT NULL";
  EXPECT_EQ(run_constraint_ddl(graph, since, options).error, refusal);
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT `KNOWS.a`", options).error, refusal);
  // Without the scope the same DROP works and counts one removal, which also shows that the
  // refused one had left the constraint in place.
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT `KNOWS.a`").stats, ddl_removed_constraint());
  EXPECT_TRUE(ddl_listed_constraints(graph).empty());
}

// The second argument is the part that depends on the graph: either that no constraints are
// declared, or the list of what is declared.
std::string ddl_unknown_constraint_text(std::string_view name, std::string_view declared) {
  return constraint_ddl_failure(fmt::format(
      "no constraint named '{}' exists. A constraint is addressable by the name given to CREATE CONSTRAINT, or "
      "\u2014 when it was declared without one \u2014 by its canonical descriptor ('Label.property', 'Label.(a, b)'); "
      "{}. Run `SHOW CONSTRAINTS` to list them.",
      name, declared));
}

// Goes through the life of a named constraint and then of two unnamed ones. After a drop the name
// is unknown again, so a second drop fails with the same text as a name that was never declared,
// or does nothing under IF EXISTS.
TEST(DropConstraint, NamedAndDescribedConstraintsDropOnce) {
  StoredGraph people = ddl_distinct_people();
  DirGraph& graph = people.graph();
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT uq_email").error,
            ddl_unknown_constraint_text("uq_email", "no constraints are declared"));
  ASSERT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT uq_email FOR (n:Person) REQUIRE n.email IS UNIQUE").stats,
            ddl_added_constraint());
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT uq_email").stats, ddl_removed_constraint());
  // The index has to go with the constraint; if it stayed, duplicates would still be refused.
  EXPECT_TRUE(graph.unique_indices.empty());
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT uq_email").error,
            ddl_unknown_constraint_text("uq_email", "no constraints are declared"));
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT uq_email IF EXISTS").stats, MutationStats{});

  ASSERT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.email IS UNIQUE").stats,
            ddl_added_constraint());
  ASSERT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE (n.a, n.b) IS UNIQUE").stats,
            ddl_added_constraint());
  // The message lists the composite before email although email was declared first, so the order
  // is not that of declaration.
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT nope").error,
            ddl_unknown_constraint_text("nope", "declared: Person.(a, b), Person.email"));
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT `Person.email`").stats, ddl_removed_constraint());
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT `Person.(a, b)`").stats, ddl_removed_constraint());
  EXPECT_TRUE(ddl_listed_constraints(graph).empty());
}

// A descriptor may be written without backticks, even with its dot and parentheses. The space
// after the comma does not matter: (a,b) finds the constraint that is listed as Person.(a, b).
TEST(DropConstraint, DescriptorsNeedNoBackticks) {
  StoredGraph people = ddl_distinct_people();
  DirGraph& graph = people.graph();
  for (const char* text : {"CREATE CONSTRAINT FOR (n:Person) REQUIRE n.email IS UNIQUE",
                           "CREATE CONSTRAINT FOR (n:Person) REQUIRE (n.a, n.b) IS UNIQUE"}) {
    ASSERT_EQ(run_constraint_ddl(graph, text).stats, ddl_added_constraint()) << text;
  }
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT Person.email").stats, ddl_removed_constraint());
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT Person.(a,b)").stats, ddl_removed_constraint());
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT Person.email IF EXISTS").stats, MutationStats{});
  EXPECT_TRUE(ddl_listed_constraints(graph).empty());
}

// The node key and the type constraint on email share the descriptor Person.email. A drop takes
// only the first one in the listing, so two statements are needed to remove both.
TEST(DropConstraint, NodeKeyDropsBothHalvesAndSharedNamesDropInListingOrder) {
  StoredGraph people = ddl_distinct_people();
  DirGraph& graph = people.graph();
  ASSERT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.email IS NODE KEY").stats,
            ddl_added_constraint());
  ASSERT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.email IS :: STRING").stats,
            ddl_added_constraint());
  const std::vector<std::string> both = {"Person.email NODE_KEY", "Person.email NODE_PROPERTY_TYPE"};
  ASSERT_EQ(ddl_listed_constraints(graph), both);
  // Removing the key counts as one constraint, but both of its halves have to be gone: the unique
  // index and the required property. The type constraint stays.
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT `Person.email`").stats, ddl_removed_constraint());
  EXPECT_TRUE(graph.unique_indices.empty());
  EXPECT_FALSE(ddl_is_required(graph, "Person", "email"));
  EXPECT_EQ(ddl_listed_constraints(graph), std::vector<std::string>{"Person.email NODE_PROPERTY_TYPE"});
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT `Person.email`").stats, ddl_removed_constraint());
  EXPECT_TRUE(ddl_listed_constraints(graph).empty());
}

// The key is set in the schema and not by a statement, and it is listed as a node key like one
// that was. IF EXISTS does not turn the refusal into a no-op, because it covers a missing
// constraint and this one exists.
TEST(DropConstraint, PrimaryKeyIsNotDroppableEvenUnderIfExists) {
  StoredGraph people = ddl_distinct_people();
  people.graph().schema_definition.emplace();
  people.graph().schema_definition->node_schemas["Person"].primary_key = "id";
  const std::string refusal = constraint_ddl_failure(
      "DROP CONSTRAINT on 'Person.id' is not supported: it is the node type's declared PRIMARY KEY, which "
      "`define_schema` owns rather than constraint DDL. The key is a single declaration enforcing uniqueness and "
      "presence together, and no DDL store holds it, so dropping it here would withdraw part of what it enforces "
      "while `SHOW CONSTRAINTS` kept reporting it as NODE_KEY. Re-declare the type without a key instead \u2014 "
      "`define_schema({'nodes': {'Person': {}}})` \u2014 or `clear_schema()` to withdraw the whole schema. IF EXISTS "
      "does not apply: the constraint exists, it is not droppable through Cypher DDL.");
  EXPECT_EQ(run_constraint_ddl(people.graph(), "DROP CONSTRAINT `Person.id`").error, refusal);
  EXPECT_EQ(run_constraint_ddl(people.graph(), "DROP CONSTRAINT `Person.id` IF EXISTS").error, refusal);
  EXPECT_EQ(ddl_listed_constraints(people.graph()), std::vector<std::string>{"Person.id NODE_KEY"});
}

// Covers a name whose constraint was withdrawn by another route than DROP CONSTRAINT. Such a name
// still resolves to its target but has nothing left to remove.
TEST(DropConstraint, NameWithoutADeclarationIsForgottenByIfExists) {
  StoredGraph people = ddl_distinct_people();
  DirGraph& graph = people.graph();
  ASSERT_EQ(run_constraint_ddl(graph, "CREATE CONSTRAINT gone FOR (n:Person) REQUIRE n.email IS UNIQUE").stats,
            ddl_added_constraint());
  const std::vector<std::string> email = {"email"};
  // Withdraws the constraint below the level of statements, which leaves the entry in the name
  // table. With value_or(false) an error and a call that found nothing both stop the test.
  ASSERT_TRUE(dir_graph::drop_unique_constraint(graph, "Person", email).value_or(false));
  const std::string nothing = constraint_ddl_failure(
      "DROP CONSTRAINT 'gone' found nothing to withdraw: it resolves to Person.email, but no declaration backs that "
      "any more \u2014 a name outlives the constraint it pointed at when the declaration was withdrawn another way. "
      "Run `SHOW CONSTRAINTS` for what is declared now, or add IF EXISTS to make this statement a no-op.");
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT gone").error, nothing);
  EXPECT_TRUE(graph.constraint_names.contains("gone")) << "the failed statement is rolled back";
  // With IF EXISTS the statement succeeds, so the removal of the stale name is kept. The counters
  // stay zero because no constraint was removed.
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT gone IF EXISTS").stats, MutationStats{});
  EXPECT_FALSE(graph.constraint_names.contains("gone"));
  // The name is now unknown, so the message is the one for a name that does not exist and no
  // longer the one for a name without a declaration.
  EXPECT_EQ(run_constraint_ddl(graph, "DROP CONSTRAINT gone").error,
            ddl_unknown_constraint_text("gone", "no constraints are declared"));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
