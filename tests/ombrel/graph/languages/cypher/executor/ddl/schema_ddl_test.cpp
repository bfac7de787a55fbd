/*
 * Runs SHOW commands on small in-memory graphs and compares column names, cells and row order
 * exactly. Most tests go through the read session: show_rows turns a successful result into one
 * text per row, and show_error extracts the message of a failed one. Tests that need the raw
 * result rows, or commands the read engine must refuse, parse the text with schema_command_of and
 * call execute_schema_read directly. Expected rows are written in the debug form of values, so a
 * change to that form breaks them as much as a change to the commands does.
 */
#include "ombrel/graph/languages/cypher/executor/ddl/schema_ddl.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/procedure_registry.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using ShownRows = std::vector<std::string>;

// The rows of a SHOW through the read session: each row's cells in debug form joined by " | ".
struct Shown {
  std::vector<std::string> columns;
  ShownRows rows;
};

// A failed query is recorded with EXPECT, because gtest's ASSERT macros return without a value and
// so cannot be used in a function that returns one. The caller then gets no columns and no rows.
Shown show_rows(const DirGraph& graph, const std::string& text) {
  const auto outcome = session::execute_read(graph, text, session::ExecuteOptions{});
  EXPECT_TRUE(outcome.has_value()) << text << ": " << (outcome ? "" : outcome.error().message());
  if (!outcome) return {};
  Shown shown{outcome->result.columns, {}};
  for (const std::vector<Value>& row : outcome->result.rows) {
    std::vector<std::string> cells;
    for (const Value& cell : row) cells.push_back(datatypes::debug_string(cell));
    // The cell type stays visible in the joined text: a string cell x followed by a null cell
    // reads String("x") | Null, so an expectation tells the text "Null" from a null value.
    shown.rows.push_back(fmt::format("{}", fmt::join(cells, " | ")));
  }
  return shown;
}

// The executor's own text of a failed SHOW, which the session carries as an execution error.
std::string show_error(const DirGraph& graph, const std::string& text) {
  // An unexpected success yields an empty string. A failure of another kind yields its general
  // message, so the caller's comparison still prints what really happened.
  const auto outcome = session::execute_read(graph, text, session::ExecuteOptions{});
  EXPECT_FALSE(outcome.has_value()) << text;
  if (outcome) return "";
  const auto* failed = std::get_if<datatypes::OmError::CypherExecution>(&outcome.error().kind());
  EXPECT_NE(failed, nullptr) << outcome.error().message();
  return failed == nullptr ? outcome.error().message() : failed->message;
}

// The command of a one-statement SHOW or DDL text.
ast::SchemaCommand schema_command_of(const std::string& text) {
  const ast::CypherQuery query = cypher::testing::parsed_query(text);
  EXPECT_EQ(query.clauses.size(), 1u) << text;
  // The emptiness check is needed although the size was just tested: EXPECT_EQ records a failure
  // and carries on, and clauses[0] must not be read from an empty list.
  const auto* command = query.clauses.empty() ? nullptr : std::get_if<ast::SchemaCommand>(&query.clauses[0].form);
  EXPECT_NE(command, nullptr) << text;
  // The command is returned by value because the pointer refers into query, which is destroyed
  // when this function ends.
  return command == nullptr ? ast::SchemaCommand{} : *command;
}

// The order matters: it is compared as a sequence, and the cells of each expected index row follow
// it.
const std::vector<std::string> kIndexColumns = {"name",       "type",  "entityType", "labelsOrTypes", "properties",
                                                "state",      "stale", "delta",      "unembedded"};

TEST(ShowCommands, IndexesAnswerAlikeUnderEverySpelling) {
  DirGraph bare;
  DirGraph indexed;
  dir_graph::testing::add_node(indexed, "Person", Value::int64(1), {{"name", Value::string("Ann")}});
  // ASSERT stops the test when the index is not created, since the one-row expectations below
  // depend on it. The label and property given here come back joined as the index name
  // Person.name.
  ASSERT_TRUE(dir_graph::create_index(indexed, "Person", "name"));
  for (const char* text : {"SHOW INDEXES", "SHOW ALL INDEXES", "show index"}) {
    SCOPED_TRACE(text);
    const Shown none = show_rows(bare, text);
    // The column names are expected even when there are no rows, so a graph without indexes still
    // answers with the full header.
    EXPECT_EQ(none.columns, kIndexColumns);
    EXPECT_TRUE(none.rows.empty());
    const Shown one = show_rows(indexed, text);
    EXPECT_EQ(one.columns, kIndexColumns);
    EXPECT_EQ(one.rows, ShownRows{"String(\"Person.name\") | String(\"PROPERTY\") | String(\"NODE\") | "
                                  "List([String(\"Person\")]) | List([String(\"name\")]) | String(\"ONLINE\") | Null | "
                                  "Null | Null"})
        << "an equality index carries no staleness";
  }
}

