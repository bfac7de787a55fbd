/*
 * Tests CREATE by running statement text through execute_mut and then reading the graph's storage,
 * indexes, labels and metadata directly. The groups cover the nodes a clause makes, the checks
 * that can refuse them, relationships, and the rollback of failed statements. A test sets up its
 * graph by filling schema, alias, constraint or ontology fields by hand, or by a fixture that does
 * so for several storage kinds. Where bindings or inner errors matter, the clause executor is
 * called without a statement around it. Expected errors come in two forms: constraint violations
 * are compared by kind and bare message, while other failures raised during execution carry a
 * common prefix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/data_frame.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/constraints/constraint_violation.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/define_ontology.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/dir_graph/property_shapes.hpp"
#include "ombrel/graph/dir_graph/write_planning.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/write/create.hpp"
#include "ombrel/graph/languages/cypher/executor/write/create_edge.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session {
namespace {

namespace ast = languages::cypher::ast;
namespace executor = languages::cypher::executor;
using datatypes::Kind;
using datatypes::OmError;
using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;

using Outcome = std::expected<ExecuteOutcome, OmError>;

// Returns the whole outcome, so a caller can look at rows and statistics on success and at the
// error's kind on failure. Tests pass one graph through several calls to build up state.
Outcome create_in(DirGraph& graph, const std::string& text, const ExecuteOptions& options = {}) {
  return execute_mut(graph, text, options);
}

// Failures raised while a clause runs carry this prefix. Constraint violations do not, so the
// tables below use their message() as it is.
std::string create_execution_error(std::string_view text) { return "Cypher execution error: " + std::string(text); }

// Maps success to "ok", so that one table column can hold either an expected success or an
// expected error text.
std::string create_outcome_text(const Outcome& outcome) { return outcome ? "ok" : outcome.error().message(); }

// Reads the type index and not the nodes themselves, so it also shows whether CREATE kept that
// index up to date. A type the index does not know gives an empty list. Several tests rely on the
// list being in order of creation.
std::vector<std::uint32_t> nodes_of(const DirGraph& graph, std::string_view type) {
  const auto typed = graph.type_indices.get(type);
  return typed ? typed->to_vec() : std::vector<std::uint32_t>{};
}

// The one node of the type; fails the test when there is not exactly one.
std::uint32_t only_node_of(const DirGraph& graph, std::string_view type) {
  const auto nodes = nodes_of(graph, type);
  EXPECT_EQ(nodes.size(), 1u) << type;
  // EXPECT records the failure but does not stop, since ASSERT cannot be used in a function that
  // returns a value. With no node the caller goes on with index 0.
  return nodes.empty() ? 0 : nodes.front();
}

// A missing id or title reads as Null in these two helpers, so a comparison fails cleanly where
// dereferencing an empty optional would not.
Value node_id(const DirGraph& graph, std::uint32_t node) { return graph.backend.get_node_id(node).value_or(Value::null()); }
Value node_title(const DirGraph& graph, std::uint32_t node) {
  return graph.backend.get_node_title(node).value_or(Value::null());
}
// Unlike the two helpers above, this keeps an absent property as nullopt, so a test can tell "not
// stored" from a value.
std::optional<Value> node_property(const DirGraph& graph, std::uint32_t node, std::string_view name) {
  return dir_graph::get_node_property(graph, node, name);
}

// The kind text of the constraint a statement was refused for; empty for any other outcome.
std::string refused_constraint(const Outcome& outcome) {
  if (outcome) return "";
  // Looks at the error's variant and not at its text. A duplicate primary key or a scope violation
  // gives "" here although the statement failed, so callers compare the message as well.
  const auto* violation = std::get_if<OmError::ConstraintViolation>(&outcome.error().kind());
  return violation == nullptr ? "" : std::string(violation->kind);
}

TEST(CreateNodes, TypesIdsAndTitles) {
  struct Case {
    std::string text;
    std::string type;
    Value title;
    std::optional<Value> name;  // the stored "name" property
  };
  // The title comes from `title` if given, else from `name`, else from the type and a number, as
  // in Node_0. A `name` stays a stored property even when it supplies the title, while `title`
  // alone stores no name. A node without a label gets the type Node.
  const std::vector<Case> cases = {
      {"CREATE (n)", "Node", Value::string("Node_0"), std::nullopt},
      {"CREATE (n:Person {name: 'Ann'})", "Person", Value::string("Ann"), Value::string("Ann")},
      {"CREATE (n:Person {title: 'x'})", "Person", Value::string("x"), std::nullopt},
      {"CREATE (n:Person {title: 'x', name: 'Ann'})", "Person", Value::string("x"), Value::string("Ann")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DirGraph graph;
    const auto outcome = create_in(graph, c.text);
    ASSERT_TRUE(outcome) << outcome.error().message();
    ASSERT_TRUE(outcome->result.mutation_stats);
    EXPECT_EQ(outcome->result.mutation_stats->nodes_created, 1u);
    EXPECT_EQ(outcome->result.mutation_stats->properties_set, 0u) << "a new node's properties are not counted";
    const std::uint32_t node = only_node_of(graph, c.type);
    // None of the cases gives an id, so each node takes one from the automatic counter. Such ids
    // have the kind UniqueId, where an id written as a literal integer stays Int64.
    EXPECT_TRUE(node_id(graph, node).is(Kind::UniqueId));
    EXPECT_EQ(node_title(graph, node), c.title);
    EXPECT_EQ(node_property(graph, node, "name"), c.name);
    EXPECT_TRUE(graph.node_type_metadata->contains(c.type));
  }
}

TEST(CreateNodes, TheAutomaticIdCounter) {
  DirGraph graph;
  ASSERT_TRUE(create_in(graph, "CREATE (:T)"));
  ASSERT_TRUE(create_in(graph, "CREATE (:T)"));
  auto nodes = nodes_of(graph, "T");
  ASSERT_EQ(nodes.size(), 2u);
  // Two separate statements give neighbouring ids, so the counter lives on in the graph between
  // them.
  EXPECT_EQ(node_id(graph, nodes[1]).as_unique_id(), node_id(graph, nodes[0]).as_unique_id() + 1);

  ASSERT_TRUE(create_in(graph, "CREATE (:U {id: 41})"));
  ASSERT_TRUE(create_in(graph, "CREATE (:U)"));
  nodes = nodes_of(graph, "U");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(node_id(graph, nodes[0]), Value::int64(41));
  // The explicit 41 must lift the counter to at least 42, or a later automatic id could meet it.
  // Only the lower bound is tested, because the two T nodes above have drawn on the same counter.
  EXPECT_GE(node_id(graph, nodes[1]).as_unique_id(), 42u);

  // 4294967295 is the largest 32-bit unsigned value. It is passed as a parameter to give it the
  // kind UniqueId; a literal would arrive as Int64, like 41 above.
  const QueryParams params = {{"top", Value::unique_id(4294967295u)}};
  ExecuteOptions options;
  options.params = params;
  ASSERT_TRUE(create_in(graph, "CREATE (:V {id: $top})", options));
  EXPECT_EQ(graph.next_auto_id, 4294967295u);
  ASSERT_TRUE(create_in(graph, "CREATE (:V)"));
  EXPECT_EQ(graph.next_auto_id, 4294967295u) << "the counter saturates";
  // With the counter at its top the same number is given out again, so both V nodes have this id.
  // That passes because V declares no primary key.
  EXPECT_EQ(node_id(graph, nodes_of(graph, "V").back()), Value::unique_id(4294967295u));
}

// The names of the properties a node stores beside its id and title.
std::vector<std::string> stored_names(const DirGraph& graph, std::uint32_t node) {
  std::vector<std::string> names;
  for (const auto& [name, value] : graph.backend.node_view(node)->property_pairs_named(graph.interner)) {
    names.push_back(name);
  }
  // Sorted, so that the expected lists do not depend on the order in which a storage keeps its
  // properties.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CreateNodes, AnIdAliasAndIdMustAgree) {
  DirGraph graph;
  (*graph.id_field_aliases)["Product"] = "code";
  (*graph.node_type_metadata)["Product"] = {{"code", "String"}, {"price", "Int64"}};
  // Both spellings carry 'x', so the statement is accepted and the value is kept once, as the id.
  // Of the three entries just `price` is left as a property.
  ASSERT_TRUE(create_in(graph, "CREATE (:Product {code: 'x', id: 'x', price: 3})"));
  const std::uint32_t node = only_node_of(graph, "Product");
  EXPECT_EQ(node_id(graph, node), Value::string("x"));
  EXPECT_EQ(stored_names(graph, node), std::vector<std::string>{"price"}) << "the alias is the id, not a property";

  EXPECT_EQ(create_outcome_text(create_in(graph, "CREATE (:Product {code: 'x', id: 'y'})")),
            create_execution_error(
                "CREATE gives node type 'Product' two different identities: 'code' is its declared id field (value x) "
                "and 'id' is the identity spelling every type accepts (value y). Both name the same field, so supply "
                "one of them."));
  // Still the one Product from the first statement: the node with the two identities was not
  // added.
  EXPECT_EQ(nodes_of(graph, "Product").size(), 1u);
}

// The rows of one clause write their own values into its node patterns: each node gets its
// row's id, title and properties, the identity entries kept out of the properties, the later
// of two entries with one name, and the provenance stamp its type asks for.
TEST(CreateNodes, EachRowOfAClauseGetsItsOwnValues) {
  DirGraph graph;
  (*graph.id_field_aliases)["Product"] = "code";
  (*graph.title_field_aliases)["Product"] = "label";
  // This flag makes CREATE add an `updated_at` property to Stamped nodes, which the names checked
  // below include although the statement does not mention it.
  graph.schema_definition.emplace().node_schemas["Stamped"].auto_timestamp = true;
  // The values are chosen so that a mix-up shows. `price` is written twice, 0 and then r.p, so 1,
  // 2, 3 in storage proves that the later entry wins. `name` differs from the title: the first row
  // gives id 'a', title 'A', name 'a!' and price 1.
  const auto made = create_in(graph,
                              "UNWIND [{c: 'a', l: 'A', p: 1}, {c: 'b', l: 'B', p: 2}, {c: 'c', l: 'C', p: 3}] AS r "
                              "CREATE (:Product {code: r.c, label: r.l, price: 0, price: r.p, name: r.c + '!'}), "
                              "(:Person {name: r.l, id: r.p}), (:Stamped {k: r.p})");
  ASSERT_TRUE(made) << made.error().message();
  // Three rows times three node patterns make nine nodes.
  EXPECT_EQ(made->result.mutation_stats->nodes_created, 9u);
  const auto products = nodes_of(graph, "Product");
  const auto people = nodes_of(graph, "Person");
  const auto stamped = nodes_of(graph, "Stamped");
  ASSERT_EQ(products.size(), 3u);
  ASSERT_EQ(people.size(), 3u);
  ASSERT_EQ(stamped.size(), 3u);
  const std::vector<std::string> codes = {"a", "b", "c"};
  const std::vector<std::string> labels = {"A", "B", "C"};
  // Nodes are matched to rows by position, so this also checks that row i made the i-th node of
  // each type in index order.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(codes[i]);
    const auto price = Value::int64(static_cast<std::int64_t>(i) + 1);
    EXPECT_EQ(node_id(graph, products[i]), Value::string(codes[i]));
    EXPECT_EQ(node_title(graph, products[i]), Value::string(labels[i]));
    // `code` and `label` are missing because they became the id and the title. A Person's `name`
    // further down stays in storage, since it is a plain property that also supplies the title.
    EXPECT_EQ(stored_names(graph, products[i]), (std::vector<std::string>{"name", "price"}));
    EXPECT_EQ(node_property(graph, products[i], "price"), price);
    EXPECT_EQ(node_property(graph, products[i], "name"), Value::string(codes[i] + "!"));
    EXPECT_EQ(node_id(graph, people[i]), price);
    EXPECT_EQ(node_title(graph, people[i]), Value::string(labels[i]));
    EXPECT_EQ(stored_names(graph, people[i]), std::vector<std::string>{"name"});
    EXPECT_EQ(stored_names(graph, stamped[i]), (std::vector<std::string>{"k", "updated_at"}));
    EXPECT_EQ(node_property(graph, stamped[i], "k"), price);
    const auto stamp = node_property(graph, stamped[i], "updated_at");
    EXPECT_TRUE(stamp && stamp->is(Kind::Timestamp));
  }
}

TEST(CreateNodes, BoundVariablesLabelsAndNulls) {
  DirGraph graph;
  ASSERT_TRUE(create_in(graph, "CREATE (:A {name: 'a1'}), (:A {name: 'a2'})"));
  // MATCH has bound `a`, so CREATE reuses it and makes just `b`. The two matched rows give two B
  // nodes and two relationships, and the number of A nodes stays at 2.
  const auto linked = create_in(graph, "MATCH (a:A) CREATE (a)-[:R]->(b:B)");
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(linked->result.mutation_stats->nodes_created, 2u);
  EXPECT_EQ(linked->result.mutation_stats->relationships_created, 2u);
  EXPECT_EQ(nodes_of(graph, "A").size(), 2u);
  EXPECT_EQ(nodes_of(graph, "B").size(), 2u);

  DirGraph loop;
  // The second `(a)` refers to the node made earlier in the same pattern, so the result is one
  // node with a relationship to itself and not two nodes.
  ASSERT_TRUE(create_in(loop, "CREATE (a:X)-[:R]->(a)"));
  const std::uint32_t x = only_node_of(loop, "X");
  ASSERT_EQ(loop.backend.edge_count(), 1u);
  EXPECT_EQ(loop.backend.edge_endpoints(0), (std::pair{x, x}));

  DirGraph labelled;
  ASSERT_TRUE(create_in(labelled, "CREATE (:Person:Admin {x: null, y: 1})"));
  const std::uint32_t person = only_node_of(labelled, "Person");
  // The first label becomes the node's type. Those after it are secondary labels, so Person is not
  // in this list.
  EXPECT_EQ(dir_graph::secondary_label_names(labelled, person), std::vector<std::string>{"Admin"});
  EXPECT_TRUE(dir_graph::type_schema_of(labelled, "Person")->slot_of(InternedKey::from_name("x")))
      << "the null reaches the node's row";
  EXPECT_EQ(node_property(labelled, person, "y"), Value::int64(1));
  // The null given for `x` has a slot in the type's schema, but a query must read it like any
  // missing property.
  const auto read = execute_read(labelled, "MATCH (p:Person) RETURN p.x IS NULL AS missing", ExecuteOptions{});
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->result.rows, (std::vector<std::vector<Value>>{{Value::boolean(true)}}));
  // This second Person gives no `y`, although the type already has one from the first. It must
  // read as Null and not pick up the other node's 1.
  const auto returned = create_in(labelled, "CREATE (p:Person {name: 'Ann'}) RETURN p.name AS name, p.y AS y");
  ASSERT_TRUE(returned) << returned.error().message();
  EXPECT_EQ(returned->result.rows, (std::vector<std::vector<Value>>{{Value::string("Ann"), Value::null()}}))
      << "the next clause reads the new binding";
}

TEST(CreateNodes, NoRowsCreateNothing) {
  DirGraph graph;
  // One text has an empty list and the other a MATCH that finds nothing. CREATE works once per
  // incoming row, so zero rows make zero nodes. The statement still succeeds and still carries
  // statistics, with 0 in them.
  for (const std::string text : {"UNWIND [] AS x CREATE (n:T)", "MATCH (m:Missing) CREATE (n:T)"}) {
    SCOPED_TRACE(text);
    const auto outcome = create_in(graph, text);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->result.mutation_stats->nodes_created, 0u);
  }
  EXPECT_EQ(graph.backend.node_count(), 0u);
}

// A graph whose T nodes declare their id as primary key and whose Person nodes require an
// email (a string; and type, never tested), with an integer age and a list-of-strings shape
// for tags.
DirGraph constrained_graph() {
  DirGraph graph;
  auto& schema = graph.schema_definition.emplace();
  schema.node_schemas["T"].primary_key = "id";
  schema.node_schemas["Person"].required_fields = {"email", "type"};
  // Product's key is an ordinary property and not the id, so it can be missing. That is refused as
  // NODE KEY, while the key on T is tested for duplicates.
  schema.node_schemas["Product"].primary_key = "code";
  graph.ddl_property_type_constraints["Person"]["age"] = constraints::DeclaredType::Integer;
  graph.ddl_property_type_constraints["Person"]["email"] = constraints::DeclaredType::String;
  graph.property_shapes[dir_graph::property_shape_key("Person", "tags")] =
      tables::PropertyShape::list(tables::PropertyShape::scalar(tables::ScalarShape::String));
  // An empty index entry is in itself the declaration: from the first U node on, a second node
  // with the same email is refused as UNIQUE.
  graph.unique_indices[{"U", {"email"}}] = {};
  return graph;
}

TEST(CreateChecks, DeclaredConstraintsShapesAndScope) {
  // The expected text is produced by the shape itself, by checking the same bad value [1] that the
  // statement will store. The dereference relies on the shape refusing it.
  const std::string shape_text =
      *tables::PropertyShape::list(tables::PropertyShape::scalar(tables::ScalarShape::String))
           .check_at("tags", Value::list({Value::int64(1)}));
  // Declared before the table and kept alive through the loop, because the cases hold plain
  // pointers to it. A null pointer means no write scope.
  const TypeScope others = {"Other"};
  struct Case {
    std::string text;
    std::string constraint;  // the kind of a constraint refusal; empty for other outcomes
    std::string message;     // "ok" for success
    const TypeScope* scope;
  };
  // `_provisional: true` lifts both the required email and the missing key, but the string 'yes'
  // does not. A null passes the type check on age, yet counts as missing for the required email.
  // The two duplicate cases repeat a value within one statement, so a node must be checked against
  // those made just before it as well as against older ones.
  const std::vector<Case> cases = {
      {"CREATE (:T {id: 1})", "", "ok", nullptr},
      {"CREATE (:T {id: 1}), (:T {id: 1})", "",
       create_execution_error("duplicate primary key: node type 'T' declares a primary key and a node with id 1 already "
                              "exists. Use MERGE to upsert instead of CREATE, or remove the duplicate."),
       nullptr},
      {"CREATE (:Person {name: 'a'})", "NOT NULL",
       constraints::ConstraintViolation::missing(constraints::ConstraintKind::NotNull, "Person", "email").message(),
       nullptr},
      {"CREATE (:Product {name: 'p'})", "NODE KEY",
       constraints::ConstraintViolation::missing(constraints::ConstraintKind::NodeKey, "Product", "code").message(),
       nullptr},
      {"CREATE (:Person {_provisional: true}), (:Product {_provisional: true})", "", "ok", nullptr},
      {"CREATE (:Person {_provisional: 'yes'})", "NOT NULL",
       constraints::ConstraintViolation::missing(constraints::ConstraintKind::NotNull, "Person", "email").message(),
       nullptr},
      {"CREATE (:Person {email: 'e', age: null})", "", "ok", nullptr},
      {"CREATE (:Person {email: 'e', age: 'old'})", "PROPERTY TYPE",
       dir_graph::type_violation(constraints::DeclaredType::Integer, "Person", "age", Kind::String)->message(), nullptr},
      {"CREATE (:Person {email: null})", "NOT NULL",
       constraints::ConstraintViolation::missing(constraints::ConstraintKind::NotNull, "Person", "email").message(),
       nullptr},
      {"UNWIND ['a', 'b'] AS e CREATE (:U {email: e})", "", "ok", nullptr},
      {"UNWIND ['a', 'a'] AS e CREATE (:U {email: e})", "UNIQUE",
       constraints::ConstraintViolation{constraints::ConstraintKind::Unique, constraints::EntityKind::Node, "U",
                                        {"email"}, constraints::Duplicate{{Value::string("a")}}}
           .message(),
       nullptr},
      {"CREATE (:Person {email: 'e', tags: [1]})", "", create_execution_error(shape_text), nullptr},
      {"CREATE (:Person {email: 'e', tags: ['a']})", "", "ok", nullptr},
      {"CREATE (:T {id: 2})", "",
       create_execution_error("write scope violation: node type 'T' is not in the allowed write set (Other)"), &others},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case gets its own graph, so an id or email stored by a passing case cannot refuse the
    // next one.
    DirGraph graph = constrained_graph();
    ExecuteOptions options;
    options.write_scope = c.scope;
    const auto outcome = create_in(graph, c.text, options);
    EXPECT_EQ(create_outcome_text(outcome), c.message);
    EXPECT_EQ(refused_constraint(outcome), c.constraint);
    if (!outcome) {
      // In the duplicate cases the first node by itself is valid, so a count of 0 shows that it is
      // removed together with the refused one.
      EXPECT_EQ(graph.backend.node_count(), 0u) << "the statement is rolled back";
    }
  }
}

TEST(CreateChecks, ARequiredTypeFieldIsNeverTested) {
  DirGraph graph;
  // `type` is the one required field and the statement does not give it, so success can only mean
  // that the field is passed over. A missing `email` under the same setting is refused in the
  // table above.
  graph.schema_definition.emplace().node_schemas["Thing"].required_fields = {"type"};
  const auto outcome = create_in(graph, "CREATE (:Thing {name: 'a'})");
  EXPECT_EQ(create_outcome_text(outcome), "ok");
}

TEST(CreateChecks, ASecondIdIsRefusedOnlyWithAKeyOrInADurableGraph) {
  const std::string durable_text = create_execution_error(
      "duplicate id in a durable graph: node type 'T' already has a node with id 1, and the write-ahead log "
      "identifies every node by its (type, id) \u2014 a second one could not be recovered, so reopening the graph "
      "would merge the two and lose a node. Use MERGE to upsert, give the new node a distinct id, or declare a "
      "primary key (define_schema) to enforce this in every storage mode.");
  DirGraph plain;
  ASSERT_TRUE(create_in(plain, "CREATE (:T {id: 1})"));
  // T has no primary key and the graph is not durable, so nothing stops a second node whose id
  // equals the first one's in number.
  EXPECT_EQ(create_outcome_text(create_in(plain, "CREATE (:T {id: 1.0})")), "ok");
  EXPECT_EQ(nodes_of(plain, "T").size(), 2u);

  DirGraph durable;
  // Wraps the graph's own, still empty backend in a recording one and puts it back in its place.
  // The refusals below, which name the write-ahead log, depend on this step.
  durable.backend = storage::backend::GraphBackend::recording(std::move(durable.backend), true, false);
  ASSERT_TRUE(create_in(durable, "CREATE (:T {id: 1})"));
  EXPECT_EQ(create_outcome_text(create_in(durable, "CREATE (:T {id: 1})")), durable_text);
  EXPECT_EQ(create_outcome_text(create_in(durable, "CREATE (:T {id: 1.0})")), durable_text)
      << "an integral float finds the integer id";
  // A different id still goes in, so the check concerns the id and not the type. The count of 2 is
  // ids 1 and 2; the two refused nodes left nothing.
  EXPECT_EQ(create_outcome_text(create_in(durable, "CREATE (:T {id: 2})")), "ok");
  EXPECT_EQ(nodes_of(durable, "T").size(), 2u);
}

// Vehicle is abstract; Car is concrete through the abstract Motorized, Bike directly; Shape is
// abstract without a concrete descendant.
DirGraph vehicle_graph() {
  DirGraph graph;
  ontology::OntologyStore store;
  store.classes["Vehicle"].abstract = true;
  store.classes["Motorized"].abstract = true;
  store.classes["Motorized"].is_a = "Vehicle";
  // Car and Bike set no abstract flag, so they can hold nodes. Car reaches Vehicle in two steps,
  // which lets the tests tell direct parents from all ancestors.
  store.classes["Car"].is_a = "Motorized";
  store.classes["Bike"].is_a = "Vehicle";
  store.classes["Shape"].abstract = true;
  // A refused ontology is reported here, since the graph is returned in either case and the later
  // failures would be hard to read.
  const auto defined = dir_graph::define_ontology(graph, std::move(store));
  EXPECT_TRUE(defined) << defined.error();
  return graph;
}

TEST(CreateChecks, AbstractClassesHoldNoNodes) {
  // The advice lists concrete descendants at any depth in sorted order: Car is found through
  // Motorized, which is itself abstract and so left out.
  const std::string create_one_of = "'Vehicle' is an abstract ontology class \u2014 create one of: Bike, Car";
  struct Case {
    std::string text;
    std::string message;
  };
  // Shape has no concrete descendant, so its message offers no choice. Boat is in no class of the
  // ontology and is still accepted: the check turns away declared abstract classes, not unknown
  // types.
  const std::vector<Case> cases = {
      {"CREATE (:Vehicle)", create_execution_error(create_one_of)},
      {"CREATE (:Motorized)",
       create_execution_error("'Motorized' is an abstract ontology class \u2014 create one of: Car")},
      {"CREATE (:Shape)", create_execution_error("'Shape' is an abstract ontology class and cannot hold nodes")},
      {"CREATE (:Car), (:Bike), (:Boat)", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DirGraph graph = vehicle_graph();
    EXPECT_EQ(create_outcome_text(create_in(graph, c.text)), c.message);
  }

  // The bulk loader must keep the same rule. It gives the same advice under its own prefix, and
  // neither of the table's two rows is stored.
  DirGraph graph = vehicle_graph();
  datatypes::DataFrame table;
  ASSERT_TRUE(table.add_column("id", datatypes::ColumnType::Int64, std::vector<std::optional<std::int64_t>>{1, 2}));
  const auto loaded = mutation::add_nodes(graph, std::move(table), "Vehicle", "id", std::nullopt, std::nullopt);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "add_nodes: " + create_one_of);
  EXPECT_EQ(graph.backend.node_count(), 0u);
}

TEST(CreateChecks, OntologyAncestorsAreStampedWhenLabelsAreManaged) {
  DirGraph graph = vehicle_graph();
  // Ancestors become secondary labels where they are listed as managed. Car then gets its parent
  // Motorized and, above it, Vehicle; Bike has just Vehicle above it.
  graph.managed_labels["Vehicle"] = dir_graph::ManagedLabelState::Closed;
  graph.managed_labels["Motorized"] = dir_graph::ManagedLabelState::Closed;
  ASSERT_TRUE(create_in(graph, "CREATE (:Car), (:Bike)"));
  EXPECT_EQ(dir_graph::secondary_label_names(graph, only_node_of(graph, "Car")),
            (std::vector<std::string>{"Motorized", "Vehicle"}));
  EXPECT_EQ(dir_graph::secondary_label_names(graph, only_node_of(graph, "Bike")), std::vector<std::string>{"Vehicle"});

  // The same ontology without managed labels: the is_a links alone add no label to the node.
  DirGraph unmanaged = vehicle_graph();
  ASSERT_TRUE(create_in(unmanaged, "CREATE (:Car)"));
  EXPECT_TRUE(dir_graph::secondary_label_names(unmanaged, only_node_of(unmanaged, "Car")).empty());
}

// Runs the CREATE clause of `text` straight on one empty row, keeping the rows it binds.
std::expected<languages::cypher::ResultSet, std::string> run_create_clause(DirGraph& graph, const std::string& text,
                                                                           executor::MutationStats& stats) {
  const ast::CypherQuery query = languages::cypher::testing::parsed_query(text);
  // std::get throws unless the first clause is a CREATE, so the text has to begin with one. The
  // clause is borrowed from `query`, which must outlive the call below.
  const auto& clause = std::get<ast::CreateClause>(query.clauses.front().form);
  languages::cypher::ResultSet rows;
  // The clause works once per row, so this single row without bindings is what makes it run once.
  // An empty set would create nothing.
  rows.rows.emplace_back();
  const auto budget = std::make_shared<executor::budget::ExecutionBudget>();
  return executor::write::execute_create(graph, clause.patterns, std::move(rows), no_params(), stats, {}, budget);
}

// The relationship's (property name, value) pairs.
std::vector<std::pair<std::string, Value>> edge_pairs(const DirGraph& graph, std::uint32_t edge) {
  std::vector<std::pair<std::string, Value>> pairs;
  for (const auto& [key, value] : graph.backend.edge_weight(edge)->properties.pairs()) {
    // A key that the interner cannot resolve shows up as "?" and so fails the comparison. The
    // pairs keep the order of the storage, and expectations with two properties rely on it.
    pairs.emplace_back(std::string(graph.interner.try_resolve(key).value_or("?")), value);
  }
  return pairs;
}

TEST(CreateRelationships, DirectionsChainsAndBindings) {
  DirGraph graph;
  executor::MutationStats stats;
  const auto incoming = run_create_clause(graph, "CREATE (a:P {name: 'a'})<-[r:R]-(b:P {name: 'b'})", stats);
  ASSERT_TRUE(incoming) << incoming.error();
  const executor::ResultRow& row = incoming->rows.front();
  const std::uint32_t a = *row.nodes.get("a");
  const std::uint32_t b = *row.nodes.get("b");
  const executor::EdgeBinding* r = row.relationships.get("r");
  ASSERT_NE(r, nullptr);
  // The relationship's own index is taken from the binding, as it is not under test. The ends are:
  // the text reads a<-b, so b has to come first both in the binding and in storage.
  EXPECT_EQ(*r, (executor::EdgeBinding{b, a, r->edge})) << "b is the source";
  EXPECT_EQ(graph.backend.edge_endpoints(r->edge), (std::pair{b, a}));
  // Compares the whole struct, so a counter that is not named here must have kept its default.
  EXPECT_EQ(stats, (executor::MutationStats{.nodes_created = 2, .relationships_created = 1}));

  DirGraph chain;
  // `b` ends the first relationship and starts the second but is one node. Three nodes are
  // expected, with relationship 0 from the first to the second and relationship 1 from the second
  // to the third.
  ASSERT_TRUE(create_in(chain, "CREATE (a:P {name: 'a'})-[:R]->(b:P {name: 'b'})-[:S]->(c:P {name: 'c'})"));
  const auto people = nodes_of(chain, "P");
  ASSERT_EQ(people.size(), 3u);
  ASSERT_EQ(chain.backend.edge_count(), 2u);
  EXPECT_EQ(chain.backend.edge_endpoints(0), (std::pair{people[0], people[1]}));
  EXPECT_EQ(chain.backend.edge_weight(0)->conn_type, InternedKey::from_name("R"));
  EXPECT_EQ(chain.backend.edge_endpoints(1), (std::pair{people[1], people[2]}));
  EXPECT_EQ(chain.backend.edge_weight(1)->conn_type, InternedKey::from_name("S"));
}

TEST(CreateRelationships, EndpointsMustBeNodePatterns) {
  // The elements are built by hand to get patterns in which a relationship lacks a node at one
  // end.
  const ast::CreateElement node{ast::CreateNodePattern{}};
  const ast::CreateElement named{ast::CreateNodePattern{.variable = "a", .label = {}, .extra_labels = {},
                                                        .properties = {}, .label_params = {}}};
  const ast::CreateElement edge{ast::CreateEdgePattern{.variable = {}, .connection_type = "R", .direction = {},
                                                       .properties = {}, .type_param = {}}};
  // Two elements put the relationship last, with nothing after it. Four elements put two
  // relationships side by side, so each has a node on one side and a relationship on the other.
  for (const auto& elements : {std::vector{node, edge}, std::vector{node, edge, edge, node}}) {
    SCOPED_TRACE(elements.size());
    DirGraph graph;
    executor::MutationStats stats;
    languages::cypher::ResultSet rows;
    rows.rows.emplace_back();
    const std::vector<ast::CreatePattern> patterns = {{elements}};
    const auto budget = std::make_shared<executor::budget::ExecutionBudget>();
    const auto created =
        executor::write::execute_create(graph, patterns, std::move(rows), no_params(), stats, {}, budget);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "CREATE edge endpoints must be node patterns");
    EXPECT_EQ(graph.backend.edge_count(), 0u);
  }
  struct Case {
    std::vector<ast::CreateElement> elements;
    std::string error;
  };
  // These patterns are well formed, but no node is recorded for their third element. The error
  // then depends on whether that element has a name that could have been bound.
  const std::vector<Case> unrecorded = {
      {{node, edge, node}, "Unresolved anonymous node in CREATE edge"},
      {{node, edge, named}, "Unbound variable 'a' in CREATE edge"},
  };
  // One entry per pattern element, so index 1 belongs to the relationship and is empty in any
  // case. The gap at index 2 is the one that makes the lookup fail, while index 0 still resolves
  // to node 0.
  const std::vector<std::optional<std::uint32_t>> only_first = {0u, std::nullopt, std::nullopt};
  for (const Case& c : unrecorded) {
    SCOPED_TRACE(c.error);
    const executor::write::PatternNodes pattern{.elements = c.elements, .created = only_first};
    EXPECT_EQ(executor::write::resolve_create_node_idx(pattern, 0), 0u);
    EXPECT_EQ(executor::write::resolve_create_node_idx(pattern, 2), std::unexpected(c.error));
  }
}

TEST(CreateRelationships, TheWriteScopeNeedsOneAllowedEnd) {
  DirGraph graph;
  // Both ends exist before a scope is set, so the statements below write nothing but the
  // relationship, and the refusal cannot come from a new node.
  ASSERT_TRUE(create_in(graph, "CREATE (:P {name: 'p'}), (:Q {name: 'q'})"));
  const std::string text = "MATCH (p:P), (q:Q) CREATE (p)-[:R]->(q)";
  const TypeScope others = {"Other"};
  const TypeScope q_only = {"Q"};
  ExecuteOptions options;
  options.write_scope = &others;
  EXPECT_EQ(create_outcome_text(create_in(graph, text, options)),
            create_execution_error("write scope violation: relationship 'R' connects 'P' to 'Q' and neither endpoint "
                                   "type is in the allowed write set (Other)"));
  // One allowed end is enough: Q is in the scope and P is not. The count of 1 afterwards also
  // shows that the refused attempt left no relationship.
  options.write_scope = &q_only;
  EXPECT_EQ(create_outcome_text(create_in(graph, text, options)), "ok");
  EXPECT_EQ(graph.backend.edge_count(), 1u);
}

TEST(CreateRelationships, PropertiesKindsAndProvenance) {
  DirGraph graph;
  // A null on a relationship is dropped, both from the stored pairs and from the type's recorded
  // properties. A null on a node differs, as it still gets a slot in the type's schema. The
  // unlabelled ends are recorded as Node.
  ASSERT_TRUE(create_in(graph, "CREATE (a)-[:R {w: null, k: 1}]->(b)"));
  EXPECT_EQ(edge_pairs(graph, 0), (std::vector<std::pair<std::string, Value>>{{"k", Value::int64(1)}}));
  const schema::ConnectionTypeInfo& r = graph.connection_type_metadata->at("R");
  EXPECT_EQ(r.property_types, (std::map<std::string, std::string>{{"k", "Int64"}}));
  EXPECT_EQ(r.source_types, std::unordered_set<std::string>{"Node"});
  EXPECT_EQ(r.target_types, std::unordered_set<std::string>{"Node"});

  DirGraph stamped;
  stamped.schema_definition.emplace().connection_schemas["R"].auto_timestamp = true;
  ASSERT_TRUE(create_in(stamped, "CREATE (a)-[:R {updated_at: 'given', k: 2}]->(b)"));
  const auto pairs = edge_pairs(stamped, 0);
  // Two pairs and not three: the stamp takes the place of the given `updated_at` instead of being
  // added beside it.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, Value>{"k", Value::int64(2)}));
  EXPECT_EQ(pairs[1].first, "updated_at");
  EXPECT_TRUE(pairs[1].second.is(Kind::Timestamp)) << "the stamp replaces the given value";
}

TEST(CreateRelationships, DeclaredRelationshipConstraints) {
  constraints::ConstraintViolation missing =
      constraints::ConstraintViolation::missing(constraints::ConstraintKind::NotNull, "R", "since");
  // The factory call names no entity, so it is set before message() is taken; the expected text is
  // about a relationship and not a node. The mistyped violation below gets the same treatment.
  missing.entity = constraints::EntityKind::Relationship;
  auto mistyped = dir_graph::type_violation(constraints::DeclaredType::Integer, "R", "since", Kind::String);
  mistyped->entity = constraints::EntityKind::Relationship;
  struct Case {
    std::string text;
    std::string constraint;
    std::string message;
  };
  // An absent `since` and a null one are refused alike, and the null is reported as missing rather
  // than mistyped. S has no declared constraint, so the same pattern without the property passes.
  const std::vector<Case> cases = {
      {"CREATE (a)-[:R]->(b)", "NOT NULL", missing.message()},
      {"CREATE (a)-[:R {since: null}]->(b)", "NOT NULL", missing.message()},
      {"CREATE (a)-[:R {since: 'x'}]->(b)", "PROPERTY TYPE", mistyped->message()},
      {"CREATE (a)-[:R {since: 1}]->(b)", "", "ok"},
      {"CREATE (a)-[:S]->(b)", "", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DirGraph graph;
    graph.rel_ddl_not_null_constraints.insert({"R", "since"});
    graph.rel_ddl_property_type_constraints["R"]["since"] = constraints::DeclaredType::Integer;
    const auto outcome = create_in(graph, c.text);
    EXPECT_EQ(create_outcome_text(outcome), c.message);
    EXPECT_EQ(refused_constraint(outcome), c.constraint);
    EXPECT_EQ(graph.backend.edge_count(), outcome ? 1u : 0u);
  }
}

TEST(CreateRelationships, TheConnectionStatisticsCountNewRelationships) {
  DirGraph graph;
  ASSERT_TRUE(create_in(graph, "CREATE (:P)-[:R]->(:P)"));
  // Reads the counts again on each call, so the lambda can be used before and after a write. A
  // type without an entry counts as 0. The second lambda asks the introspection code for the same
  // number.
  const auto counted = [&graph] {
    const auto counts = dir_graph::get_edge_type_counts(graph);
    const auto found = counts->find("R");
    return found == counts->end() ? 0 : found->second;
  };
  const auto listed = [&graph] {
    for (const auto& stats : introspection::compute_connection_type_stats(graph)) {
      if (stats.connection_type == "R") return stats.count;
    }
    return std::uint64_t{0};
  };
  // Reading both statistics before the second statement matters: a count remembered from this
  // point would still say 1, while the two new rows must bring it to 1 + 2 = 3.
  ASSERT_EQ(counted(), 1u);
  ASSERT_EQ(listed(), 1u);
  ASSERT_TRUE(create_in(graph, "UNWIND [1, 2] AS i CREATE (:P)-[:R]->(:P)"));
  EXPECT_EQ(counted(), 3u);
  EXPECT_EQ(listed(), 3u);
}

// What a failed statement must leave as it found it.
struct GraphPicture {
  std::uint32_t nodes = 0;
  std::uint32_t relationships = 0;
  // The failing statement creates nodes of both types. U had one node before, and W had none and
  // must be empty again.
  std::vector<std::uint32_t> u_nodes;
  std::vector<std::uint32_t> w_nodes;
  // The id lookups answer as before (a rollback may drop a type's id index for a rebuild).
  std::optional<std::uint32_t> id_lookup;      // U 1, stored before
  std::optional<std::uint32_t> new_id_lookup;  // U 101, created by the failing statement
  // The nodes that the failing statement makes also have v 7, so an index entry left behind would
  // show up here as an extra node.
  std::optional<std::vector<std::uint32_t>> v_lookup;
  // Counts the entries of the unique index on U's email. A leftover 'n1' or 'n2' would raise it
  // and would later refuse those addresses.
  std::size_t unique_entries = 0;
  // Taken from node 0, which in the rollback fixture is the stored U node labelled Old.
  std::vector<std::string> labels_of_first;
  bool tag_label = false;
  dir_graph::NodeTypeMetadata node_metadata;
  dir_graph::ConnectionTypeMetadata connection_metadata;
  std::uint32_t next_auto_id = 0;
  // The name Tag is first met in the failing statement, so even its entry in the interner has to
  // go.
  bool tag_interned = false;
  // Compares field by field, so a new field takes part without further change, but it must also be
  // filled in picture_of or it will compare equal by default.
  friend bool operator==(const GraphPicture&, const GraphPicture&) = default;
};

GraphPicture picture_of(const DirGraph& graph) {
  // find leaves the map as it is and works on a const graph. A missing index is counted as 0
  // entries below.
  const auto unique = graph.unique_indices.find(dir_graph::TypeProperties{"U", {"email"}});
  return GraphPicture{
      .nodes = graph.backend.node_count(),
      .relationships = graph.backend.edge_count(),
      .u_nodes = nodes_of(graph, "U"),
      .w_nodes = nodes_of(graph, "W"),
      .id_lookup = dir_graph::lookup_by_id_normalized(graph, "U", Value::int64(1)),
      .new_id_lookup = dir_graph::lookup_by_id_normalized(graph, "U", Value::int64(101)),
      .v_lookup = dir_graph::lookup_by_index(graph, "U", "v", Value::int64(7)),
      .unique_entries = unique == graph.unique_indices.end() ? 0 : unique->second.size(),
      .labels_of_first = dir_graph::secondary_label_names(graph, 0),
      .tag_label = graph.secondary_labels.contains(InternedKey::from_name("Tag")),
      .node_metadata = *graph.node_type_metadata,
      .connection_metadata = *graph.connection_type_metadata,
      .next_auto_id = graph.next_auto_id,
      .tag_interned = graph.interner.try_resolve(InternedKey::from_name("Tag")).has_value(),
  };
}

// Four tracks: ids 1 to 4, plays 1 to 4, integer levels 10 to 40, float bpm and a genre. With
// `recorded`, Track keeps the property metadata a loaded graph keeps; without, it keeps none.
executor::testing::StoredGraph kind_tracks(executor::testing::StoredAs storage, bool recorded) {
  std::vector<executor::testing::FixtureNode> nodes;
  for (std::int64_t i = 1; i <= 4; ++i) {
    // `plays` equals the track number, so `plays % 2 = 0` in the writes picks tracks 2 and 4,
    // which have the levels 20 and 40.
    nodes.push_back({.type = "Track", .id = Value::int64(i), .title = Value::string("t" + std::to_string(i)),
                     .properties = {{"plays", Value::int64(i)},
                                    {"level", Value::int64(10 * i)},
                                    {"bpm", Value::float64(100.0 + static_cast<double>(i))},
                                    {"genre", Value::string(i % 2 == 0 ? "rock" : "jazz")}}});
  }
  return executor::testing::StoredGraph(storage, nodes, {}, [recorded](DirGraph& graph) {
    executor::testing::index_node_types(graph);
    // With this metadata a property outside these four, such as `mood`, is refused as unknown.
    // Without it, CREATE takes any name.
    if (recorded) {
      (*graph.node_type_metadata)["Track"] = {
          {"bpm", "Float64"}, {"genre", "String"}, {"level", "Int64"}, {"plays", "Int64"}};
    }
  });
}

// Each Track's id and properties, in id order: "id plays level bpm genre mood", a Null read as
// absent as Cypher reads it.
std::vector<std::string> track_lines(const DirGraph& graph) {
  std::vector<std::pair<std::int64_t, std::string>> lines;
  for (const std::uint32_t node : nodes_of(graph, "Track")) {
    const Value id = node_id(graph, node);
    std::string line = datatypes::debug_string(id);
    for (const char* name : {"plays", "level", "bpm", "genre", "mood"}) {
      const auto value = node_property(graph, node, name);
      line += " " + (value.has_value() && !value->is_null() ? datatypes::debug_string(*value) : std::string("absent"));
    }
    // The number is kept beside the text for sorting. An id of another kind sorts as -1, in front,
    // so it shows as a wrong line and does not reach as_int64.
    lines.emplace_back(id.kind() == Kind::Int64 ? id.as_int64() : -1, std::move(line));
  }
  // Sorts by number first, so the order is that of the ids. A new Track 9 comes after 1 to 4,
  // which the test below relies on when it takes the last line.
  std::ranges::sort(lines);
  std::vector<std::string> texts;
  for (auto& [id, line] : lines) texts.push_back(std::move(line));
  return texts;
}

// The level in a line of track_lines.
std::string level_field(const std::string& line) {
  // Two searches skip the id and plays fields: in "Int64(1) Int64(1) Int64(10) ..." the start
  // moves to Int64(10), which ends at the next space. This works as long as none of the first
  // three fields contains a space itself.
  std::size_t start = 0;
  for (int field = 0; field < 2; ++field) start = line.find(' ', start) + 1;
  return line.substr(start, line.find(' ', start) - start);
}

// A SET or REMOVE that gives some tracks' level another kind, or none, leaves CREATE of a Track
// as it was before the write: the same outcome, the same stored node, every property of the
// other tracks still read as written.
TEST(CreateNodes, AKindChangedOnSomeNodesLeavesCreatesAsTheyWere) {
  using executor::testing::StoredAs;
  struct Write {
    const char* text;
    const char* even_level;  // the level tracks 2 and 4 read after it, as "<track 2> <track 4>"
  };
  // The four writes turn the even tracks' integer level into a float, a string, a stored null and
  // nothing. From 20 and 40 the first gives 20.5 and 40.5; the last two must read alike.
  const Write writes[] = {
      {"MATCH (t:Track) WHERE t.plays % 2 = 0 SET t.level = t.level + 0.5", "Float64(20.5) Float64(40.5)"},
      {"MATCH (t:Track) WHERE t.plays % 2 = 0 SET t.level = 'high'", "String(\"high\") String(\"high\")"},
      {"MATCH (t:Track) WHERE t.plays % 2 = 0 SET t.level = null", "absent absent"},
      {"MATCH (t:Track) WHERE t.plays % 2 = 0 REMOVE t.level", "absent absent"},
  };
  struct Create {
    const char* text;
    // Where Track keeps recorded metadata, the metadata records the kind of the last change,
    // which types the column store a Track created over own maps starts: an integer level
    // written after the float SET is then stored as a float.
    bool over_recorded;
  };
  // The new tracks leave the level out, or give it as a float, an integer or a string, so it
  // sometimes matches the kind just written and sometimes the old one. Two of them add `mood`,
  // which no fixture track has.
  const Create creates[] = {
      {"CREATE (:Track {id: 9, bpm: 120.0})", true},
      {"CREATE (:Track {id: 9, plays: 9, level: 3.5, bpm: 120.5, genre: 'pop'})", true},
      {"CREATE (:Track {id: 9, plays: 9, level: 3, bpm: 120.5, genre: 'pop'})", false},
      {"CREATE (:Track {id: 9, level: 'low'})", true},
      {"CREATE (:Track {id: 9, level: 2.5, mood: 'calm'})", true},
      {"CREATE (:Track {id: 9, mood: 'calm'})", true},
  };
  const std::string kUnknownMood =
      "Schema error: Unknown property 'mood' on Track.\n  Valid properties: bpm, genre, level, plays";
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::MappedBase, StoredAs::Forked,
                                 StoredAs::Disk, StoredAs::Mapped}) {
    for (const bool recorded : {false, true}) {
      for (const Create& create : creates) {
        // Leaves six creates without metadata and five with it. Each runs after four writes on six
        // storage kinds, which makes 11 × 4 × 6 = 264 combinations.
        if (recorded && !create.over_recorded) continue;
        // The control: the same CREATE on a graph that no write has touched. Its outcome and its
        // stored line are the expectation for the written graphs below, so the test holds whatever
        // form a storage gives the new values.
        auto untouched = kind_tracks(storage, recorded);
        const std::string unwritten = create_outcome_text(create_in(untouched.graph(), create.text));
        const std::vector<std::string> created = track_lines(untouched.graph());
        // A recorded Track refuses a property none of its nodes holds; an unrecorded one takes it.
        const bool refused = recorded && std::string_view(create.text).contains("mood");
        EXPECT_EQ(unwritten, refused ? kUnknownMood : "ok") << create.text;
        for (const Write& write : writes) {
          SCOPED_TRACE(fmt::format("{}, metadata {}: {} then {}", executor::testing::stored_as_name(storage),
                                   recorded ? "recorded" : "absent", write.text, create.text));
          auto stored = kind_tracks(storage, recorded);
          const auto written = create_in(stored.graph(), write.text);
          ASSERT_TRUE(written) << written.error().message();
          const std::vector<std::string> before = track_lines(stored.graph());
          ASSERT_EQ(before.size(), 4u);
          // Checks that the write did change the even tracks. Otherwise the CREATE would run on an
          // unchanged graph and the comparison would prove nothing.
          EXPECT_EQ(level_field(before[1]) + " " + level_field(before[3]), write.even_level);
          EXPECT_EQ(level_field(before[0]) + " " + level_field(before[2]), "Int64(10) Int64(30)");
          EXPECT_EQ(create_outcome_text(create_in(stored.graph(), create.text)), unwritten);
          std::vector<std::string> expected = before;
          // Five lines in the control mean that the CREATE succeeded, and the last is Track 9.
          // After a refusal there are four, and the graph must then equal its state before the
          // CREATE.
          if (created.size() == 5) expected.push_back(created.back());
          EXPECT_EQ(track_lines(stored.graph()), expected);
        }
      }
    }
  }
}

// One U node (id 1, email "taken", v 7) labelled Old, with its id, equality and unique indexes.
languages::cypher::executor::testing::StoredGraph rollback_graph(languages::cypher::executor::testing::StoredAs storage) {
  const std::vector<languages::cypher::executor::testing::FixtureNode> nodes = {
      {"U", Value::int64(1), Value::string("u1"), {{"email", Value::string("taken")}, {"v", Value::int64(7)}}}};
  return languages::cypher::executor::testing::StoredGraph(storage, nodes, {}, [](DirGraph& graph) {
    languages::cypher::executor::testing::index_node_types(graph);
    (*graph.node_type_metadata)["U"] = {{"email", "String"}, {"v", "Int64"}};
    // from_name makes a key from the text alone. Entering the name in the graph's interner is what
    // lets that key be resolved back to "Old".
    EXPECT_TRUE(graph.interner.get_or_intern("Old"));
    EXPECT_TRUE(dir_graph::add_node_label(graph, 0, InternedKey::from_name("Old")));
    // The indexes are built once the node is in place, so each starts with an entry for it. The
    // rollback then has content to preserve and not just empty indexes.
    dir_graph::build_id_index(graph, "U");
    EXPECT_TRUE(dir_graph::create_index(graph, "U", "v"));
    const std::vector<std::string> email = {"email"};
    auto unique = dir_graph::build_unique_index(graph, "U", email);
    // ASSERT works here because the lambda returns nothing, and it is needed because the next line
    // moves the index out of the result.
    ASSERT_TRUE(unique);
    graph.unique_indices[{"U", {"email"}}] = std::move(unique->index);
    // The failing statement uses explicit ids above 100, which would push the counter past them.
    // Starting at 5 makes both that and a reset to 0 visible.
    graph.next_auto_id = 5;
  });
}

TEST(CreateRollback, AFailureOnTheThirdRowLeavesEveryStorageAsItWas) {
  using languages::cypher::executor::testing::StoredAs;
  // Rows one and two are valid by themselves: U 101 and 102, each linked to a W node with the
  // label Tag. Row three asks for the email 'taken', which the stored node has had from the start.
  // The refusal therefore has nodes, a relationship type, a label, index entries and metadata of
  // the earlier rows to undo.
  const std::string text =
      "UNWIND [['n1', 1], ['n2', 2], ['taken', 3]] AS r "
      "CREATE (a:U {id: 100 + r[1], email: r[0], v: 7})-[:LINK {w: r[1]}]->(b:W:Tag {name: r[0]})";
  const std::string duplicate =
      constraints::ConstraintViolation{constraints::ConstraintKind::Unique, constraints::EntityKind::Node, "U",
                                       {"email"}, constraints::Duplicate{{Value::string("taken")}}}
          .message();
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::MappedBase, StoredAs::Forked,
                                 StoredAs::Mapped, StoredAs::Disk}) {
    SCOPED_TRACE(languages::cypher::executor::testing::stored_as_name(storage));
    auto stored = rollback_graph(storage);
    DirGraph& graph = stored.graph();
    const GraphPicture before = picture_of(graph);
    // Makes sure that the fixture really holds the state to be compared. With empty lookups on
    // both sides, the equality after the failure would prove little.
    ASSERT_EQ(before.unique_entries, 1u);
    ASSERT_TRUE(before.v_lookup);
    ASSERT_EQ(before.labels_of_first, std::vector<std::string>{"Old"});

    const auto outcome = create_in(graph, text);
    EXPECT_EQ(create_outcome_text(outcome), duplicate);
    EXPECT_EQ(picture_of(graph), before);

    // Uses the ids 101 and 102 and v 7 again, so remains of the failed statement would get in its
    // way or be counted. One old and two new nodes make 3, both in the type and in the index on v.
    const auto passing = create_in(graph, "UNWIND [1, 2] AS i CREATE (a:U {id: 100 + i, email: 'e' + i, v: 7})-[:LINK]->(:W:Tag)");
    ASSERT_TRUE(passing) << passing.error().message();
    EXPECT_EQ(nodes_of(graph, "U").size(), 3u) << "the graph takes writes after the rollback";
    EXPECT_EQ(graph.backend.edge_count(), 2u);
    EXPECT_EQ(dir_graph::lookup_by_index(graph, "U", "v", Value::int64(7))->size(), 3u);
  }
}

TEST(CreateRollback, ARefusedNodeLeavesTheAutomaticIdCounter) {
  // An explicit id of 4000 would move the counter beyond it, and an automatic id would use up the
  // current number. The third text repeats the explicit id behind an UNWIND, so the clause is also
  // tested with a row that comes from another clause.
  for (const std::string text : {"CREATE (:Person {id: 4000})", "CREATE (:Person)",
                                 "UNWIND [1] AS i CREATE (:Person {id: 4000})"}) {
    SCOPED_TRACE(text);
    DirGraph graph;
    graph.schema_definition.emplace().node_schemas["Person"].required_fields = {"email"};
    // A start other than 0 shows a counter that was reset as well as one that moved on.
    graph.next_auto_id = 7;
    EXPECT_EQ(refused_constraint(create_in(graph, text)), "NOT NULL");
    EXPECT_EQ(graph.next_auto_id, 7u);
  }
}

}  // namespace
}  // namespace ombrel::graph::session
