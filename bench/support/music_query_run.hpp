#pragma once
// Queries run through execute_read with the default options on a shared generated graph, for
// the query benchmarks that compare a shape with its floor in the same run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace bench_support::music_query {

using Rows = std::vector<std::vector<ombrel::datatypes::Value>>;

// The rows of the read `text` on `graph`; aborts the benchmark when the query fails.
inline Rows run_on(const ombrel::graph::dir_graph::DirGraph& graph, const std::string& text,
                   const ombrel::graph::session::QueryParams& params = ombrel::graph::session::no_params()) {
  ombrel::graph::session::ExecuteOptions options;
  options.params = params;
  auto outcome = ombrel::graph::session::execute_read(graph, text, options);
  if (!outcome) {
    std::fprintf(stderr, "query failed: %s\n", outcome.error().message().c_str());
    std::abort();
  }
  return std::move(outcome->result.rows);
}

inline bool same_rows(const Rows& a, const Rows& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (std::size_t j = 0; j < a[i].size(); ++j) {
      if (!(a[i][j] == b[i][j])) return false;
    }
  }
  return true;
}

}  // namespace bench_support::music_query
