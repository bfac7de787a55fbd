#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/session/execute.hpp"

// A slice of collect() with a fixed end, `collect(x)[a..b]`, reads only the values it can keep
// and gives the answer of the whole list sliced afterwards: after an ORDER BY of rows that carry
// nodes, with ties, Nulls in the key, either direction, several keys and a SKIP or LIMIT, on
// every storage, in one chunk and in parallel.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

// More rows than the parallel group loop starts from.
constexpr int kPrefixTracks = 5'200;
constexpr int kPrefixGenres = 7;

// Tracks 0 .. kPrefixTracks - 1, then the genres; each track in one genre. Energies repeat (ties)
// and are missing from every eleventh track; bands tie in long runs.
std::vector<FixtureNode> prefix_tracks_and_genres() {
  std::vector<FixtureNode> nodes;
  for (int i = 0; i < kPrefixTracks; ++i) {
    std::vector<std::pair<std::string, Value>> properties = {{"band", Value::int64(i % 5)},
                                                             {"name", Value::string(fmt::format("t{}", i))},
                                                             {"i", Value::int64(i)}};
    if (i % 11 != 3) properties.emplace_back("energy", Value::float64(static_cast<double>((i * 37) % 50) / 50.0));
    nodes.push_back({"Track", Value::string(fmt::format("t{}", i)), Value::null(), std::move(properties)});
  }
  for (int g = 0; g < kPrefixGenres; ++g) {
    nodes.push_back({"Genre", Value::string(fmt::format("g{}", g)), Value::null(),
                     {{"name", Value::string(fmt::format("Genre {}", g))}}});
  }
  return nodes;
}

std::vector<FixtureEdge> prefix_in_genre() {
  std::vector<FixtureEdge> edges;
  for (int i = 0; i < kPrefixTracks; ++i) {
    edges.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(kPrefixTracks + (i * 7 + i / 13) % kPrefixGenres),
                     "IN_GENRE", {}});
  }
  return edges;
}

constexpr const char* kPrefixMatch = "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) ";

// The WITH clauses that order the rows before they are grouped.
constexpr const char* kPrefixOrders[] = {
    "WITH g, t ORDER BY t.energy DESC ",
    "WITH g, t ORDER BY t.energy ",
    "WITH g, t ORDER BY t.energy DESC NULLS LAST ",
    "WITH g, t ORDER BY t.band, t.energy DESC ",
    "WITH g, t ORDER BY t.band DESC ",
    "WITH g, t ORDER BY t.energy DESC SKIP 5 LIMIT 900 ",
    "WITH g, t ORDER BY t.band LIMIT 40 ",
    "WITH g, t, t.energy AS e ORDER BY e DESC ",
};

// What is collected (under the ordering's variables) and how the list is cut.
constexpr const char* kPrefixCollected[] = {"t.energy", "t.name", "t", "DISTINCT t.band", "e"};
constexpr const char* kPrefixSlices[] = {"[0..3]", "[..2]", "[1..4]", "[3..1]", "[-2..]", "[0..100000]"};

class CollectedPrefix : public ::testing::TestWithParam<StoredAs> {
 protected:
  std::expected<std::vector<std::string>, std::string> rows(const std::string& query, bool parallel) {
    session::ExecuteOptions options;
    options.parallel = parallel;
    return testing::debug_rows(stored_.graph(), query, options);
  }

  // The slice in the grouping WITH against the same slice of the whole list, one clause later.
  void expect_cut_as_whole(const std::string& ordered, const std::string& collected, const std::string& slice,
                           bool parallel) {
    const std::string cut = fmt::format("{}{}WITH g, collect({}){} AS top, count(*) AS n RETURN g.name AS genre, top, n "
                                        "ORDER BY genre",
                                        kPrefixMatch, ordered, collected, slice);
    const std::string whole = fmt::format("{}{}WITH g, collect({}) AS whole, count(*) AS n "
                                          "RETURN g.name AS genre, whole{} AS top, n ORDER BY genre",
                                          kPrefixMatch, ordered, collected, slice);
    SCOPED_TRACE(fmt::format("{} ({})", cut, parallel ? "in parallel" : "in one chunk"));
    const auto by_whole = rows(whole, parallel);
    const auto by_cut = rows(cut, parallel);
    ASSERT_TRUE(by_whole.has_value()) << by_whole.error();
    ASSERT_TRUE(by_cut.has_value()) << by_cut.error();
    EXPECT_EQ(*by_cut, *by_whole);
  }

  StoredGraph stored_{GetParam(), prefix_tracks_and_genres(), prefix_in_genre(), testing::index_node_types};
};

TEST_P(CollectedPrefix, FixedEndSliceGivesTheWholeListsSlice) {
  for (const char* ordered : kPrefixOrders) {
    for (const char* collected : kPrefixCollected) {
      if (std::string_view(collected) == "e" && std::string_view(ordered).find(" AS e ") == std::string_view::npos) {
        continue;
      }
      for (const char* slice : kPrefixSlices) expect_cut_as_whole(ordered, collected, slice, false);
      expect_cut_as_whole(ordered, collected, kPrefixSlices[0], true);
    }
  }
}

// A row past the kept values whose argument fails still fails the item, with the same text.
TEST_P(CollectedPrefix, RowPastTheKeptValuesStillFails) {
  const std::string ordered = std::string(kPrefixMatch) + "WITH g, t ORDER BY t.i ";
  const auto cut = rows(ordered + "WITH g, collect(10 / (t.i - 5100))[0..1] AS top RETURN top", false);
  const auto whole = rows(ordered + "WITH g, collect(10 / (t.i - 5100)) AS whole RETURN whole[0..1] AS top", false);
  ASSERT_FALSE(whole.has_value());
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), whole.error());
  const auto kept = rows(ordered + "WITH g, collect(10 / (t.i - 5100))[0..1] AS top RETURN top", true);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error(), whole.error());
}

INSTANTIATE_TEST_SUITE_P(Storages, CollectedPrefix, ::testing::ValuesIn(testing::kEveryStorage),
                         [](const auto& info) { return testing::stored_as_test_name(info.param); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
