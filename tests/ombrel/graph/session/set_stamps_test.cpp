/*
 * Runs Cypher SET statements on a small fixture graph whose schema asks for automatic stamps, and
 * checks which entities end up with updated_at, git_sha and modified_by. Most statements go
 * through run_stamped, which pins the stamp clock to a chosen instant first, so the expected value
 * can be computed with stamp_text and compared as text with what stored_field reads back.
 * ask_for_stamps has to come before the statement, since the schema decides who is stamped. The
 * tests repeat over several storage forms, with a new graph each time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/graph_picture.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/write/provenance_stamps.hpp"
#include "ombrel/graph/languages/cypher/executor/write/set_clause.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "set_graph.hpp"

namespace ombrel::graph::session::set_stamps_test {
namespace {

namespace ast = languages::cypher::ast;
namespace executor = languages::cypher::executor;
using datatypes::Value;
using dir_graph::DirGraph;
using executor::testing::StoredAs;
using testing::set_outcome_text;
using testing::stored_field;
using Instant = std::chrono::system_clock::time_point;

// The clock is handed over as a function without arguments, so the instant has to reach it through
// this global; run_stamped sets it before each statement.
Instant stamps_test_instant;  // what stamps_test_clock reads
Instant stamps_test_clock() { return stamps_test_instant; }

const Instant kFirstStamp = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5};
const Instant kSecondStamp = kFirstStamp + std::chrono::minutes{90};

std::string stamp_text(Instant instant) {
  return datatypes::debug_string(Value::timestamp(dir_graph::wall_clock_timestamp(instant, true)));
}

// Tracks and NEXT relationships ask for stamps; Persons and KNOWS do not.
void ask_for_stamps(DirGraph& graph) {
  // operator[] adds the missing schema entries with their defaults. The assignment at the end
  // replaces the whole schema definition, so anything declared on the graph earlier would be lost.
  schema::SchemaDefinition declared;
  declared.node_schemas["Track"].auto_timestamp = true;
  declared.connection_schemas["NEXT"].auto_timestamp = true;
  graph.schema_definition = std::move(declared);
}

// A statement of the stamps tests with the stamp clock at `instant`, under the revision and
// author when `revision` is set; "ok" or its message.
std::string run_stamped(DirGraph& graph, const std::string& text, Instant instant,
                        const param::QueryValueMap& params = {}, bool revision = false) {
  stamps_test_instant = instant;
  const executor::write::ScopedStampClock clock(stamps_test_clock);
  ExecuteOptions options;
  // Passed by reference; the default empty map lives until the end of the caller's full
  // expression, so it outlasts the statement.
  options.params = std::cref(params);
  if (revision) {
    options.git_sha = "abc123";
    options.modified_by = "ann";
  }
  return set_outcome_text(execute_mut(graph, text, options));
}

std::string metadata_kind(const DirGraph& graph, const std::string& type, const std::string& property) {
  const auto found = graph.node_type_metadata->find(type);
  if (found == graph.node_type_metadata->end() || !found->second.contains(property)) return "absent";
  return found->second.at(property);
}

TEST(Stamps, EveryWrittenNodeOfTheTypeGetsOneTimeOfTheClause) {
  for (const StoredAs storage : testing::kAllSetStorages) {
    for (const bool revision : {false, true}) {
      SCOPED_TRACE(std::string(executor::testing::stored_as_name(storage)) + (revision ? ", revision" : ""));
      auto stored = testing::set_graph(storage);
      DirGraph& graph = stored.graph();
      ask_for_stamps(graph);
      // The pattern has no label, so nodes whose type asks for no stamp are written too; n0
      // staying without one shows that the type decides, not the clause.
      ASSERT_EQ(run_stamped(graph, "MATCH (t) SET t.rating = 5", kFirstStamp, {}, revision), "ok");
      for (const std::string node : {"n2", "n3"}) {
        EXPECT_EQ(stored_field(graph, node + ".updated_at"), stamp_text(kFirstStamp)) << node;
        EXPECT_EQ(stored_field(graph, node + ".git_sha"), revision ? "String(\"abc123\")" : "absent") << node;
        EXPECT_EQ(stored_field(graph, node + ".modified_by"), revision ? "String(\"ann\")" : "absent") << node;
      }
      EXPECT_EQ(stored_field(graph, "n0.updated_at"), "absent");
      EXPECT_EQ(metadata_kind(graph, "Track", "updated_at"), "Timestamp");
      EXPECT_EQ(metadata_kind(graph, "Track", "git_sha"), revision ? "String" : "absent");
      EXPECT_EQ(metadata_kind(graph, "Track", "modified_by"), revision ? "String" : "absent");
      EXPECT_EQ(metadata_kind(graph, "Person", "updated_at"), "absent");
    }
  }
}

TEST(Stamps, AnAssignedUpdatedAtIsKeptUnlessAnotherWriteIsStamped) {
  // The assigned time is 06:30 while the clock says 05:00, so the stored value tells whether the
  // assignment or the stamp won.
  const Value assigned = Value::timestamp(dir_graph::wall_clock_timestamp(kSecondStamp, false));
  const param::QueryValueMap params = {{"ts", assigned}};
  const std::string assigned_text = datatypes::debug_string(assigned);
  struct Case {
    std::string text;
    std::vector<testing::FieldCheck> fields;
  };
  // Assigning updated_at alone keeps the given time, but with rating in the same clause the node
  // ends with the clock's time. Adding a label counts as a write, whereas SET t:Track on a Track
  // changes nothing and leaves no stamp. Relationships follow the same rules through their own
  // type.
  const std::vector<Case> cases = {
      {"MATCH (t:Track) SET t.updated_at = $ts", {{"n2.updated_at", assigned_text}, {"n3.updated_at", assigned_text}}},
      {"MATCH (t:Track {id: 10}) SET t.updated_at = $ts, t.rating = 5", {{"n2.updated_at", stamp_text(kFirstStamp)}}},
      {"MATCH (t:Track {id: 10}) SET t:Favourite",
       {{"n2.updated_at", stamp_text(kFirstStamp)}, {"n3.updated_at", "absent"}}},
      {"MATCH (t:Track {id: 10}) SET t:Track", {{"n2.updated_at", "absent"}}},
      {"MATCH (t:Track {id: 10}) SET t += {a: 1}", {{"n2.updated_at", stamp_text(kFirstStamp)}}},
      {"MATCH ()-[r:NEXT]->() SET r.w = 1", {{"r1.updated_at", stamp_text(kFirstStamp)}, {"r1.w", "Int64(1)"}}},
      {"MATCH ()-[r:NEXT]->() SET r.updated_at = $ts", {{"r1.updated_at", assigned_text}}},
      {"MATCH ()-[r:KNOWS]->() SET r.w = 1", {{"r0.updated_at", "absent"}}},
  };
  for (const StoredAs storage : testing::kAllSetStorages) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(executor::testing::stored_as_name(storage)) + ": " + c.text);
      auto stored = testing::set_graph(storage);
      ask_for_stamps(stored.graph());
      ASSERT_EQ(run_stamped(stored.graph(), c.text, kFirstStamp, params), "ok");
      for (const testing::FieldCheck& check : c.fields) {
        EXPECT_EQ(stored_field(stored.graph(), check.where), check.expected) << check.where;
      }
    }
  }
}

// ORDER BY t.id fixes the row order, so n2 is handled before n3, whose one-entry tags list makes
// index 2 fail. n2 then holds its new rating but no stamp, which shows that stamps are not written
// row by row.
TEST(Stamps, AClauseThatFailsOnItsLastRowStampsNothing) {
  const std::string text = "MATCH (t:Track) WITH t ORDER BY t.id SET t.rating = 5, t.tags[2] = 'z'";
  for (const StoredAs storage : testing::kSetStorages) {
    SCOPED_TRACE(executor::testing::stored_as_name(storage));
    auto stored = testing::set_graph(storage);
    DirGraph& graph = stored.graph();
    ask_for_stamps(graph);
    const auto before = dir_graph::testing::picture(graph);
    EXPECT_EQ(run_stamped(graph, text, kFirstStamp),
              testing::set_error("tags[2]: index out of bounds (list has 1 entries)"));
    EXPECT_EQ(dir_graph::testing::picture(graph), before);

    // The clause alone, without the statement's undo: the first row is written, not stamped.
    const ast::CypherQuery query = languages::cypher::testing::parsed_query(text);
    // SET is the statement's last clause. items refers into query, so query has to outlive the
    // execute_set call.
    const auto& items = std::get<ast::SetClause>(query.clauses.back().form).items;
    std::vector<executor::ResultRow> rows(2);
    rows[0].nodes.insert("t", 2);
    rows[1].nodes.insert("t", 3);
    executor::MutationStats stats;
    const param::QueryValueMap params;
    const auto budget = std::make_shared<executor::budget::ExecutionBudget>();
    // No test clock is in place for this direct call; the checks look for an absent stamp, so its
    // time does not matter.
    EXPECT_FALSE(executor::write::execute_set(graph, items, rows, params, stats, {}, budget));
    EXPECT_EQ(stored_field(graph, "n2.rating"), "Int64(5)");
    EXPECT_EQ(stored_field(graph, "n2.updated_at"), "absent");
    EXPECT_EQ(stored_field(graph, "n3.updated_at"), "absent");
  }
}

std::size_t tracks_stamped_at(DirGraph& graph, Instant instant) {
  const param::QueryValueMap params = {{"at", Value::timestamp(dir_graph::wall_clock_timestamp(instant, true))}};
  ExecuteOptions options;
  options.params = std::cref(params);
  const auto found = execute_mut(graph, "MATCH (t:Track {updated_at: $at}) RETURN t.id AS id", options);
  // Records a failed statement; without this, the 0 returned below would pass for a right answer
  // where the caller expects no tracks.
  EXPECT_EQ(set_outcome_text(found), "ok");
  return found ? found->result.rows.size() : 0;
}

TEST(Stamps, AnIndexOnTheStampFollowsIt) {
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::Forked}) {
    SCOPED_TRACE(executor::testing::stored_as_name(storage));
    auto stored = testing::set_graph(storage);
    DirGraph& graph = stored.graph();
    ask_for_stamps(graph);
    // The index exists before the first stamp, so its entries have to come from the stamping
    // writes that follow.
    ASSERT_TRUE(dir_graph::create_index(graph, "Track", "updated_at"));
    ASSERT_EQ(run_stamped(graph, "MATCH (t:Track) SET t.rating = 5", kFirstStamp), "ok");
    // The second write has to move both tracks from the key of the first stamp to that of the
    // second; an index that only gained entries would still answer for the old time.
    ASSERT_EQ(run_stamped(graph, "MATCH (t:Track) SET t.rating = 6", kSecondStamp), "ok");
    EXPECT_EQ(tracks_stamped_at(graph, kSecondStamp), 2u);
    EXPECT_EQ(tracks_stamped_at(graph, kFirstStamp), 0u);
    const auto stamp = [](Instant instant) { return Value::timestamp(dir_graph::wall_clock_timestamp(instant, true)); };
    // A query could also reach the right count by scanning, so the index itself is read here as
    // well.
    auto stamped = dir_graph::lookup_by_index(graph, "Track", "updated_at", stamp(kSecondStamp));
    ASSERT_TRUE(stamped.has_value());
    std::ranges::sort(*stamped);
    EXPECT_EQ(*stamped, (std::vector<std::uint32_t>{2, 3}));
    const auto old = dir_graph::lookup_by_index(graph, "Track", "updated_at", stamp(kFirstStamp));
    // A key with no nodes left may be gone or may hold an empty list; both pass.
    EXPECT_TRUE(!old.has_value() || old->empty());
  }
}

}  // namespace
}  // namespace ombrel::graph::session::set_stamps_test
