#pragma once
// Timing for benchmark figures: the best of several rounds of a piece of work and of its floor,
// alternated so that both meet the same machine load.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace bench_support {

template <class Work>
double seconds_of(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's processor time for `work`, in seconds: for work that stays on that
// thread, which other processes' load then slows less by preempting it.
template <class Work>
double thread_cpu_seconds_of(Work&& work) {
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  work();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(end.tv_nsec - start.tv_nsec);
}

// The least of `rounds` timings of `work` and of `floor` by `measure` (seconds_of or
// thread_cpu_seconds_of).
template <class Measure, class Work, class Floor>
std::pair<double, double> best_measured(int rounds, Measure measure, Work&& work, Floor&& floor) {
  double best_work = 1e9;
  double best_floor = 1e9;
  for (int r = 0; r < rounds; ++r) {
    best_work = std::min(best_work, measure(work));
    best_floor = std::min(best_floor, measure(floor));
  }
  return {best_work, best_floor};
}

// The least of `rounds` thread processor times of `work` and of `floor`: for work and floors
// that stay on the calling thread, which other processes preempting it then distort less.
template <class Work, class Floor>
std::pair<double, double> best_thread_cpu_seconds(int rounds, Work&& work, Floor&& floor) {
  return best_measured(rounds, [](auto& run) { return thread_cpu_seconds_of(run); }, work, floor);
}

// The fastest of `rounds` runs of `work` and of `floor`, in seconds.
template <class Work, class Floor>
std::pair<double, double> best_seconds(int rounds, Work&& work, Floor&& floor) {
  return best_measured(rounds, [](auto& run) { return seconds_of(run); }, work, floor);
}

}  // namespace bench_support
