#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vireo::server::watch {

// What watch mode ignores and how long a path must be quiet before it is delivered. The values
// are fixed; only tests build a config with a shorter interval.
struct WatchConfig {
  // Matched against "/" followed by the path relative to the watched root.
  std::vector<std::string> ignore_fragments{"/.git/", "/target/", "/node_modules/", "/__pycache__/",
                                            "/.venv/", "/build/", "/dist/",        "/.DS_Store"};
  // Extensions without the dot, compared exactly.
  std::vector<std::string> ignore_extensions{"pyc", "pyo", "swp", "swo", "tmp"};
  std::uint64_t debounce_ms = 500;
};

}  // namespace vireo::server::watch
