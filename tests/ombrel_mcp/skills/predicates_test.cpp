/*
 * Checks how OmbrelPredicateEvaluator answers skill conditions from the active graph: true or
 * false for node types and properties, no answer for tool and extension clauses. The optional
 * callback, called with each type name before it is looked up, is how the tests watch the
 * evaluator and hold it at a chosen point. The two threaded tests use it with latches to show that
 * the graph slot's lock is waited for, and taken anew for each name.
 */
#include "ombrel_mcp/skills/predicates.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/skills/registry.hpp"

namespace ombrel_mcp::skills {
namespace {

namespace vs = vireo::server::skills;
using tools::ActiveGraph;
using tools::GraphState;

// Makes the graph `cypher` writes the active graph of `state`.
void activate(const GraphState& state, std::string_view cypher) {
  ActiveGraph active;
  // Built before the update, so the slot is held only for the move.
  active.graph.graph = tools::testing::graph_from(cypher);
  state.active().update([&](std::optional<ActiveGraph>& slot) { slot = std::move(active); });
}

// The order counts: the tests below rely on "Function" being looked up before "Class".
const std::vector<std::string> kFunctionOrClass = {"Function", "Class"};

TEST(Predicates, Table) {
  const std::vector<std::string> none;
  const std::vector<std::string> class_only = {"Class"};
  struct Case {
    const char* name;
    const char* graph;  // null: no active graph
    vs::SkillPredicate clause;
    // Empty means the evaluator gives no verdict on the clause, which is not the same as false. A
    // missing graph is false.
    std::optional<bool> answer;
  };
  const Case cases[] = {
      {"the second name is found", "CREATE (:Class {name: 'A'})", vs::GraphHasNodeType{kFunctionOrClass}, true},
      {"the first name is found", "CREATE (:Function {name: 'f'})", vs::GraphHasNodeType{kFunctionOrClass}, true},
      {"neither name is found", "CREATE (:Track {title: 'A'})", vs::GraphHasNodeType{kFunctionOrClass}, false},
      {"names compare exactly", "CREATE (:class {name: 'A'})", vs::GraphHasNodeType{class_only}, false},
      {"an empty list", "CREATE (:Class {name: 'A'})", vs::GraphHasNodeType{none}, false},
      {"node types without a graph", nullptr, vs::GraphHasNodeType{kFunctionOrClass}, false},
      {"a listed property", "CREATE (:Track {energy: 0.5})", vs::GraphHasProperty{"Track", "energy"}, true},
      {"an unlisted property", "CREATE (:Track {title: 'A'})", vs::GraphHasProperty{"Track", "energy"}, false},
      {"the property on another type", "CREATE (:Album {energy: 0.5})", vs::GraphHasProperty{"Track", "energy"},
       false},
      {"a property without a graph", nullptr, vs::GraphHasProperty{"Track", "energy"}, false},
      {"a tool clause", "CREATE (:Class {name: 'A'})", vs::ToolRegistered{"cypher_query"}, std::nullopt},
      {"an extension clause", "CREATE (:Class {name: 'A'})", vs::ExtensionEnabled{"csv_http_server"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GraphState state = GraphState::create(std::nullopt);
    if (c.graph != nullptr) activate(state, c.graph);
    OmbrelPredicateEvaluator evaluator(state);
    EXPECT_EQ(evaluator.evaluate(c.clause), c.answer);
  }

  // Both names are in this graph, so the answer alone could not tell whether the search went on
  // after the first.
  const GraphState functions = GraphState::create(std::nullopt);
  activate(functions, "CREATE (:Function {name: 'f'}), (:Class {name: 'A'})");
  std::vector<std::string> looked_up;
  OmbrelPredicateEvaluator stopping(functions, [&](std::string_view name) { looked_up.emplace_back(name); });
  EXPECT_EQ(stopping.evaluate(vs::GraphHasNodeType{kFunctionOrClass}), true);
  EXPECT_EQ(looked_up, std::vector<std::string>{"Function"}) << "stops at the first name found";
}

// A writer that holds the slot when the evaluator reaches the first name is waited for, and
// what it installs is what the evaluator reads.
TEST(Predicates, WaitsForAWriterHoldingTheSlot) {
  const GraphState state = GraphState::create(std::nullopt);
  std::latch writer_holds(1);
  std::latch evaluator_at_lock(1);
  std::thread writer([&] {
    state.active().update([&](std::optional<ActiveGraph>& slot) {
      writer_holds.count_down();
      // Keeps the slot locked, still empty, until the evaluator has reached its first name. The
      // callback must therefore run before the evaluator takes the lock; otherwise each thread
      // would wait for the other.
      evaluator_at_lock.wait();
      ActiveGraph active;
      active.graph.graph = tools::testing::graph_from("CREATE (:Class {name: 'A'})");
      slot = std::move(active);
    });
  });
  writer_holds.wait();
  OmbrelPredicateEvaluator evaluator(state, [&](std::string_view name) {
    // Both names pass through the callback, "Function" being absent from the new graph, but a
    // latch of one may be counted down only once.
    if (name == "Function") evaluator_at_lock.count_down();
  });
  // EXPECT lets a failed test reach the join; leaving with the thread still joinable would end the
  // whole program.
  EXPECT_EQ(evaluator.evaluate(vs::GraphHasNodeType{kFunctionOrClass}), true);
  writer.join();
}

// The lock is let go between names: a second thread's writer, started after the first name
// was answered, finishes before the second name is looked up, and its graph is the one read.
// An evaluator holding the lock across names would never let that writer in.
TEST(Predicates, NeverHoldsTheLockAcrossNames) {
  const GraphState state = GraphState::create(std::nullopt);
  // Without a "Function" here the evaluator has to go on to the second name, where the writer gets
  // in.
  activate(state, "CREATE (:Track {title: 'A'})");
  std::latch first_answered(1);
  std::latch written(1);
  std::thread writer([&] {
    first_answered.wait();
    activate(state, "CREATE (:Class {name: 'A'})");
    written.count_down();
  });
  std::vector<std::string> seen;
  OmbrelPredicateEvaluator evaluator(state, [&](std::string_view name) {
    seen.emplace_back(name);
    if (name != "Class") return;
    first_answered.count_down();
    written.wait();
  });
  // Only the graph written in between has a Class; the Track graph would give false.
  EXPECT_EQ(evaluator.evaluate(vs::GraphHasNodeType{kFunctionOrClass}), true);
  writer.join();
  EXPECT_EQ(seen, kFunctionOrClass);
}

}  // namespace
}  // namespace ombrel_mcp::skills
