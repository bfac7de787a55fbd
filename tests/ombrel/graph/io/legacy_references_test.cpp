/*
 * Checks the step that replaces node references stored as values with the title of the node they
 * point at. One test goes through a whole file load, most of the others call the normalization
 * directly on graphs built in memory, and the last runs it on a disk graph. The in-memory tests
 * also cover its refusals, which come back as errors when a rewrite would add a constraint
 * violation or exceed the load budget. On success the call returns the set of type and property
 * pairs it rewrote, which several tests compare exactly.
 */
#include "ombrel/graph/io/legacy_references.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../storage/temp_dir.hpp"
#include "../storage/disk/disk_fixture.hpp"
#include "omb_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/io/load_estimate.hpp"
#include "ombrel/graph/io/load_file.hpp"

namespace ombrel::graph::io::legacy_references_test {
namespace {

using datatypes::PropMap;
using datatypes::Value;
using dir_graph::DirGraph;
using dir_graph::testing::add_node;
using storage::InternedKey;
using storage::testing::TempDir;
using testing::OmbFixture;

Value list(std::vector<Value> items) { return Value::list(std::move(items)); }
Value map(std::initializer_list<std::pair<std::string_view, Value>> pairs) { return Value::map(PropMap::from_borrowed(pairs)); }
std::string debug(const std::optional<Value>& value) { return value ? datatypes::debug_string(*value) : "<none>"; }

TEST(LegacyReferences, AFileHoldingNodeReferencesLoadsWithTitleSnapshots) {
  OmbFixture f;
  const auto alpha = f.node("Track", Value::int64(1), Value::string("Alpha"), {});
  // This title is itself a reference, so anything pointing at this node needs two steps to reach
  // the text: titled, then alpha, then "Alpha".
  const auto titled = f.node("Track", Value::int64(2), Value::node_ref(alpha), {});
  // References sit at different depths here: directly in a list, and in a map within a list within
  // a map. The integer and the plain string beside them must come through unchanged.
  const auto holder = f.node(
      "Track", Value::int64(3), Value::string("Holder"),
      {{f.key("refs"), list({Value::node_ref(alpha), Value::int64(4)})},
       {f.key("nested"), map({{"inner", list({map({{"who", Value::node_ref(titled)}})})}})},
       {f.key("plain"), Value::string("kept")}});
  // Added straight to the topology, not through f.node, so the Ghost type gets no column store or
  // row. The node is needed just long enough to hand out an id that can be referenced.
  const auto gone = *f.tables.add_node(
      storage::NodeData{Value::int64(4), Value::string("Gone"), f.key("Ghost"), storage::PropertyStorage()});
  const auto to_gone = f.node("Track", Value::int64(5), Value::string("G"), {{f.key("refs"), list({Value::node_ref(gone)})}});
  const auto left = f.node("Loop", Value::int64(6), Value::null(), {});
  const auto right = f.node("Loop", Value::int64(7), Value::node_ref(left), {});
  // Row 0 of the Loop store is the node left. Its title can be set only now because it needs the
  // id of right, and this closes the cycle left, right, left.
  f.stores["Loop"]->set_title(0, Value::node_ref(right));
  // Removing the node after to_gone has stored its id leaves that reference dangling, and the load
  // is expected to turn it into Null.
  f.tables.remove_node(gone);
  f.edge(holder, alpha, "ON", {{f.key("via"), map({{"n", Value::node_ref(alpha)}})}});
  f.metadata.node_type_metadata = {{"Track", {}}, {"Loop", {}}};

  TempDir dir;
  const auto loaded = load_file_with(f.write(dir / "legacy.omb"), {});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const auto& graph = **loaded;
  const auto& backend = graph.backend;
  const auto property = [&](std::uint32_t node, std::string_view name) {
    return debug(backend.get_node_property(node, InternedKey::from_name(name)));
  };
  EXPECT_EQ(debug(backend.get_node_title(titled)), debug(Value::string("Alpha")));
  EXPECT_EQ(property(holder, "refs"), debug(list({Value::string("Alpha"), Value::int64(4)})));
  EXPECT_EQ(property(holder, "nested"), debug(map({{"inner", list({map({{"who", Value::string("Alpha")}})})}})));
  EXPECT_EQ(property(holder, "plain"), debug(Value::string("kept")));
  // The list keeps its length: the dangling entry becomes Null instead of being dropped.
  EXPECT_EQ(property(to_gone, "refs"), debug(list({Value::null()})));
  EXPECT_EQ(debug(backend.get_node_title(left)), debug(Value::null())) << "a cycle of titles resolves to Null";
  EXPECT_EQ(debug(backend.get_node_title(right)), debug(Value::null()));
  // The file holds one edge, so it has index 0. References nested in edge properties are replaced
  // like those on nodes.
  const auto* edge = backend.edge_weight(0);
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(debug(edge->properties.pairs()[0].second), debug(map({{"n", Value::string("Alpha")}})));
}

// A graph with Person nodes and a Track titled "x" that a reference can point at.
struct PeopleGraph {
  DirGraph graph;
  std::uint32_t track = 0;

