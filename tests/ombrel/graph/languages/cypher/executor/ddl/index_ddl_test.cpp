/*
 * Runs Cypher CREATE INDEX and DROP INDEX statements against small graphs of people and checks the
 * counters, the failure messages and the indexes left behind. Most tests follow one path:
 * ddl_indexed_people builds the graph, run_index_ddl executes a statement and flattens its result,
 * and ddl_listed_index_names reads back what the graph now holds. Statements within a test share
 * one graph and build on each other, so their order matters. The last test goes around the session
 * layer and hands parsed commands straight to the mutation dispatcher.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/index_freshness.hpp"
#include "ombrel/graph/introspection/index_listing.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/languages/cypher/executor/ddl/schema_ddl.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/session/execute_options.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

// What one statement through execute_mut came to: its counters, or its failure's message.
struct IndexDdlOutcome {
  std::string error;  // empty: it succeeded
  // Left at its defaults when the statement failed, so a failure and a successful no-op carry
  // equal stats and differ only in error.
  MutationStats stats;
};

// Executes text on graph, which keeps any change for the caller's next statement. A failure
// becomes a message instead of stopping the test, so refusals can be compared as plain strings.
IndexDdlOutcome run_index_ddl(DirGraph& graph, std::string_view text, const session::ExecuteOptions& options = {}) {
  const auto outcome = session::execute_mut(graph, text, options);
  if (!outcome) return {outcome.error().message(), {}};
  // Index DDL must return no table. These are EXPECT and not ASSERT because gtest's fatal
  // assertions need a function that returns void.
  EXPECT_TRUE(outcome->result.columns.empty()) << text;
  EXPECT_TRUE(outcome->result.rows.empty()) << text;
  // A result without stats counts as one whose counters are all at their defaults.
  return {"", outcome->result.mutation_stats.value_or(MutationStats{})};
}

// Puts the prefix that execution failures carry in front of text, so that the tests can match the
// complete message and spell out only the part that varies.
std::string index_ddl_failure(std::string_view text) { return "Cypher execution error: " + std::string(text); }

// The other counters keep their defaults, and the tests compare the whole struct rather than this
// one field.
MutationStats ddl_added_indexes(std::uint64_t count) {
  MutationStats stats;
  stats.indexes_added = count;
  return stats;
}

MutationStats ddl_removed_indexes(std::uint64_t count) {
  MutationStats stats;
  stats.indexes_removed = count;
  return stats;
}

// Joins name and kind, as in "Person.age RANGE", because several indexes on one property share a
// name. The order is the one the listing yields, and tests that compare whole vectors depend on
// it.
std::vector<std::string> ddl_listed_index_names(const DirGraph& graph) {
  std::vector<std::string> names;
  for (const introspection::IndexInfo& info : introspection::collect_indexes_structured(graph)) {
    names.push_back(fmt::format("{} {}", info.name, introspection::index_type_text(info.kind)));
  }
  return names;
}

// Ann and Bob with an email, an age and (Ann only) a and b.
StoredGraph ddl_indexed_people(StoredAs storage = StoredAs::OwnMap) {
  const std::vector<FixtureNode> nodes = {
      {"Person", Value::int64(1), Value::string("Ann"),
       {{"email", Value::string("ann@x")}, {"age", Value::int64(31)}, {"a", Value::int64(1)}, {"b", Value::int64(2)}}},
      {"Person", Value::int64(2), Value::string("Bob"), {{"email", Value::string("bob@x")}, {"age", Value::int64(42)}}},
  };
  return StoredGraph(storage, nodes, {}, testing::index_node_types);
}

std::string ddl_exists_text(std::string_view name) {
  return index_ddl_failure(fmt::format(
      "an index named '{}' already exists. Add IF NOT EXISTS to make this statement a no-op, or DROP it first.", name));
}

// A repeated CREATE INDEX fails, while IF NOT EXISTS turns the repeat into a success with no
// counter raised. The final listing shows that neither repeat added a second entry.
TEST(IndexDdl, SingleIndexIsCreatedOnceAndIfNotExistsChangesNothing) {
  StoredGraph people = ddl_indexed_people();
  DirGraph& graph = people.graph();
  const IndexDdlOutcome created = run_index_ddl(graph, "CREATE INDEX FOR (n:Person) ON (n.email)");
  EXPECT_EQ(created.error, "");
  EXPECT_EQ(created.stats, ddl_added_indexes(1));
  // The lookup yields positions, not ids: Bob has id 2 but is the second fixture node, hence 1.
  // This proves that the index was filled from nodes that existed before it was created.
  EXPECT_EQ(dir_graph::lookup_by_index(graph, "Person", "email", Value::string("bob@x")),
            std::vector<std::uint32_t>{1});
  EXPECT_EQ(run_index_ddl(graph, "CREATE INDEX FOR (n:Person) ON (n.email)").error, ddl_exists_text("Person.email"));
  const IndexDdlOutcome again = run_index_ddl(graph, "CREATE INDEX IF NOT EXISTS FOR (n:Person) ON (n.email)");
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(again.stats, MutationStats{});
  EXPECT_EQ(ddl_listed_index_names(graph), std::vector<std::string>{"Person.email PROPERTY"});
}

// A range index comes with an equality index on the same property, so one statement adds 2 to the
// counter and both entries are listed as Person.age.
TEST(IndexDdl, RangeIndexBuildsBothIndexesEvenUnderIfNotExists) {
  StoredGraph people = ddl_indexed_people();
  DirGraph& graph = people.graph();
  EXPECT_EQ(run_index_ddl(graph, "CREATE RANGE INDEX FOR (n:Person) ON (n.age)").stats, ddl_added_indexes(2));
  const std::vector<std::string> both = {"Person.age PROPERTY", "Person.age RANGE"};
  EXPECT_EQ(ddl_listed_index_names(graph), both);
  // Unlike the plain index, IF NOT EXISTS reports 2 added here even though both are present. The
  // unchanged listing shows that they were replaced and not duplicated.
  const IndexDdlOutcome rebuilt = run_index_ddl(graph, "CREATE RANGE INDEX IF NOT EXISTS FOR (n:Person) ON (n.age)");
  EXPECT_EQ(rebuilt.error, "");
  EXPECT_EQ(rebuilt.stats, ddl_added_indexes(2));
  EXPECT_EQ(ddl_listed_index_names(graph), both);
  EXPECT_EQ(run_index_ddl(graph, "CREATE RANGE INDEX FOR (n:Person) ON (n.age)").error, ddl_exists_text("Person.age"));
}

// The properties of a composite index form a set: (n.b, n.a) resolves to the same canonical name,
// Person.(a,b), as (n.a, n.b), so the second order collides with the first.
TEST(IndexDdl, CompositeIndexIsOneIndexWhateverTheOrder) {
  StoredGraph people = ddl_indexed_people();
  DirGraph& graph = people.graph();
  EXPECT_EQ(run_index_ddl(graph, "CREATE INDEX FOR (n:Person) ON (n.a, n.b)").stats, ddl_added_indexes(1));
  EXPECT_EQ(run_index_ddl(graph, "CREATE INDEX FOR (n:Person) ON (n.b, n.a)").error, ddl_exists_text("Person.(a,b)"));
  EXPECT_EQ(run_index_ddl(graph, "CREATE INDEX IF NOT EXISTS FOR (n:Person) ON (n.b, n.a)").stats, MutationStats{});
  // The property count is refused even though a composite index on the same pair exists; the
  // message is about the unsupported form, not about a duplicate name.
  EXPECT_EQ(run_index_ddl(graph, "CREATE RANGE INDEX FOR (n:Person) ON (n.a, n.b)").error,
            index_ddl_failure("CREATE RANGE INDEX over 2 properties is not supported: Ombrel's range index is B-tree "
                              "over a single property. Use `CREATE INDEX FOR (n:Person) ON (n.a, n.b)` for a "
                              "composite equality index, or one `CREATE RANGE INDEX` per property."));
  EXPECT_EQ(ddl_listed_index_names(graph), std::vector<std::string>{"Person.(a,b) PROPERTY"});
}

TEST(IndexDdl, RefusalsTouchNoIndex) {
  struct Case {
    const char* text;
    // Held without the common execution prefix, which the loop adds.
    std::string error;
  };
  const std::string relationship_tail =
      " on a relationship pattern is not supported: Ombrel indexes node properties only, so there is no index to "
      "create on relationship type 'KNOWS'. Relationship properties are still queryable \u2014 they are scanned, not "
      "indexed.";
  // Closes the messages for unsupported index kinds; the OPTIONS and relationship refusals end
  // without it.
  const std::string unsupported_tail = " Run `SHOW INDEXES` to see what is installed.";
  // The OPTIONS refusals quote a corrected statement built from the one given, so a single and a
  // composite form are both covered. Properties such as location and since are not in the fixture:
  // the form of the statement is enough to refuse it.
  const std::vector<Case> cases = {
      {"CREATE INDEX FOR (n:Person) ON (n.email) OPTIONS {indexProvider: 'x'}",
       "OPTIONS { ... } on CREATE INDEX is not supported: Ombrel has no index providers or per-index configuration "
       "to apply. Remove the OPTIONS block \u2014 `CREATE INDEX FOR (n:Person) ON (n.email)` creates the index."},
      {"CREATE INDEX FOR (n:Person) ON (n.a, n.b) OPTIONS {indexConfig: {}}",
       "OPTIONS { ... } on CREATE INDEX is not supported: Ombrel has no index providers or per-index configuration "
       "to apply. Remove the OPTIONS block \u2014 `CREATE INDEX FOR (n:Person) ON (n.a, n.b)` creates the index."},
      {"CREATE INDEX FOR ()-[r:KNOWS]-() ON (r.since)", "CREATE INDEX" + relationship_tail},
      {"DROP INDEX FOR ()-[r:KNOWS]-() ON (r.since)", "DROP INDEX" + relationship_tail},
      {"CREATE TEXT INDEX FOR (n:Person) ON (n.email)",
       "CREATE TEXT INDEX is not supported. Neo4j's TEXT index accelerates `CONTAINS` / `STARTS WITH` / `ENDS WITH`, "
       "which Ombrel serves without one (they scan, and a string index already gives prefix pushdown). For *ranked* "
       "retrieval \u2014 which is what most callers reach for TEXT expecting \u2014 build a BM25 index instead: your "
       "binding's build_text_index(node_type, property), then `text_bm25(n, 'property', 'query')` in Cypher." +
           unsupported_tail},
      {"CREATE POINT INDEX FOR (n:Person) ON (n.location)",
       "CREATE POINT INDEX is not supported. Ombrel has no point index. Spatial predicates and the spatial-join "
       "optimiser work on WKT/geometry properties without one." +
           unsupported_tail},
      {"CREATE LOOKUP INDEX FOR (n) ON EACH labels(n)",
       "CREATE LOOKUP INDEX is not supported. Ombrel has no token-lookup index to create: label and "
       "relationship-type lookup is always indexed automatically (`type_indices`), so a LOOKUP index would be "
       "redundant." +
           unsupported_tail},
  };
  // One graph serves all cases, so the check after the loop covers every refusal at once.
  StoredGraph people = ddl_indexed_people();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run_index_ddl(people.graph(), c.text).error, index_ddl_failure(c.error));
  }
  EXPECT_TRUE(ddl_listed_index_names(people.graph()).empty());
}

// Only the opening and the pointers to the builder are matched here, which leaves the wording in
// between free to change.
TEST(IndexDdl, FulltextAndVectorPointToTheirBuilders) {
  StoredGraph people = ddl_indexed_people();
  const std::string fulltext =
      run_index_ddl(people.graph(), "CREATE FULLTEXT INDEX people FOR (n:Person) ON EACH [n.email]").error;
  EXPECT_TRUE(fulltext.starts_with(index_ddl_failure("CREATE FULLTEXT INDEX is not supported. "))) << fulltext;
  EXPECT_NE(fulltext.find("build_text_index(node_type, property)"), std::string::npos) << fulltext;
  EXPECT_NE(fulltext.find("type FULLTEXT"), std::string::npos) << fulltext;
  const std::string vector = run_index_ddl(people.graph(), "CREATE VECTOR INDEX v FOR (n:Person) ON (n.e)").error;
  EXPECT_TRUE(vector.starts_with(index_ddl_failure("CREATE VECTOR INDEX is not supported. "))) << vector;
  EXPECT_NE(vector.find("build_vector_index(node_type, text_column, ...)"), std::string::npos) << vector;
  EXPECT_TRUE(vector.ends_with("Run `SHOW INDEXES` to see what is installed.")) << vector;
}

TEST(IndexDdl, WriteScopeRefusesAnotherType) {
  StoredGraph people = ddl_indexed_people();
  // The options keep only a pointer to this set, so it has to outlive each call that uses them.
  const session::TypeScope scope = {"Other"};
  session::ExecuteOptions options;
  options.write_scope = &scope;
  const std::string refusal =
      index_ddl_failure("write scope violation: node type 'Person' is not in the allowed write set (Other)");
  EXPECT_EQ(run_index_ddl(people.graph(), "CREATE INDEX FOR (n:Person) ON (n.email)", options).error, refusal);
  // Run without the scope to install the index, so that the following DROP has a real target and
  // its refusal can only come from the scope.
  ASSERT_EQ(run_index_ddl(people.graph(), "CREATE INDEX FOR (n:Person) ON (n.email)").error, "");
  EXPECT_EQ(run_index_ddl(people.graph(), "DROP INDEX Person.email", options).error, refusal);
  // The scope admits this type. The fixture has no Other nodes, yet the index still counts as
  // added.
  EXPECT_EQ(run_index_ddl(people.graph(), "CREATE INDEX FOR (n:Other) ON (n.email)", options).stats,
            ddl_added_indexes(1));
}

// A name given to CREATE INDEX is accepted but not kept, so my_idx cannot be dropped later; the
// index answers only to Person.email.
TEST(IndexDdl, NamesAreCanonicalWhenDropping) {
  StoredGraph people = ddl_indexed_people();
  DirGraph& graph = people.graph();
  // Builds the whole refusal; installed is the closing clause, which either says that there are no
  // indexes or lists their canonical names.
  const auto unknown = [](std::string_view name, std::string_view installed) {
    return index_ddl_failure(fmt::format(
        "no index named '{}' exists. Ombrel index names are canonical \u2014 'Label.property' for a single "
        "property, 'Label.(a,b)' for composite \u2014 and a name given to CREATE INDEX is not stored; {}. Use the "
        "canonical name, or the descriptor form `DROP INDEX FOR (n:Label) ON (n.property)`.",
        name, installed));
  };
  EXPECT_EQ(run_index_ddl(graph, "DROP INDEX x").error, unknown("x", "no indexes are installed"));
  EXPECT_EQ(run_index_ddl(graph, "CREATE INDEX my_idx FOR (n:Person) ON (n.email)").stats, ddl_added_indexes(1));
  EXPECT_EQ(run_index_ddl(graph, "DROP INDEX my_idx").error, unknown("my_idx", "installed: Person.email"));
  EXPECT_EQ(run_index_ddl(graph, "CREATE RANGE INDEX FOR (n:Person) ON (n.age)").stats, ddl_added_indexes(2));
  // The graph now holds three indexes but two names: the equality and range indexes on age appear
  // once, as Person.age, and that name comes before Person.email.
  EXPECT_EQ(run_index_ddl(graph, "DROP INDEX my_idx").error,
            unknown("my_idx", "installed: Person.age, Person.email"));
  EXPECT_EQ(run_index_ddl(graph, "DROP INDEX my_idx IF EXISTS").stats, MutationStats{});
}

// Dropping by name or by descriptor removes all kinds of index on the property, and the counter
// reports how many went.
TEST(IndexDdl, DropRemovesEveryIndexOfTheProperty) {
  StoredGraph people = ddl_indexed_people();
  DirGraph& graph = people.graph();
  ASSERT_EQ(run_index_ddl(graph, "CREATE RANGE INDEX FOR (n:Person) ON (n.email)").stats, ddl_added_indexes(2));
  // CREATE FULLTEXT INDEX is refused, so an empty text index is put into the graph's map by hand.
  // Together with the equality and range indexes it makes three under Person.email.
  graph.text_indexes[{"Person", "email"}] = std::make_shared<algorithms::TextIndexStore>(
      "email", algorithms::text_index::TextIndex{}, 0, IndexFreshness(1000, graph.backend.node_slot_bound()));
  ASSERT_EQ(ddl_listed_index_names(graph).size(), 3u);
  EXPECT_EQ(run_index_ddl(graph, "DROP INDEX Person.email").stats, ddl_removed_indexes(3));
  EXPECT_TRUE(ddl_listed_index_names(graph).empty());

  // The descriptor form has a shorter message than an unknown name does, without the explanation
  // of canonical names.
  const std::string absent = index_ddl_failure(
      "no index named 'Person.nope' exists. Run `SHOW INDEXES` to list the installed indexes.");
  EXPECT_EQ(run_index_ddl(graph, "DROP INDEX FOR (n:Person) ON (n.nope)").error, absent);
  EXPECT_EQ(run_index_ddl(graph, "DROP INDEX FOR (n:Person) ON (n.nope) IF EXISTS").stats, MutationStats{});

  ASSERT_EQ(run_index_ddl(graph, "CREATE INDEX FOR (n:Person) ON (n.a, n.b)").stats, ddl_added_indexes(1));
  EXPECT_EQ(run_index_ddl(graph, "DROP INDEX FOR (n:Person) ON (n.b, n.a)").stats, ddl_removed_indexes(1));
  // Created again because the previous DROP removed it; this round drops it by canonical name
  // instead of by descriptor.
  ASSERT_EQ(run_index_ddl(graph, "CREATE INDEX FOR (n:Person) ON (n.a, n.b)").stats, ddl_added_indexes(1));
  EXPECT_EQ(run_index_ddl(graph, "DROP INDEX Person.(a,b)").stats, ddl_removed_indexes(1));
  EXPECT_TRUE(ddl_listed_index_names(graph).empty());
}

// On disk, only string columns can be indexed. The attempt on age, an integer, must fail and also
// leave no empty index registered.
TEST(IndexDdl, DiskIndexThatFindsNoStringIsTakenBack) {
  const std::string nothing_indexed = index_ddl_failure(
      "CREATE INDEX on a disk-backed graph indexed no values for 'Person.age'. Persistent property indexes cover "
      "string columns; 'age' is either absent from Person or not stored as a string. Check `describe()` for the "
      "column's type, or use an in-memory / mapped graph, where every property type is indexable.");
  for (const bool recorded : {false, true}) {
    SCOPED_TRACE(recorded ? "under a recording layer" : "plain disk graph");
    StoredGraph people = ddl_indexed_people(StoredAs::Disk);
    DirGraph& graph = people.graph();
    // Wraps the disk backend in a recording layer and puts it back in the graph. The assertion
    // below makes sure that disk() still finds the backend through the wrapper, otherwise this
    // round would not exercise the disk path.
    if (recorded) graph.backend = storage::backend::GraphBackend::recording(std::move(graph.backend), false, false);
    ASSERT_NE(graph.backend.disk(), nullptr);
    EXPECT_EQ(run_index_ddl(graph, "CREATE INDEX FOR (n:Person) ON (n.age)").error, nothing_indexed);
    EXPECT_FALSE(dir_graph::has_any_index(graph, "Person", "age"));
    // A type with no nodes is not an error: the index counts as added, in contrast to Person.age,
    // where nodes exist but hold no strings.
    EXPECT_EQ(run_index_ddl(graph, "CREATE INDEX FOR (n:Nobody) ON (n.age)").stats, ddl_added_indexes(1));
    EXPECT_EQ(run_index_ddl(graph, "CREATE INDEX FOR (n:Person) ON (n.email)").stats, ddl_added_indexes(1));
    EXPECT_TRUE(dir_graph::has_any_index(graph, "Person", "email"));
    EXPECT_EQ(run_index_ddl(graph, "CREATE INDEX FOR (n:Person) ON (n.email)").error, ddl_exists_text("Person.email"));
  }
}

// Calls the dispatcher directly, with no session layer to route reads elsewhere. All five
// commands, SHOW ONTOLOGY included, get the same internal error.
TEST(IndexDdl, ReadCommandsNeverReachTheMutationEngine) {
  StoredGraph people = ddl_indexed_people();
  for (const char* text : {"SHOW INDEXES", "SHOW CONSTRAINTS", "SHOW PROCEDURES", "SHOW FUNCTIONS", "SHOW ONTOLOGY"}) {
    SCOPED_TRACE(text);
    const ast::CypherQuery query = cypher::testing::parsed_query(text);
    // Fatal, because the next line reads the first clause.
    ASSERT_EQ(query.clauses.size(), 1u);
    const auto* command = std::get_if<ast::SchemaCommand>(&query.clauses[0].form);
    ASSERT_NE(command, nullptr);
    const auto outcome = dispatch_schema_mutation(people.graph(), *command, InterruptContext{});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(),
              "internal: SHOW INDEXES / SHOW PROCEDURES / SHOW FUNCTIONS / SHOW CONSTRAINTS are reads and must not "
              "reach the mutation engine");
  }
  EXPECT_TRUE(ddl_listed_index_names(people.graph()).empty());
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
