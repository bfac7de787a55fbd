// The query text, and the columns a write grows, are weighed against the statement's budget
// before they are made: a statement that would outgrow it is refused by it, the process grown
// by at most half again the budget, and the graph left as it was.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/support/child_process.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

constexpr std::uint64_t kTextBudgetMib = 256;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator keeps what a statement frees in quarantine, resident, and pads every
// block: the process grows by far more than a statement holds.
constexpr bool kGrowthFollowsGlibc = false;
#else
constexpr bool kGrowthFollowsGlibc = true;
#endif

// A figure of this process's status in KiB ("VmRSS:", "VmHWM:"), 0 when unknown.
std::uint64_t status_figure_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
  }
  return 0;
}

struct TextBomb {
  const char* name;
  std::string text;
  const char* label;  // the operation the refusal names
  bool on_a_copy = false;  // run on a copy of a graph holding 128 MiB of texts, which shares its columns
  std::uint64_t budget_mib = kTextBudgetMib;
  // The step building the values the clause keeps, which the refusal may name instead: the
  // process's growth is sampled, so the measure that first finds the budget passed can fall
  // in either step of the row.
  const char* or_label = nullptr;
};

constexpr const char* kConcatenation = "a string or list concatenation";

// A string literal of 100 MiB in the text, written; one read; 1.6 GB of 16 KiB texts written
// by each writing clause: made into one column, which doubles by copying itself whole inside a
// single append, set on every node, merged, and on new relationships; and one node written
// into columns another graph shares, which the write copies whole first.
const TextBomb kTextBombs[] = {
    {"100,000 texts of 16 KiB written",
     "UNWIND range(1, 100000) AS i CREATE (:T {s: reduce(s = 'x', j IN range(1, 14) | s + s) + toString(i)})",
     "CREATE"},
    {"100,000 texts of 16 KiB set", "MATCH (n:P) SET n.s = reduce(s = 'x', j IN range(1, 14) | s + s) + toString(n.k)",
     kConcatenation},
    {"100,000 texts of 16 KiB merged",
     "UNWIND range(1, 100000) AS i MERGE (:T {s: reduce(s = 'x', j IN range(1, 14) | s + s) + toString(i)})", "CREATE"},
    {"100,000 texts of 16 KiB on relationships",
     "MATCH (n:P) CREATE (n)-[:R {s: reduce(s = 'x', j IN range(1, 14) | s + s) + toString(n.k)}]->(n)", "CREATE",
     false, kTextBudgetMib, kConcatenation},
    {"one node beside 128 MiB of texts another graph shares", "CREATE (:Q {s: 'x'})", "CREATE", true, 64},
    {"a string literal of 100 MiB written",
     fmt::format("CREATE (:T {{s: '{}'}})", std::string(std::size_t{100} << 20, 'a')), "the query text"},
    {"a string literal of 100 MiB read", fmt::format("RETURN size('{}') AS n", std::string(std::size_t{100} << 20, 'a')),
     "the query text"},
};

constexpr std::int64_t kBombGraphNodes = 100000;
constexpr std::int64_t kSharedTexts = 8192;