TEST(ShowCommands, ConstraintsShowAPropertyTypeOnlyOnPropertyTypeRows) {
  DirGraph graph;
  // Node property types are keyed by label and then property, while the relationship constraint
  // below is a single (type, property) entry. The two stores feed the same row shape.
  graph.ddl_property_type_constraints["Person"]["born"] = constraints::DeclaredType::LocalDateTime;
  graph.rel_ddl_not_null_constraints.emplace("KNOWS", "since");
  const Shown shown = show_rows(graph, "SHOW CONSTRAINTS");
  EXPECT_EQ(shown.columns,
            (std::vector<std::string>{"name", "type", "entityType", "labelsOrTypes", "properties", "propertyType"}));
  // KNOWS.since is expected first although Person.born is declared first, so the rows do not
  // follow declaration order. Only the type row fills the sixth cell, where
  // DeclaredType::LocalDateTime appears as LOCAL DATETIME; the existence row has Null there.
  EXPECT_EQ(shown.rows,
            (ShownRows{"String(\"KNOWS.since\") | String(\"RELATIONSHIP_PROPERTY_EXISTENCE\") | String(\"RELATIONSHIP\") | "
                       "List([String(\"KNOWS\")]) | List([String(\"since\")]) | Null",
                       "String(\"Person.born\") | String(\"NODE_PROPERTY_TYPE\") | String(\"NODE\") | "
                       "List([String(\"Person\")]) | List([String(\"born\")]) | String(\"LOCAL DATETIME\")"}));
  EXPECT_TRUE(show_rows(DirGraph(), "SHOW CONSTRAINTS").rows.empty());
}

TEST(ShowCommands, ProceduresListTheRegistryInOrder) {
  const DirGraph graph;
  const Shown shown = show_rows(graph, "SHOW PROCEDURES");
  EXPECT_EQ(shown.columns, (std::vector<std::string>{"name", "description", "mode", "worksOnSystem"}));
  // ASSERT is needed here because the loops below use one index for both lists: row i must belong
  // to PROCEDURES[i].
  ASSERT_EQ(shown.rows.size(), PROCEDURES.size());
  // The literal count makes a change in the registry's size show up here even though the
  // comparison above would still hold. The test of repeated output names expects the same number
  // and has to change with it.
  ASSERT_EQ(shown.rows.size(), 61u);
  // Returns the whole row of the named procedure, not just its mode. An unknown name gives an
  // empty string, which then fails the ends_with check below.
  const auto mode_of = [&](std::string_view name) {
    for (std::size_t i = 0; i < PROCEDURES.size(); ++i) {
      if (PROCEDURES[i].name == name) return shown.rows[i];
    }
    return std::string();
  };
  for (std::size_t i = 0; i < PROCEDURES.size(); ++i) {
    SCOPED_TRACE(PROCEDURES[i].name);
    // The closing quote and separator are part of the prefix, so a longer name that merely begins
    // with the expected one does not match.
    EXPECT_TRUE(shown.rows[i].starts_with(fmt::format("String(\"{}\") | ", PROCEDURES[i].name)));
    EXPECT_TRUE(shown.rows[i].ends_with(" | Boolean(false)")) << "worksOnSystem is false everywhere";
  }
  struct Mode {
    const char* procedure;
    const char* mode;
  };
  for (const Mode& expected : {Mode{"table.upsert", "WRITE"}, Mode{"table.delete", "WRITE"},
                               Mode{"db.cdc.enable", "SCHEMA"}, Mode{"db.cdc.disable", "SCHEMA"},
                               Mode{"db.cdc.status", "READ"}, Mode{"pagerank", "READ"}, Mode{"db.labels", "READ"}}) {
    SCOPED_TRACE(expected.procedure);
    // Mode and worksOnSystem are the last two of the four default cells, so a suffix is enough to
    // check them: the row of table.upsert has to end in | String("WRITE") | Boolean(false),
    // whatever its description says.
    EXPECT_TRUE(mode_of(expected.procedure).ends_with(fmt::format(" | String(\"{}\") | Boolean(false)", expected.mode)))
        << mode_of(expected.procedure);
  }
}

