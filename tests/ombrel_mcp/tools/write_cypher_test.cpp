/*
 * Runs Cypher writes through the cypher_query tool against a served graph file and checks the
 * answers, the graph's version and the lease on the file. WritableServed writes the file, opens it
 * and starts a writable server on a clock that the test moves by hand. A first write takes the
 * lease and moves the generation past the published version; a refused or failed first write must
 * leave the generation, node count and lease as they were. child_takes_lease tells whether the
 * lease is free. The last test calls the functions that word the refusals directly, with no
 * server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/schema/schema_definition.hpp"
#include "ombrel_mcp/tools/cypher_query.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"
#include "ombrel_mcp/tools/writable_fixture.hpp"
#include "ombrel_mcp/tools/write_refusals.hpp"
#include "vireo/support/tool_call.hpp"

namespace ombrel_mcp::tools::write_cypher_test {
namespace {

using testing::json;
using testing::WritableServed;
using vireo::server::server::CallToolResult;
using vireo::test_support::text_of;

// Three nodes to start with, so the count reads 3 after a refusal or a read and 4 after one
// successful CREATE.
constexpr std::string_view kPlanTaskPerson = "CREATE (:Plan {n: 0}), (:Task {n: 0}), (:Person {n: 0})";

TEST(WriteCypher, ScopeTable) {
  using Names = std::optional<std::vector<std::string>>;
  const Names plan_task = std::vector<std::string>{"Plan", "Task"};
  // The two prefixes show where a write was stopped: this one before the query reaches the engine,
  // kEngine while the engine runs it.
  const std::string kPinned = "Cypher error: no writes permitted under this server's write scope [Plan, Task]: ";
  const std::string kEngine = "Cypher execution error: write scope violation: node type ";
  struct Case {
    // No value means that the server pins no scope; an empty list is a pinned scope that permits
    // nothing.
    Names pinned;
    const char* arguments;
    std::string text;  // the whole answer, or with `prefix` its start
    bool error;
    bool prefix = false;
  };
  // A pinned scope and a requested one are intersected: [Plan, Task] with [Task, Person] leaves
  // [Task], so a Task is created and a Person is refused by the engine. An empty intersection is
  // refused up front. Without a request the pinned scope applies alone, and without a pin the
  // requested one does, even when it is empty.
  const Case cases[] = {
      {plan_task, R"j({"query": "CREATE (:Task {n: 1})", "write_scope": ["Task", "Person"]})j",
       "OK: 1 node(s) created", false, true},
      {plan_task, R"j({"query": "CREATE (:Person {n: 1})", "write_scope": ["Task", "Person"]})j", kEngine + "'Person'",
       true, true},
      {plan_task, R"j({"query": "CREATE (:Person {n: 1})", "write_scope": ["Person"]})j",
       kPinned + "the requested write_scope [Person] shares no node type with it", true},
      {plan_task, R"j({"query": "CREATE (:Task {n: 1})", "write_scope": []})j",
       kPinned + "the requested write_scope is empty, so it permits nothing", true},
      {plan_task, R"j({"query": "CREATE (:Plan {n: 1})"})j", "OK: 1 node(s) created", false, true},
      {plan_task, R"j({"query": "CREATE (:Person {n: 1})"})j", kEngine + "'Person'", true, true},
      {std::vector<std::string>{}, R"j({"query": "CREATE (:Task {n: 1})", "write_scope": ["Task"]})j",
       "Cypher error: no writes permitted under this server's write scope (empty): the operator pinned an empty write "
       "scope, so every mutation is refused",
       true},
      {std::vector<std::string>{}, R"j({"query": "MATCH (n) RETURN count(n) AS n"})j", "1 row(s):\nn\n3\n", false, true},
      {std::nullopt, R"j({"query": "CREATE (:Task {n: 1})", "write_scope": []})j", kEngine + "'Task'", true, true},
      {std::nullopt, R"j({"query": "CREATE (:Person {n: 1})", "write_scope": ["Person"]})j", "OK: 1 node(s) created",
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Every case gets its own file and server, so a node created by one cannot shift the count in
    // the next.
    const WritableServed served(kPlanTaskPerson, {.pinned_write_scope = c.pinned});
    const std::uint64_t before = served.generation();
    const CallToolResult result = served.call("cypher_query", json(c.arguments));
    EXPECT_EQ(result.is_error, c.error);
    if (c.prefix) {
      EXPECT_TRUE(text_of(result).starts_with(c.text)) << text_of(result);
    } else {
      EXPECT_EQ(text_of(result), c.text);
    }
    // The count is itself a cypher_query call, so it also shows that reads go through under an
    // empty pinned scope.
    const std::string count = text_of(served.query("MATCH (n) RETURN count(n) AS n"));
    // The condition groups as (error or read) ? 3 : 4, because || binds tighter than the
    // conditional operator.
    EXPECT_TRUE(count.starts_with(c.error || c.text.starts_with("1 row") ? "1 row(s):\nn\n3\n" : "1 row(s):\nn\n4\n"))
        << count;
    // A refusal before the engine leaves the version alone.
    if (c.error && !c.text.starts_with(kEngine)) {
      EXPECT_EQ(served.generation(), before);
    }
  }
}

TEST(WriteCypher, Paths) {
  const WritableServed served("CREATE (:Task {n: 0})-[:NEXT]->(:Task {n: 5})");
  // Captured before the clock moves, so the same ending can be expected after the second write an
  // hour later.
  const std::string since = " · unsaved changes — lease held since " + iso8601(*served.clock);
  const std::uint64_t loaded = served.generation();

  const CallToolResult counted = served.query("MATCH (t:Task) RETURN count(t) AS n");
  EXPECT_EQ(text_of(counted), "1 row(s):\nn\n2\n" + testing::footer_of(served.state));
  EXPECT_EQ(served.generation(), loaded);
  // A read takes no lease, so another process can still get it.
  EXPECT_TRUE(testing::child_takes_lease(served.file));

  const CallToolResult returned = served.query("CREATE (t:Task {n: 1}) RETURN t.n AS n");
  EXPECT_FALSE(returned.is_error) << text_of(returned);
  EXPECT_EQ(text_of(returned), "1 row(s):\nn\n1\n" + testing::footer_of(served.state));
  EXPECT_TRUE(text_of(returned).ends_with(since)) << text_of(returned);
  EXPECT_FALSE(testing::child_takes_lease(served.file));
  // The write is in memory but not saved, which shows as a generation that differs from the
  // published version.
  EXPECT_NE(served.generation(), served.published_version());

  // A second write reuses the lease taken by the first: its time stays that of the first.
  *served.clock += std::chrono::hours(1);
  const std::uint64_t before_second = served.generation();
  const CallToolResult acknowledged = served.query("CREATE (:Task)");
  // Without a RETURN clause there are no rows to show, so the answer is an acknowledgement with
  // the counts.
  EXPECT_EQ(text_of(acknowledged), "OK: 1 node(s) created. [engine 0.17.1]" + testing::footer_of(served.state));
  EXPECT_TRUE(text_of(acknowledged).ends_with(since)) << text_of(acknowledged);
  const auto highest = [&] {
    return served.state.active().read([](const auto& a) { return a->write_ownership->highest_version; });
  };
  // After the second write highest_version reads the version that the graph had just before it,
  // not the one it ended on.
  EXPECT_EQ(highest(), before_second);

  // A deferred index rebuild is done before the write; FORMAT CSV renders like a read.
  served.state.active().update([](std::optional<ActiveGraph>& active) { active->graph.graph->index_rebuild_deferred = true; });
  const CallToolResult csv = served.query("CREATE (t:Task {n: 9}) RETURN t.n AS n FORMAT CSV");
  // CSV output has the header and the values but no "1 row(s)" line; the footer still follows.
  EXPECT_EQ(text_of(csv), "n\n9\n" + testing::footer_of(served.state));
  EXPECT_FALSE(served.state.active().read([](const auto& a) { return a->graph.graph->index_rebuild_deferred; }));

  // Provenance reaches the stamps of a type that asks for them.
  served.state.active().update([](std::optional<ActiveGraph>& active) {
    // Switches stamping on for Task only. The emplace call replaces whatever schema definition the
    // graph held with a new one.
    active->graph.graph->schema_definition.emplace().node_schemas["Task"].auto_timestamp = true;
  });
  // The commit and the author are arguments of the tool and do not appear in the query, so finding
  // them on the node proves that they were passed down to the write.
  const CallToolResult stamped = served.call(
      "cypher_query", json(R"j({"query": "MATCH (t:Task {n: 1}) SET t.done = true", "git_sha": "abc123", "modified_by": "ann"})j"));
  EXPECT_FALSE(stamped.is_error) << text_of(stamped);
  EXPECT_TRUE(text_of(served.query("MATCH (t:Task {n: 1}) RETURN t.git_sha AS sha, t.modified_by AS who"))
                  .starts_with("1 row(s):\nsha\twho\n\"abc123\"\t\"ann\"\n"));
  // This node was not matched by the SET, so it has no stamp: a write marks the nodes it touches,
  // not the whole type.
  EXPECT_TRUE(text_of(served.query("MATCH (t:Task {n: 0}) RETURN t.git_sha AS sha")).starts_with("1 row(s):\nsha\nnull\n"));

  // Texts the handler gives itself, and the engine's, which keep a single prefix.
  const CallToolResult parse = served.call("cypher_query", std::nullopt);
  // Calling the tool with no arguments at all ends in a syntax error from Cypher, not in a failure
  // to read the arguments.
  EXPECT_TRUE(parse.is_error);
  EXPECT_TRUE(text_of(parse).starts_with("Cypher syntax error")) << text_of(parse);
  const CallToolResult missing = served.query("CREATE (:Task {n: $missing})");
  EXPECT_TRUE(missing.is_error);
  EXPECT_TRUE(text_of(missing).starts_with("Cypher ")) << text_of(missing);
  // The engine's message already begins with "Cypher ", so the handler must not put its own prefix
  // in front of it.
  EXPECT_FALSE(text_of(missing).starts_with("Cypher error: Cypher ")) << text_of(missing);
  // Calls the handler directly with 9223372036854775808, one more than the largest signed 64-bit
  // integer. The number is passed as text so that no C++ type rounds or wraps it on the way.
  CypherArgs beyond;
  beyond.query = "RETURN $n";
  beyond.params = JsonObjectArg{
      common::json::Value::object({{"n", common::json::Value::number_text("9223372036854775808")}})};
  EXPECT_EQ(handle_cypher(served.state, testing::kNoCsvServer, std::nullopt, beyond),
            std::unexpected(std::string("Query parameter n integer is outside the signed 64-bit range")));

  // A graph served without write ownership keeps its writes in memory, with no lease.
  testing::ServedChain unowned;
  const auto unowned_server = testing::graph_server(unowned.state, {.writable = true});
  const CallToolResult in_memory =
      testing::call_tool(*unowned_server, "cypher_query", json(R"j({"query": "CREATE (:Track {title: 'D'})"})j"));
  EXPECT_TRUE(text_of(in_memory).starts_with("OK: 1 node(s) created")) << text_of(in_memory);
  // The footer says clean although a node was added, because unsaved changes are tracked through
  // write ownership and this graph has none.
  EXPECT_TRUE(text_of(in_memory).ends_with(" · clean")) << text_of(in_memory);
  EXPECT_TRUE(testing::child_takes_lease(unowned.file));

  const GraphState empty = GraphState::create(std::nullopt);
  const CallToolResult none =
      testing::call_tool(*testing::graph_server(empty, {.writable = true}), "cypher_query", json(R"j({"query": "CREATE (:T)"})j"));
  EXPECT_TRUE(none.is_error);
  // With nothing to write to, the answer is the plain notice, without a Cypher prefix.
  EXPECT_EQ(text_of(none), kNoActiveGraph);
}

TEST(WriteCypher, Guards) {
  {
    // The file replaced after load, its re-read on record as failed, so the write meets it.
    const WritableServed served;
    const std::uint64_t before = served.generation();
    testing::write_graph_file(served.file, "CREATE (:Track {title: 'other'})");
    // The failure is filed under the identity of the replacement, so the identity has to be
    // captured after the file is written. Otherwise the next call would re-read the file and the
    // write would land on the new graph instead of being refused.
    record_graph_reload_failure(served.state, "unreadable", *capture_served_identity(served.file));
    const CallToolResult refused = served.query("CREATE (:Track {title: 'D'})");
    EXPECT_TRUE(refused.is_error);
    EXPECT_TRUE(text_of(refused).starts_with(
        "Cypher error: cypher_query refused: " + served.file.string() +
        " changed on disk after this server loaded it, so the write would have been applied to a stale graph. Nothing "
        "was changed here. Call reload_graph to serve the current file, then retry the write."))
        << text_of(refused);
    // The refusal must not leave the lease behind, or other processes would be kept from the file
    // by a server that changed nothing.
    EXPECT_TRUE(testing::child_takes_lease(served.file));
    EXPECT_EQ(served.generation(), before);
    // Three tracks come from the graph loaded at the start; the file on disk now holds one. Reads
    // go on from the loaded graph.
    EXPECT_TRUE(text_of(served.query("MATCH (t:Track) RETURN count(t) AS n")).starts_with("1 row(s):\nn\n3\n"));
  }
  {
    const WritableServed served;
    const std::uint64_t before = served.generation();
    // The child has to hold the lease before the write is tried, and does so until this object
    // goes out of scope. Its label and pid are what the refusal quotes.
    const testing::LeaseHolderChild holder(served.file, "other-server");
    const CallToolResult busy = served.query("CREATE (:Track {title: 'D'})");
    EXPECT_TRUE(busy.is_error);
    const std::string text = text_of(busy);
    EXPECT_TRUE(text.starts_with("Cypher error: cypher_query refused: " + served.file.string() +
                                 " is open for writing by \"other-server\" (pid " + std::to_string(holder.pid)))
        << text;
    EXPECT_TRUE(text.ends_with(" Nothing was changed here, and this graph is still readable — keep querying it. Retry "
                               "the write once that server saves and releases the file; this server refreshes "
                               "automatically on its next call, so you will be reading what it wrote."))
        << text;
    EXPECT_EQ(served.generation(), before);
    // Still clean: a write refused for want of the lease must not mark the graph as changed.
    EXPECT_TRUE(testing::footer_of(served.state).ends_with(" · clean"));
  }
  {
    // A first write that fails puts back the copy taken when the lease was adopted.
    const WritableServed served("CREATE (:Task {n: 1})");
    ASSERT_FALSE(served.query("CREATE CONSTRAINT FOR (t:Task) REQUIRE t.n IS UNIQUE").is_error);
    // Saving ends the first round of writing, so the next statement has to adopt the lease again
    // and counts as a first write.
    ASSERT_FALSE(served.call("save_graph").is_error);
    // The first node is valid and the second breaks the constraint, so the statement can fail with
    // part of its work done. The count of 1 below shows that n = 2 did not remain either.
    const CallToolResult violated = served.query("CREATE (:Task {n: 2}), (:Task {n: 1})");
    EXPECT_TRUE(violated.is_error);
    EXPECT_TRUE(text_of(violated).starts_with("Cypher ")) << text_of(violated);
    EXPECT_TRUE(text_of(served.query("MATCH (t:Task) RETURN count(t) AS n")).starts_with("1 row(s):\nn\n1\n"));
    // Equal versions show that the earlier copy is back in place with nothing left to save. The
    // lease time is cleared and the file is free for others again.
    EXPECT_EQ(served.generation(), served.published_version());
    EXPECT_TRUE(testing::footer_of(served.state).ends_with(" · clean")) << testing::footer_of(served.state);
    EXPECT_FALSE(served.state.active().read([](const auto& a) { return a->lease_held_since.has_value(); }));
    EXPECT_TRUE(testing::child_takes_lease(served.file));
  }
}

TEST(WriteRefusals, EngineLockAndLeaseTexts) {
  const std::string kBusyTail =
      " Nothing was changed here, and this graph is still readable — keep querying it. Retry the write once that server "
      "saves and releases the file; this server refreshes automatically on its next call, so you will be reading what "
      "it wrote.";
  const std::string kEngineLock =
      "cypher_query refused: this disk graph's directory is held by another process (engine lock — the holder cannot "
      "be named)." + kBusyTail;
  // Two different engine messages about the lock lead to one text, and the pid in the first is not
  // passed on. A message about anything else, such as a constraint, comes back unchanged.
  EXPECT_EQ(with_write_lock_wording("cypher_query", "disk graph /g already has an active writer: pid 3"), kEngineLock);
  EXPECT_EQ(with_write_lock_wording("cypher_query", "Failed to acquire disk writer lock"), kEngineLock);
  EXPECT_EQ(with_write_lock_wording("cypher_query", "Constraint violation"), "Constraint violation");
  const auto io_error = [](std::string detail) {
    return ombrel::datatypes::IoError{std::make_error_code(std::errc::io_error), std::move(detail), std::nullopt};
  };
  // A refusal that names a holder is worded as busy and gets the advice to retry. Without a holder
  // it is a plain input/output failure, where waiting for another server would not help, so the
  // text has only the detail after "error:".
  const ombrel::graph::io::LeaseRefusal busy{ombrel::graph::io::LeaseHolder{.pid = 7, .since = {}, .label = {}},
                                             io_error("g is open for writing by pid 7.")};
  EXPECT_EQ(refused_write_lease("cypher_query", busy), "cypher_query refused: g is open for writing by pid 7." + kBusyTail);
  EXPECT_EQ(refused_write_lease("cypher_query", {std::nullopt, io_error("read-only file system")}),
            "cypher_query error: read-only file system");
}

}  // namespace
}  // namespace ombrel_mcp::tools::write_cypher_test