  PeopleGraph() {
    track = add_node(graph, "Track", Value::int64(1));
    graph.backend.set_node_title(track, Value::string("x"));
    // Registering the pair with an empty index is enough for Person(email) to be treated as unique
    // by the normalization.
    graph.unique_indices[{"Person", {"email"}}] = {};
  }
  // The email may be plain text or a node reference, which lets a test choose the state both
  // before and after the rewrite.
  std::uint32_t person(std::int64_t id, Value email) { return add_node(graph, "Person", Value::int64(id), {{"email", email}}); }
};

TEST(LegacyReferences, ARewriteThatAddsAUniqueDuplicateIsRefused) {
  PeopleGraph introduced;
  introduced.person(1, Value::string("x"));
  // Before the rewrite the two emails differ, one being text and the other a reference. Afterwards
  // both read "x", so the duplicate is created by the rewrite and must be refused.
  introduced.person(2, Value::node_ref(introduced.track));
  const auto refused = normalize_complete_snapshot(introduced.graph, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(has_kind(refused.error(), IoKind::InvalidData));
  EXPECT_EQ(refused.error().message(),
            "legacy endpoint-reference normalization was refused before publication: legacy endpoint-reference "
            "normalization introduces a UNIQUE/NODE KEY violation on Person(email): [" +
                datatypes::debug_string(Value::string("x")) + "]");

  // The two "y" emails already clash before anything is rewritten, and the third becomes "x",
  // which is new. A violation that was there beforehand does not block the load; only one that the
  // rewrite introduces does.
  PeopleGraph preexisting;
  preexisting.person(1, Value::string("y"));
  preexisting.person(2, Value::string("y"));
  preexisting.person(3, Value::node_ref(preexisting.track));
  const auto accepted = normalize_complete_snapshot(preexisting.graph, std::nullopt);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message();
  EXPECT_EQ(*accepted, (std::set<dir_graph::TypeProperty>{{"Person", "email"}}));
}

TEST(LegacyReferences, ARewriteThatAddsABreachIsRefused) {
  PeopleGraph people;
  people.graph.schema_definition.emplace();
  people.graph.schema_definition->node_schemas["Person"].required_fields = {"email"};
  // The required email is present as a reference, but it resolves to Null, so the rewrite itself
  // would empty the field.
  const auto lost = people.person(1, Value::node_ref(777));  // a node that does not exist
  const auto missing = normalize_complete_snapshot(people.graph, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            fmt::format("legacy endpoint-reference normalization was refused before publication: legacy "
                        "endpoint-reference normalization introduces a Required constraint violation on Person.email "
                        "at node {}",
                        lost));

  PeopleGraph fresh;
  const auto holder = fresh.person(1, Value::node_ref(fresh.track));
  // The reference would become the text "x", which does not satisfy a property declared as
  // Integer.
  fresh.graph.ddl_property_type_constraints["Person"]["email"] = constraints::DeclaredType::Integer;
  const auto refused = normalize_complete_snapshot(fresh.graph, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            fmt::format("legacy endpoint-reference normalization was refused before publication: legacy "
                        "endpoint-reference normalization introduces a Typed(Integer) constraint violation on "
                        "Person.email at node {}",
                        holder));
}

TEST(LegacyReferences, TheBudgetBoundaryIsExactToOneByte) {
  struct Case {
    Value value;
    std::uint64_t bytes;
  };
  // Each value costs 32 bytes plus its content. "abc" is 32 + 3 = 35, a list of two integers is 32
  // + 2 * 32 = 96, and the map adds 2 bytes for its key and 33 for its one-character string, 67 in
  // total.
  const Case estimates[] = {{Value::string("abc"), 35}, {list({}), 32}, {list({Value::int64(1), Value::int64(2)}), 96},
                            {map({{"ab", Value::string("c")}}), 32 + 2 + 33}};
  for (const Case& c : estimates) EXPECT_EQ(estimated_value_bytes(c.value), c.bytes) << debug(c.value);

  // One node whose title becomes a three-byte text: 88 + 35 = 123 bytes of rewrite.
  const auto graph_with_reference = [] {
    DirGraph graph;
    const auto target = add_node(graph, "T", Value::int64(1));
    graph.backend.set_node_title(target, Value::string("abc"));
    const auto holder = add_node(graph, "T", Value::int64(2));
    graph.backend.set_node_title(holder, Value::node_ref(target));
    return graph;
  };
  DirGraph fits = graph_with_reference();
  // The first budget number is what the load is already estimated to need and the second is the
  // ceiling. 877 + 123 = 1000 equals the ceiling, which is still accepted.
  const auto passed = normalize_complete_snapshot(fits, LoadBudget{1000 - 123, 1000});
  ASSERT_TRUE(passed.has_value()) << passed.error().message();
  EXPECT_EQ(*passed, (std::set<dir_graph::TypeProperty>{{"T", "title"}}));

  DirGraph over = graph_with_reference();
  // The same 1000 bytes against a ceiling of 999 is one byte too many.
  const auto refused = normalize_complete_snapshot(over, LoadBudget{1000 - 123, 999});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(has_kind(refused.error(), IoKind::OutOfMemory));
  EXPECT_EQ(refused.error().message(),
            fmt::format("loading this .omb is estimated to peak at {} after discovering 123 B of legacy endpoint-reference "
                        "normalization state, over the {} ceiling supplied by OMBREL_MAX_LOAD_MB (in "
                        "MiB). The metadata-only estimate passed before decompression; this additional "
                        "term can be measured only after decoding the affected values. The private load workspace was "
                        "not published. Raise the ceiling or repair the legacy references with a compatible build",
                        human_bytes(877), human_bytes(999)));
  // The refusal must come before the first write, so node 1 still holds its reference to node 0.
  EXPECT_EQ(debug(over.backend.get_node_title(1)), debug(Value::node_ref(0))) << "nothing was written";
}

TEST(LegacyReferences, ResultNamesTitleAliasesAndLeavesEdgesOut) {
  DirGraph graph;
  const auto target = add_node(graph, "T", Value::int64(1));
  graph.backend.set_node_title(target, Value::string("t"));
  const auto holder = add_node(graph, "T", Value::int64(2));
  graph.backend.set_node_title(holder, Value::node_ref(target));
  (*graph.title_field_aliases)["T"] = "name";
  // This node has no references of its own; it serves as the start of an edge that carries one.
  const auto other = add_node(graph, "U", Value::int64(3));
  const auto key = *graph.interner.get_or_intern("via");
  ASSERT_TRUE(graph.backend.add_edge(other, target, dir_graph::EdgeData{*graph.interner.get_or_intern("ON"),
                                                                        dir_graph::EdgeProperties({{key, Value::node_ref(target)}})}));
  const auto rewritten = normalize_complete_snapshot(graph, std::nullopt);
  ASSERT_TRUE(rewritten.has_value());
  // The rewritten title is reported twice, under "title" and under the alias "name" that type T
  // gives it. The edge property "via" is rewritten as well but is not in the set.
  EXPECT_EQ(*rewritten, (std::set<dir_graph::TypeProperty>{{"T", "name"}, {"T", "title"}}));
  EXPECT_EQ(debug(graph.backend.edge_weight(0)->properties.pairs()[0].second), debug(Value::string("t")));

  DirGraph plain;
  add_node(plain, "T", Value::int64(1), {{"p", Value::string("x")}});
  // An estimate of 10 already exceeds a ceiling of 0, yet the call succeeds, because nothing has
  // to be rewritten.
  EXPECT_EQ(normalize_complete_snapshot(plain, LoadBudget{10, 0})->size(), 0u) << "no references: no budget check";
}

}  // namespace
}  // namespace ombrel::graph::io::legacy_references_test

namespace ombrel::graph::io::legacy_references_test {
namespace {

TEST(LegacyReferences, ADiskGraphIsRewrittenWithoutTakingItsWriterLease) {
  TempDir dir;
  DirGraph graph;
  ASSERT_TRUE(graph.interner.get_or_intern("Track"));
  ASSERT_TRUE(graph.interner.get_or_intern("n"));
  auto disk = storage::disk::DiskGraph::new_at_path(dir / "graph");
  ASSERT_TRUE(disk.has_value()) << disk.error().message();
  const auto nodes = storage::disk::testing::add_nodes(*disk, graph.interner, "Track", 2);
  // The second node's title becomes a reference to the first, whose own title is "T0".
  disk->set_node_title(nodes[1], Value::node_ref(nodes[0]));
  ASSERT_TRUE(disk->clear_arenas());
  // The disk graph is moved into the backend here, so from now on it has to be reached through
  // graph.backend.disk().
  graph.backend = storage::backend::GraphBackend::disk(std::move(*disk));
  ASSERT_TRUE(normalize_disk_snapshot(graph));
  EXPECT_EQ(debug(graph.backend.get_node_title(nodes[1])), debug(Value::string("T0")));
  EXPECT_EQ(graph.backend.disk()->lease(), nullptr) << "the load path takes no writer lease";
  EXPECT_EQ(graph.backend.disk()->workspace(), nullptr);
  // Rewriting a title must not leave a property index behind on it.
  EXPECT_FALSE(graph.backend.disk()->has_property_index("Track", "title"));
}

}  // namespace
}  // namespace ombrel::graph::io::legacy_references_test
