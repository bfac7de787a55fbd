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

// Runs `work` in a forked child whose peak resident memory is reset to its current size first;
// the child's peak in MB, or -1 when `work` returns false or the child cannot report.
template <class Work>
double child_peak_mb(Work&& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1.0;
  const pid_t child = fork();
  if (child == 0) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const double peak = work() ? peak_resident_mb() : -1.0;
    [[maybe_unused]] auto written = write(fds[1], &peak, sizeof peak);
    _exit(0);
  }
  double peak = -1.0;
  if (child > 0 && read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1.0;
  if (child > 0) waitpid(child, nullptr, 0);
  close(fds[0]);
  close(fds[1]);
  return peak;
}

}  // namespace cadentia::bench
