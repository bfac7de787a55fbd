#pragma once
// Peak memory of a piece of work, measured in a child process of its own so that neither the
// benchmark's earlier work nor its inputs count.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace cadentia::bench {

// The process's peak resident memory so far in MB (VmHWM), or -1 when unknown.
inline double peak_resident_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1.0;
}

// The process's resident memory now in MB (VmRSS), or -1 when unknown.
inline double resident_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1.0;
}

// Runs `measure` in a forked child whose peak resident memory is reset to its current size
// first; the figure it gives, or -1 when the child cannot report.
template <class Measure>
double in_child(Measure&& measure) {
  int fds[2];
  if (pipe(fds) != 0) return -1.0;
  const pid_t child = fork();
  if (child == 0) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const double figure = measure();
    [[maybe_unused]] auto written = write(fds[1], &figure, sizeof figure);
    _exit(0);
  }
  double figure = -1.0;
  if (child > 0 && read(fds[0], &figure, sizeof figure) != sizeof figure) figure = -1.0;
  if (child > 0) waitpid(child, nullptr, 0);
  close(fds[0]);
  close(fds[1]);
  return figure;
}

// Runs `work` in a forked child; the child's peak in MB, or -1 when `work` returns false or
// the child cannot report.
template <class Work>
double child_peak_mb(Work&& work) {
  return in_child([&] { return work() ? peak_resident_mb() : -1.0; });
}

// Runs `work` in a forked child; how far the child's peak rose above its resident memory when
// `work` began, in MB, or -1 when `work` returns false or the child cannot report.
template <class Work>
double child_peak_growth_mb(Work&& work) {
  return in_child([&] {
    const double start = resident_mb();
    return work() ? peak_resident_mb() - start : -1.0;
  });
}

}  // namespace cadentia::bench
