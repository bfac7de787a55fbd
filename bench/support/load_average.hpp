#pragma once
// The machine's one-minute load average, reported beside timing figures.
#include <fstream>

namespace bench_support {

inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

}  // namespace bench_support
