// Read-only Cypher from Python against the engine: `KnowledgeGraph.cypher(...).rows` of the
// `ombrel` package, in a child interpreter on the saved 20,000-track library the build makes
// from generated records, against the same query through execute_read in C++ with its rows
// rendered to the same JSON text (FIGURE_python_cypher_vs_engine, goal at most 3). Both query a
// graph loaded once; the Python figure includes handing the text back through json.loads.
// limit python_cypher_vs_engine <= 3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel_python/read_query.hpp"
#include "support/python_child.hpp"
#include "support/saved_music_library.hpp"

namespace {

constexpr int kRounds = 5;
constexpr int kAlternations = 5;
constexpr const char* kQuery = "MATCH (t:Track) RETURN t.title, t.bpm, t.energy, t.duration_sec";

// The best of `rounds` queries of one loaded graph in a child interpreter, in seconds.
constexpr const char* kPythonRounds =
    "import sys, time, ombrel\n"
    "path, query, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
    "graph = ombrel.load(path)\n"
    "best = 1e9\n"
    "for _ in range(rounds):\n"
    "    start = time.perf_counter()\n"
    "    rows = graph.cypher(query).rows\n"
    "    best = min(best, time.perf_counter() - start)\n"
    "    assert len(rows) == 20000 and len(rows[0]) == 4 and isinstance(rows[0][0], str)\n"
    "print(best)\n";

std::optional<double> python_best_seconds(const std::filesystem::path& graph) {
  return bench_support::python_child_number(CADENTIA_PYTHON_EXECUTABLE, OMBREL_PYTHON_PATH, kPythonRounds,
                                            {graph.native(), kQuery, std::to_string(kRounds)});
}

// The query's result text, checked to hold the library's rows once.
bool engine_answers(const ombrel::graph::dir_graph::DirGraph& graph) {
  const auto text = ombrel_python::run_read_query(graph, kQuery, std::nullopt);
  return text && text->starts_with(R"({"columns":["t.title",)") &&
         std::count(text->begin(), text->end(), '[') == 20000 + 2;
}

void bench_python_cypher_vs_engine(benchmark::State& state) {
  const bench_support::SavedMusicLibrary library("cadentia_py_cypher_bench");
  const auto graph = ombrel::graph::io::load_file(library.path());
  if (!graph || !engine_answers(**graph)) return state.SkipWithError("the engine does not answer the query");
  const auto engine_round = [&] {
    benchmark::DoNotOptimize(ombrel_python::run_read_query(**graph, kQuery, std::nullopt));
  };
  const auto python_round = [&] { return python_best_seconds(library.path()); };
  bench_support::report_python_vs_engine(state, "FIGURE_python_cypher_vs_engine", kAlternations, kRounds, python_round,
                                         engine_round);
}
BENCHMARK(bench_python_cypher_vs_engine)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
