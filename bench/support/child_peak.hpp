#pragma once
// Peak memory of a piece of work, measured in a child process of its own so that neither the
// benchmark's earlier work nor its inputs count.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <type_traits>

namespace cadentia::bench {

// A memory figure of this process's status in MB ("VmHWM:" the peak resident memory so far,
// "VmRSS:" the resident memory now), or -1 when unknown.
inline double status_mb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return -1.0;
}

// The process's peak resident memory so far in MB (VmHWM), or -1 when unknown.
inline double peak_resident_mb() { return status_mb("VmHWM:"); }

// Runs `measure` in a forked child and gives the number it returns there; -1 when the child
// cannot report.
template <class Measure>
double measured_in_child(Measure&& measure) {
  int fds[2];
  if (pipe(fds) != 0) return -1.0;
  const pid_t child = fork();
  if (child == 0) {
    const double measured = measure();
    [[maybe_unused]] auto written = write(fds[1], &measured, sizeof measured);
    _exit(0);
  }
  double measured = -1.0;
  if (child > 0 && read(fds[0], &measured, sizeof measured) != sizeof measured) measured = -1.0;
  if (child > 0) waitpid(child, nullptr, 0);
  close(fds[0]);
  close(fds[1]);
  return measured;
}

// How far `work` raises the resident memory at its peak, in MB, measured in a forked child that
// first hands the heap's free pages back to the system, so that memory the parent freed
// earlier cannot hide the growth; -1 when `work` returns false or the child cannot report.
template <class Work>
double child_peak_growth_mb(Work&& work) {
  return measured_in_child([&] {
    malloc_trim(0);
    const double before = status_mb("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    if constexpr (std::is_same_v<decltype(work()), bool>) {
      if (!work()) return -1.0;
    } else {
      work();
    }
    return peak_resident_mb() - before;
  });
}

// Runs `work` in a forked child whose peak resident memory is reset to its current size first;
// the child's peak in MB, or -1 when `work` returns false or the child cannot report.
template <class Work>
double child_peak_mb(Work&& work) {
  return measured_in_child([&] {
    std::ofstream("/proc/self/clear_refs") << "5";
    return work() ? peak_resident_mb() : -1.0;
  });
}

}  // namespace cadentia::bench