// In a child, `bomb` under its budget on a graph of 100,000 nodes (or a copy of one with 8,192
// texts of 16 KiB more): 0 when the budget refuses it naming its operation, with the process
// grown by at most 1.5 times the budget and the graph as it was; 11 when it was not refused
// so, 12 when it grew more, 13 when the graph changed.
int refused_within_half_again(const TextBomb& bomb) {
  DirGraph original;
  if (!execute_mut(original, fmt::format("UNWIND range(1, {}) AS i CREATE (:P {{k: i}})", kBombGraphNodes), {})) {
    return 10;
  }
  const std::string texts = fmt::format(
      "UNWIND range(1, {}) AS i CREATE (:Q {{s: reduce(s = 'x', j IN range(1, 14) | s + s) + toString(i)}})", kSharedTexts);
  if (bomb.on_a_copy && !execute_mut(original, texts, {})) return 10;
  auto copy = original.clone();
  if (!copy) return 10;
  DirGraph& graph = bomb.on_a_copy ? *copy : original;
  ExecuteOptions options;
  options.max_memory_mb = bomb.budget_mib;
  ::malloc_trim(0);
  const std::uint64_t before = status_figure_kib("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";
  const auto refused = execute_mut(graph, bomb.text, options);
  const std::uint64_t peak = status_figure_kib("VmHWM:");
  const std::uint64_t grown_mib = (peak > before ? peak - before : 0) >> 10;
  std::fprintf(stderr, "%s: grew %llu MiB, said %s\n", bomb.name, static_cast<unsigned long long>(grown_mib),
               refused ? "(answered)" : refused.error().message().substr(0, 160).c_str());
  const auto names = [&](const char* label) {
    return label != nullptr &&
           refused.error().message().starts_with(fmt::format(
               "Cypher execution error: Query used more than {0} MiB while executing {1}, exceeding its memory budget "
               "of {0} MiB.",
               bomb.budget_mib, label));
  };
  if (refused || !(names(bomb.label) || names(bomb.or_label))) return 11;
  if (grown_mib * 2 > bomb.budget_mib * 3) return 12;
  const auto after = execute_read(
      graph, "MATCH (n) OPTIONAL MATCH (n)-[r]->() RETURN count(*) AS c, sum(n.k) AS s, count(n.s) + count(r) AS w", {});
  const std::int64_t texts_kept = bomb.on_a_copy ? kSharedTexts : 0;
  const std::vector<Value> expected_after{Value::int64(kBombGraphNodes + texts_kept),
                                          Value::int64(kBombGraphNodes * (kBombGraphNodes + 1) / 2),
                                          Value::int64(texts_kept)};
  if (!after || after->result.rows.at(0) != expected_after) return 13;
  return 0;
}

TEST(QueryTextBudget, AHugeQueryTextIsRefusedWithinHalfAgainTheBudget) {
  if (!kGrowthFollowsGlibc) GTEST_SKIP() << "the process's growth follows the sanitizers' allocator, not the statement";
  for (const TextBomb& bomb : kTextBombs) {
    SCOPED_TRACE(bomb.name);
    const int status = ::common::testing::exit_status_in_child([&] { return refused_within_half_again(bomb); });
    EXPECT_EQ(status, 0) << "11: not refused by the budget naming " << bomb.label
                         << "; 12: grown past 1.5 times the budget; 13: the graph changed";
  }
}

// Texts that fit the budget, columns regrown or copied along the way included, are all
// written, by each writing clause.
TEST(QueryTextBudget, ALargeWriteWithinTheBudgetIsWrittenWhole) {
  const std::string text = "reduce(s = 'x', j IN range(1, 14) | s + s) + toString(i)";
  const std::string nodes = "UNWIND range(1, 6000) AS i CREATE (:T {i: i})";
  const std::string on_nodes = "MATCH (t:T) WITH t, t.i AS i ";
  const std::string in_nodes = "MATCH (t:T) RETURN count(t) AS c, sum(size(t.s)) AS s";
  struct Case {
    std::string setup;  // run first, without a budget
    bool on_a_copy;     // the write goes to a copy of the graph the setup made, sharing its columns
    std::string write;
    std::string read;
  };
  const Case cases[] = {
      {"", false, "UNWIND range(1, 6000) AS i CREATE (:T {s: " + text + "})", in_nodes},
      {"", false, "UNWIND range(1, 6000) AS i MERGE (:T {s: " + text + "})", in_nodes},
      {nodes, false, on_nodes + "SET t.s = " + text, in_nodes},
      {nodes, false, on_nodes + "CREATE (t)-[:R {s: " + text + "}]->(t)",
       "MATCH ()-[r:R]->() RETURN count(r) AS c, sum(size(r.s)) AS s"},
      {"UNWIND range(1, 5999) AS i CREATE (:T {s: " + text + "})", true, "WITH 6000 AS i CREATE (:T {s: " + text + "})",
       in_nodes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    DirGraph original;
    if (!c.setup.empty()) {
      ASSERT_TRUE(execute_mut(original, c.setup, {}));
    }
    auto copy = original.clone();
    ASSERT_TRUE(copy);
    DirGraph& graph = c.on_a_copy ? *copy : original;
    ExecuteOptions options;
    options.max_memory_mb = kTextBudgetMib;
    const auto written = execute_mut(graph, c.write, options);
    ASSERT_TRUE(written) << written.error().message();
    const auto after = execute_read(graph, c.read, {});
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->result.rows.at(0).at(0), Value::int64(6000));
    EXPECT_EQ(after->result.rows.at(0).at(1), Value::int64(6000 * 16384 + 9 + 90 * 2 + 900 * 3 + 5001 * 4));
  }
}

}  // namespace
}  // namespace ombrel::graph::session
