#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/session/execute.hpp"

// One check for every fast path that must answer as the rows answer: a road's tables of the
// queries it serves and of those it leaves to the rows, run on a fixture graph as stored and after
// each of its writes, and its served queries again over a larger graph in parallel. A served query
// must be answered by the road, a declined one must not, and each must answer as its rows-road
// reference, which no shortcut may have answered.
namespace ombrel::graph::languages::cypher::executor::testing {

// How a pinned answer reads.
enum class PinnedAs { kWhole, kStart, kAbsent };

// An answer a road's table writes out, checked on the graph as stored: the whole text, its start,
// or a part it must not hold (why says what that part would mean).
struct PinnedAnswer {
  const char* query;
  PinnedAs as;
  const char* text;
  const char* why = "";
};

// A fast path and its tables. `answered` counts, for the process, the queries the road answered.
// Unless pinned, a query's rows-road answer on the graph as stored is no failure.
struct FastPathRoad {
  std::uint64_t (*answered)();
  std::span<const char* const> served;
  std::span<const char* const> declined;
  std::span<const char* const> writes;  // each followed by every comparison
  std::span<const PinnedAnswer> pinned;
  std::vector<FixtureNode> (*nodes)(std::uint32_t size);
  std::vector<FixtureEdge> (*edges)(std::uint32_t size);
  std::uint32_t size;
  bool lazy_too = false;                            // compare with lazy results as well
  std::span<const char* const> declined_when_lazy = {};  // served, but under lazy results left to the streaming aggregation
  std::span<const char* const> parallel_served = {};  // rerun over `parallel_size` in parallel
  std::uint32_t parallel_size = 0;
};

// What `text` answers on the rows road under `options`, which neither `road` nor another shortcut
// may have answered.
std::string road_reference_text(const FastPathRoad& road, const dir_graph::DirGraph& graph, const std::string& text,
                                const session::ExecuteOptions& options);

// Expects `text` under `options` to be answered by `road` when `served`, and by another road when
// not, with the answer of its rows-road reference; gives that answer.
std::string expect_road_answer(const FastPathRoad& road, const dir_graph::DirGraph& graph, const std::string& text,
                               bool served, const session::ExecuteOptions& options);

// A road on one storage, served and declined cases after every write.
class FastPathAgainstRows : public ::testing::TestWithParam<std::tuple<const FastPathRoad*, StoredAs>> {};

// A road's parallel cases over its larger graph in column stores.
class FastPathInParallel : public ::testing::TestWithParam<const FastPathRoad*> {};

// The parameters that run `road` on every storage.
inline auto on_every_storage(const FastPathRoad& road) {
  return ::testing::Combine(::testing::Values(&road), ::testing::ValuesIn(kEveryStoredAs));
}

// A storage's name as the test's name.
inline std::string fast_path_test_name(const ::testing::TestParamInfo<FastPathAgainstRows::ParamType>& info) {
  return stored_as_test_name(std::get<1>(info.param));
}

// The parallel test's storage as its name.
inline std::string fast_path_parallel_name(const ::testing::TestParamInfo<FastPathInParallel::ParamType>&) {
  return stored_as_test_name(StoredAs::Columnar);
}

}  // namespace ombrel::graph::languages::cypher::executor::testing
