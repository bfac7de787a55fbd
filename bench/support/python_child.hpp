#pragma once
// A Python script run in a child interpreter for the figures that compare the Python modules
// with the engine: the script prints one number, its best timing in seconds.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "best_of.hpp"
#include "load_average.hpp"

namespace bench_support {

// What `script` prints when `python` runs it with `args` and PYTHONPATH `path`, as a number;
// none when the child fails.
inline std::optional<double> python_child_number(const char* python, const char* path, const char* script,
                                                 const std::vector<std::string>& args) {
  std::vector<const char*> argv{python, "-c", script};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ::setenv("PYTHONPATH", path, 1);
    ::execv(python, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  std::string out;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, got);
  ::close(pipe_ends[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return std::strtod(out.c_str(), nullptr);
}

// The best seconds of a child interpreter's runs (`python`, which gives none when the child
// fails) and of the engine's (`engine`): `alternations` child runs, each followed by `rounds`
// engine runs, so that both meet the same machine load. None when a child fails.
template <class Python, class Engine>
std::optional<std::pair<double, double>> best_alternated(int alternations, int rounds, Python&& python,
                                                         Engine&& engine) {
  double best_python = 1e9;
  double best_engine = 1e9;
  for (int i = 0; i < alternations; ++i) {
    const std::optional<double> from_python = python();
    if (!from_python) return std::nullopt;
    best_python = std::min(best_python, *from_python);
    for (int r = 0; r < rounds; ++r) best_engine = std::min(best_engine, seconds_of(engine));
  }
  return std::pair{best_python, best_engine};
}

// Runs best_alternated once per benchmark iteration and reports both best timings, the machine
// load and their ratio as the counter `figure`; skips the benchmark when a child fails.
template <class Python, class Engine>
void report_python_vs_engine(benchmark::State& state, const char* figure, int alternations, int rounds,
                             Python&& python, Engine&& engine) {
  for (auto _ : state) {
    const auto best = best_alternated(alternations, rounds, python, engine);
    if (!best) return state.SkipWithError("the child interpreter failed");
    const auto [python_seconds, engine_seconds] = *best;
    state.counters["python_ms"] = python_seconds * 1e3;
    state.counters["engine_ms"] = engine_seconds * 1e3;
    state.counters["load_average"] = load_average();
    state.counters[figure] = python_seconds / engine_seconds;
  }
}

}  // namespace bench_support