TEST(ShowCommands, ProceduresYieldTheirNamedColumns) {
  const DirGraph graph;
  // The signature column is absent from the default four and appears only when yielded. AS changes
  // the column name in the header, here to sig, and leaves the value alone.
  const Shown shown = show_rows(graph, "SHOW PROCEDURES YIELD name, signature AS sig");
  EXPECT_EQ(shown.columns, (std::vector<std::string>{"name", "sig"}));
  ASSERT_FALSE(shown.rows.empty());
  EXPECT_EQ(shown.rows[0],
            "String(\"pagerank\") | String(\"pagerank(config = {} :: MAP?) :: (node :: ANY?, score :: ANY?)\")");
  const ShownRows signatures = show_rows(graph, "SHOW PROCEDURES YIELD signature").rows;
  for (const char* signature : {"db.labels(config = {} :: MAP?) :: (label :: ANY?)",
                                "db.graph_stats(config = {} :: MAP?) :: (node_count :: ANY?, edge_count :: ANY?, "
                                "label_count :: ANY?, relationship_type_count :: ANY?)"}) {
    // With a single yielded column a whole row is just the quoted signature, so find can compare
    // complete rows without knowing the procedure's position.
    EXPECT_NE(std::ranges::find(signatures, fmt::format("String(\"{}\")", signature)), signatures.end()) << signature;
  }
  // One unknown column fails the whole command even though name is valid. The message lists every
  // column that can be yielded, including signature, which the plain command leaves out.
  EXPECT_EQ(show_error(graph, "SHOW PROCEDURES YIELD name, owner"),
            "SHOW PROCEDURES does not yield 'owner'. Available: name, description, mode, worksOnSystem, signature");
  EXPECT_EQ(show_error(graph, "SHOW PROCEDURES YIELD Name"),
            "SHOW PROCEDURES does not yield 'Name'. Available: name, description, mode, worksOnSystem, signature")
      << "column names compare exactly";
}

TEST(ShowCommands, AnOutputNameYieldedTwiceKeepsTheLaterValue) {
  const DirGraph graph;
  // Calls the engine directly because the test inspects the projected entries of a row, which
  // show_rows flattens into text.
  const auto shown = execute_schema_read(graph, schema_command_of("SHOW PROCEDURES YIELD description AS x, name AS x"));
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(shown->columns, (std::vector<std::string>{"x", "x"}));
  ASSERT_EQ(shown->rows.size(), 61u);
  // The header keeps both x columns, but a row holds one entry per name. The description is bound
  // first and the name replaces it, so x reads pagerank in the first row.
  ASSERT_EQ(shown->rows[0].projected.entries.size(), 1u);
  EXPECT_EQ(datatypes::debug_string(*shown->rows[0].projected.get("x")), "String(\"pagerank\")");
  // A SHOW row carries projected values only: it binds no nodes, and the result set holds no lazy
  // return.
  EXPECT_TRUE(shown->rows[0].nodes.entries.empty());
  EXPECT_FALSE(shown->lazy_return.has_value());
}

TEST(ShowCommands, FunctionsSortByNameInByteOrder) {
  const DirGraph graph;
  const Shown shown = show_rows(graph, "SHOW FUNCTIONS YIELD name");
  ASSERT_EQ(shown.rows.size(), 126u);
  EXPECT_EQ(shown.rows[0], "String(\"abs\")");
  EXPECT_EQ(shown.rows[1], "String(\"acos\")");
  // Strictly ascending neighbours prove both the order and the absence of duplicates. Comparing
  // the quoted texts works because each starts with the same String(" prefix.
  for (std::size_t i = 1; i < shown.rows.size(); ++i) EXPECT_LT(shown.rows[i - 1], shown.rows[i]) << i;
  const auto at = std::ranges::find(shown.rows, "String(\"duration.between\")");
  ASSERT_NE(at, shown.rows.end());
  // A name sorts ahead of its own extensions: after the shared text duration, the closing quote
  // (0x22) is less than the dot (0x2E) of duration.between.
  EXPECT_EQ(*(at - 1), "String(\"duration\")");
  EXPECT_EQ(*(at + 1), "String(\"elementId\")");
  // The default columns are fewer than those that can be yielded: signature and aliases have to be
  // asked for by name.
  EXPECT_EQ(show_rows(graph, "SHOW FUNCTIONS").columns, (std::vector<std::string>{"name", "category", "description"}));
  EXPECT_EQ(show_rows(graph, "SHOW FUNCTIONS").rows[0],
            "String(\"abs\") | String(\"numeric\") | String(\"Absolute value; keeps the integer type for integer input\")");
}

TEST(ShowCommands, FunctionsYieldTheirAliasesAsLists) {
  const DirGraph graph;
  const Shown shown = show_rows(graph, "SHOW FUNCTIONS YIELD name, aliases");
  EXPECT_EQ(shown.columns, (std::vector<std::string>{"name", "aliases"}));
  // A function without aliases gives an empty list, not Null.
  EXPECT_EQ(shown.rows[0], "String(\"abs\") | List([])");
  EXPECT_NE(std::ranges::find(shown.rows, "String(\"avg\") | List([String(\"mean\"), String(\"average\")])"),
            shown.rows.end());
  EXPECT_EQ(show_rows(graph, "SHOW FUNCTIONS YIELD signature AS s").rows[0], "String(\"abs(value :: NUMBER) :: NUMBER?\")");
  // The set of columns belongs to each command: mode can be yielded from SHOW PROCEDURES but is
  // refused here, and the message names the columns of SHOW FUNCTIONS.
  EXPECT_EQ(show_error(graph, "SHOW FUNCTIONS YIELD mode"),
            "SHOW FUNCTIONS does not yield 'mode'. Available: name, category, description, signature, aliases");
}

