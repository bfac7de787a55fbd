/*
 * Exercises expression evaluation under two kinds of thread stress. In the first test eight
 * threads read aliased properties through one shared executor, and the set of alias keys must be
 * built a single time. In the second, expressions nested 512 levels deep are evaluated on a thread
 * with a deliberately small stack and must still finish with the right value.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../stored_nodes_fixture.hpp"
#include "common/stack_guard.hpp"
#include "expression_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

constexpr int kReaderThreads = 8;
constexpr std::size_t kNestingLevels = 512;
// For 512 levels this leaves 1,024 bytes of stack per level, before the growth factor. Raising the
// nesting or enlarging the evaluator's frames eats into that.
constexpr std::size_t kSmallStack = common::kFrameGrowth * 512 * 1024;  // sanitized frames are larger

// Runs `work` on a new thread whose stack holds `stack_bytes`.
void run_on_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer, which a lambda converts to only if it captures
  // nothing. The work therefore travels through the void pointer, and the cast inside restores its
  // const.
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work)), 0);
  // Joining before the return keeps `work`, and whatever it captures by reference, alive for as
  // long as the thread runs.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(EvaluationThreads, AliasKeysAreBuiltOnceForAllReaders) {
  const std::vector<FixtureNode> nodes = {
      {"Track", Value::string("t0"), Value::string("First"), {{"bpm", Value::int64(120)}}},
      {"Track", Value::string("t1"), Value::string("Second"), {{"bpm", Value::int64(90)}}},
  };
  // Makes track_id another name for a Track's id and song another name for its title, so
  // n.track_id gives "t0" and n.song gives "First".
  StoredGraph stored(StoredAs::OwnMap, nodes, {}, [](DirGraph& graph) {
    (*graph.id_field_aliases)["Track"] = "track_id";
    (*graph.title_field_aliases)["Track"] = "song";
  });
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  const std::vector<ast::Expression> reads = {parsed_expression("n.track_id"), parsed_expression("n.song"),
                                              parsed_expression("n.bpm * 2"), parsed_expression("n.name")};
  std::vector<ResultRow> rows(2);
  rows[0].nodes.insert("n", 0);
  rows[1].nodes.insert("n", 1);
  const auto read_all = [&] {
    std::vector<std::string> lines;
    for (int round = 0; round < 200; ++round) {
      for (const ResultRow& row : rows) {
        for (const ast::Expression& read : reads) lines.push_back(outcome_line(executor.evaluate_expression(read, row)));
      }
    }
    return lines;
  };
  // The counter does not belong to this graph, so the test compares its growth and not its
  // absolute value.
  const std::uint64_t builds_before = alias_key_set_builds();
  std::vector<std::vector<std::string>> seen(kReaderThreads);
  {
    // Each thread writes its own slot of a vector that was sized beforehand, so no lock is needed.
    // Leaving the scope joins the threads, which completes `seen` before it is read.
    std::vector<std::jthread> readers;
    for (int i = 0; i < kReaderThreads; ++i) readers.emplace_back([&, i] { seen[i] = read_all(); });
  }
  EXPECT_EQ(alias_key_set_builds() - builds_before, 1u);
  // The sequential pass has to come after the threads. Run first, it would build the alias keys
  // itself and leave the readers nothing to race for.
  const std::vector<std::string> sequential = read_all();
  EXPECT_EQ(sequential[0], "String(\"t0\")");
  EXPECT_EQ(sequential[1], "String(\"First\")");
  for (const auto& lines : seen) EXPECT_EQ(lines, sequential);
}

// Builds the same expression nested `levels` deep around a literal 1.
ast::Expression nested(std::size_t levels, const std::function<ast::Expression(ast::Expression)>& wrap) {
  ast::Expression expr{ast::Expression::Literal{Value::int64(1)}};
  for (std::size_t i = 0; i < levels; ++i) expr = wrap(std::move(expr));
  return expr;
}

TEST(EvaluationThreads, DeepNestingFitsASmallStack) {
  using E = ast::Expression;
  const auto literal = [](std::int64_t i) { return E{E::Literal{Value::int64(i)}}; };
  struct Case {
    const char* name;
    std::function<E(E)> wrap;
    std::string expected;
  };
  // The expected values depend on the depth: 512 additions on top of 1 give 513, and an even
  // number of negations gives back 1. In the predicate case the innermost 1 <> 7 is true, and a
  // Boolean also differs from 7 at every level above.
  const Case cases[] = {
      {"additions", [&](E inner) { return E{E::Add{{literal(1), std::move(inner)}}}; }, "Int64(513)"},
      {"negations", [](E inner) { return E{E::Negate{std::move(inner)}}; }, "Int64(1)"},
      {"one-element lists indexed",
       [&](E inner) {
         return E{E::IndexAccess{E{E::ListLiteral{{std::move(inner)}}}, literal(0)}};
       },
       "Int64(1)"},
      {"simple CASE",
       [&](E inner) {
         E::Case form;
         form.operand = literal(1);
         form.when_clauses.emplace_back(ast::CaseCondition{literal(1)}, std::move(inner));
         return E{std::move(form)};
       },
       "Int64(1)"},
      {"predicates as values",
       [&](E inner) {
         return E{E::PredicateExpr{
             ast::Predicate{ast::Predicate::Comparison{std::move(inner), ast::ComparisonOp::NotEquals, literal(7)}}}};
       },
       "Boolean(true)"},
  };
  DirGraph graph;
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  for (const Case& c : cases) {
    // The expression is built and destroyed on the test's own thread, so the small stack has to
    // carry the evaluation alone.
    const E expr = nested(kNestingLevels, c.wrap);
    std::string line;
    run_on_stack(kSmallStack, [&] { line = outcome_line(executor.evaluate_expression(expr, ResultRow{})); });
    EXPECT_EQ(line, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
