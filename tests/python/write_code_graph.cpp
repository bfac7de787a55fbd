// Writes a small code graph file for the Python tests: two Class nodes located in one source
// file, shapes.py.
//
//   write_code_graph OUT.omb
#include <cstdio>
#include <memory>
#include <string>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace {

// Only Circle has a signature and a docstring, so readers of the file meet a node with these
// properties and one without.
constexpr const char* kCodeGraph =
    "CREATE (:Class {id: 'shapes::Circle', name: 'Circle', file_path: 'shapes.py', line_number: 1, end_line: 3, "
    "signature: 'class Circle(Shape)', docstring: 'A round shape.'}), "
    "(:Class {id: 'shapes::Square', name: 'Square', file_path: 'shapes.py', line_number: 5, end_line: 6})";

int fail(const std::string& message) {
  std::fprintf(stderr, "write_code_graph: %s\n", message.c_str());
  return 1;
}

}  // namespace

// Runs the query on an empty graph, then saves the graph to the path given. Either step's failure
// prints one line to stderr and exits with 1, and a failed query returns before the save is tried,
// so no file is saved from it.
int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: write_code_graph OUT.omb");
  auto graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
  if (auto written = ombrel::graph::session::execute_mut(*graph, kCodeGraph, {}); !written) {
    return fail(written.error().message());
  }
  if (auto saved = ombrel::graph::io::save_graph_with(graph, argv[1]); !saved) return fail(saved.error().message);
  return 0;
}
