// Opens a saved graph and runs one writing statement, the first of the process, and prints one
// JSON line: its wall time (the open not counted), its rows and the process's peak resident
// memory. The graph stays in memory; nothing is saved.
// Usage: ombrel_peer_first_write FILE STATEMENT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace {

// This process's peak resident memory in MiB: VmHWM of /proc/self/status.
double peak_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ombrel_peer_first_write FILE STATEMENT\n");
    return 2;
  }
  auto graph = ombrel::graph::io::load_file(argv[1]);
  if (!graph) {
    std::fprintf(stderr, "%s\n", ombrel::graph::io::load_refusal_text(argv[1], graph.error()).c_str());
    return 1;
  }
  const auto began = std::chrono::steady_clock::now();
  auto written = ombrel::graph::session::execute_mut(**graph, argv[2], ombrel::graph::session::ExecuteOptions{});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().message().c_str());
    return 1;
  }
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : written->result.rows) {
    nlohmann::json cells = nlohmann::json::array();
    for (const auto& value : row) cells.push_back(ombrel::param::ombrel_value_to_json(value));
    rows.push_back(std::move(cells));
  }
  const nlohmann::json answer = {{"seconds", seconds}, {"rows", std::move(rows)}, {"peak_mb", peak_mb()}};
  std::printf("%s\n", answer.dump().c_str());
  return 0;
}