// Classes and relationships share this one header. In the rows expected below, class rows have
// Null for domain and range, and relationship rows have Null for is_a and abstract.
const std::vector<std::string> kOntologyColumns = {"kind",  "name",          "is_a",           "abstract",
                                                   "domain", "range",        "required_properties",
                                                   "property_types", "enforcement", "exempt", "description"};

TEST(ShowCommands, OntologyListsClassesBeforeRelationships) {
  const Shown none = show_rows(DirGraph(), "SHOW ONTOLOGY");
  EXPECT_EQ(none.columns, kOntologyColumns);
  EXPECT_TRUE(none.rows.empty());

  ontology::OntologyStore store;
  ontology::ClassDecl person;
  person.is_a = "Agent";
  // Required properties keep the order given here, name then born, whereas the property types
  // below are shown with born before name.
  person.required_properties = {"name", "born"};
  person.property_types = {{"name", "String"}, {"born", "Date"}};
  person.enforcement = ontology::Enforcement::Warn;
  // An override is appended to the class's own level in the enforcement cell, giving "warn;
  // required=error".
  person.enforcement_overrides = {{"required", ontology::Enforcement::Error}};
  person.description = "A person";
  store.classes["Person"] = person;
  // Indexing creates Agent with default values, so its row also shows what an undeclared field
  // looks like: advisory enforcement, empty lists and a Null description. It is added after Person
  // but listed before it.
  store.classes["Agent"].abstract = true;
  ontology::RelationshipDecl acts;
  acts.domain = "Person";
  store.relationships["ACTS_IN"] = acts;
  ontology::RelationshipDecl knows;
  // Exemptions are shown as one text, the rule followed by its names in brackets: "domain: [Agent,
  // Person]".
  knows.exempt = {{"domain", {"Agent", "Person"}}};
  knows.description = "Acquaintance";
  store.relationships["KNOWS"] = knows;
  DirGraph graph;
  // The graph gets its own const copy of the store, so declarations added to the local store after
  // this line would not reach it.
  graph.ontology = std::make_shared<const ontology::OntologyStore>(store);

  const Shown shown = show_rows(graph, "SHOW ONTOLOGY");
  EXPECT_EQ(shown.columns, kOntologyColumns);
  EXPECT_EQ(shown.rows,
            (ShownRows{
                "String(\"class\") | String(\"Agent\") | Null | Boolean(true) | Null | Null | List([]) | "
                "Map(PropMap([])) | String(\"advisory\") | Null | Null",
                "String(\"class\") | String(\"Person\") | String(\"Agent\") | Boolean(false) | Null | Null | "
                "List([String(\"name\"), String(\"born\")]) | Map(PropMap([(\"born\", String(\"Date\")), (\"name\", "
                "String(\"String\"))])) | String(\"warn; required=error\") | Null | String(\"A person\")",
                "String(\"relationship\") | String(\"ACTS_IN\") | Null | Null | String(\"Person\") | Null | List([]) | "
                "Map(PropMap([])) | String(\"advisory\") | Null | Null",
                "String(\"relationship\") | String(\"KNOWS\") | Null | Null | Null | Null | List([]) | "
                "Map(PropMap([])) | String(\"advisory\") | String(\"domain: [Agent, Person]\") | String(\"Acquaintance\")",
            }))
      << "classes first though ACTS_IN sorts before Person; exempt is Null when nothing is exempted";
}

// These texts parse into the same SchemaCommand type as the SHOW commands, so the type alone does
// not keep a mutation away from execute_schema_read. The refusal comes back as an error value, and
// its text names is_schema_read as the check a caller has to make first.
TEST(ShowCommands, OnlyTheShowCommandsReachTheReadEngine) {
  const DirGraph graph;
  for (const char* text : {"CREATE INDEX FOR (n:Person) ON (n.name)", "DROP INDEX Person.name",
                           "CREATE CONSTRAINT c FOR (n:Person) REQUIRE n.id IS UNIQUE", "DROP CONSTRAINT c"}) {
    SCOPED_TRACE(text);
    const auto shown = execute_schema_read(graph, schema_command_of(text));
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error(), "internal: a schema mutation reached the read engine; is_schema_read must gate it");
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
