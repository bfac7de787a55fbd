/*
 * Checks that index and constraint declarations survive a save to a portable file and a load from
 * it. Both tests start from the graph that declared_graph builds, write it into a temporary
 * directory and compare the loaded graph with what was declared. The first loads with the indexes
 * rebuilt at once. The second defers the rebuild and saves the loaded graph again, so the
 * declarations must pass through a graph in which the indexes were not built.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::io {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using Names = std::vector<std::string>;

std::shared_ptr<DirGraph> declared_graph() {
  auto g = std::make_shared<DirGraph>();
  dir_graph::testing::add_node(*g, "Person", Value::int64(1), {{"email", Value::string("a")}, {"age", Value::int64(3)}});
  EXPECT_TRUE(dir_graph::create_index(*g, "Person", "email"));
  EXPECT_TRUE(dir_graph::create_range_index(*g, "Person", "age"));
  EXPECT_TRUE(dir_graph::create_composite_index(*g, "Person", Names{"email", "age"}));
  auto unique = dir_graph::build_unique_index(*g, "Person", Names{"email"});
  // The built index is stored under its type and property list, and this entry is what gives the
  // name "person_email", registered below, a constraint to refer to.
  g->unique_indices.emplace(dir_graph::TypeProperties{"Person", {"email"}}, std::move(unique->index));
  g->ddl_property_type_constraints["Person"]["age"] = constraints::DeclaredType::Integer;
  g->rel_ddl_not_null_constraints.emplace("KNOWS", "since");
  dir_graph::register_constraint_name(*g, "person_email", {constraints::ConstraintKind::Unique,
                                                           constraints::EntityKind::Node, "Person", {"email"}});
  dir_graph::register_constraint_name(*g, "knows_since", {constraints::ConstraintKind::NotNull,
                                                          constraints::EntityKind::Relationship, "KNOWS", {"since"}});
  // No unique index on age exists, so this name refers to nothing. Three names are registered here
  // and two are expected after the round trip.
  dir_graph::register_constraint_name(*g, "stale", {constraints::ConstraintKind::Unique,
                                                    constraints::EntityKind::Node, "Person", {"age"}});
  return g;
}

TEST(DeclarationsRoundTrip, IndexesAndConstraintsSurviveSaveAndLoad) {
  storage::testing::TempDir dir;
  auto g = declared_graph();
  ASSERT_TRUE(save_graph_with(g, dir / "g.omb"));
  auto loaded = load_file(dir / "g.omb");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const DirGraph& back = **loaded;
  EXPECT_FALSE(back.index_rebuild_deferred);
  // The graph has a single node, numbered 0, so the lookup must return exactly that one. A rebuilt
  // index answers without any further call.
  EXPECT_EQ(*dir_graph::lookup_by_index(back, "Person", "email", Value::string("a")), std::vector<std::uint32_t>{0});
  EXPECT_EQ(back.range_indices.size(), 1u);
  EXPECT_EQ(back.composite_indices.size(), 1u);
  EXPECT_EQ(dir_graph::list_unique_constraints(back), dir_graph::list_unique_constraints(*g));
  EXPECT_EQ(dir_graph::list_property_type_constraints(back), dir_graph::list_property_type_constraints(*g));
  EXPECT_EQ(back.rel_ddl_not_null_constraints, g->rel_ddl_not_null_constraints);
  EXPECT_EQ(back.constraint_names.size(), 2u) << "the name of a vanished constraint is pruned at the save";
  EXPECT_EQ(back.constraint_names.at("knows_since").entity, constraints::EntityKind::Relationship);
  EXPECT_EQ(back.constraint_names.at("person_email").entity, constraints::EntityKind::Node);
}

TEST(DeclarationsRoundTrip, DeferredLoadSavesTheLoadedKeyLists) {
  storage::testing::TempDir dir;
  auto g = declared_graph();
  ASSERT_TRUE(save_graph_with(g, dir / "g.omb"));
  LoadOptions options;
  options.defer_index_rebuild = true;
  auto loaded = load_file_with(dir / "g.omb", options);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_TRUE((*loaded)->index_rebuild_deferred);
  // A deferred index gives no value at all, which differs from an empty list: the caller learns
  // that the index cannot answer, not that nothing matches.
  EXPECT_FALSE(dir_graph::lookup_by_index(**loaded, "Person", "email", Value::string("a")).has_value());
  // This save has no built index to take the keys from, so it must write the key lists that came
  // with the load. Losing them here would drop the declarations for good.
  ASSERT_TRUE(save_graph_with(*loaded, dir / "again.omb"));
  auto again = load_file(dir / "again.omb");
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ((*again)->property_index_keys, (std::vector<dir_graph::TypeProperty>{{"Person", "email"}}));
  // The composite index was declared as email, age and its key list comes back as age, email, so
  // compare against the alphabetical order and not the order of declaration.
  EXPECT_EQ((*again)->composite_index_keys, (std::vector<dir_graph::TypeProperties>{{"Person", {"age", "email"}}}));
  EXPECT_EQ(*dir_graph::lookup_by_index(**again, "Person", "email", Value::string("a")), std::vector<std::uint32_t>{0});
}

}  // namespace
}  // namespace ombrel::graph::io
