#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"
#include "ombrel/graph/session/execute.hpp"

// Many aggregates over every node of a label, folded a column run at a time, give the answers
// of the scan that visits every node, on every storage and after writes.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

// More tracks than two blocks of the column fold, so that runs end at block edges.
constexpr int kFoldTracks = 9'000;
// The one track whose `odd` is NaN, in the second block.
constexpr int kNanTrack = 5'000;

// The `odd` of track i: signed zeros, infinities and plain numbers, and one NaN.
Value odd_value(int i) {
  if (i == kNanTrack) return Value::float64(std::numeric_limits<double>::quiet_NaN());
  const double cycle[] = {0.0, -0.0, 1.5, -2.25, std::numeric_limits<double>::infinity(), 7.0,
                          -std::numeric_limits<double>::infinity()};
  return Value::float64(cycle[i % 7]);
}

// Tracks with float and integer columns with gaps, inexact floats, an integer sum past 64 bits
// and titles; a few Venues among them. (A write mixes floats into the integer `level`, since a
// mapped file holds no column of mixed kinds.)
std::vector<FixtureNode> folded_tracks() {
  std::vector<FixtureNode> nodes;
  for (int i = 0; i < kFoldTracks; ++i) {
    std::vector<std::pair<std::string, Value>> properties = {
        {"fine", Value::float64(i * 0.1)},
        {"odd", odd_value(i)},
        {"huge", Value::int64((std::int64_t{1} << 62) + i)},
        {"level", Value::int64(i % 9)}};
    if (i % 7 != 3) properties.emplace_back("bpm", Value::float64(60 + (i % 40) * 0.25));
    if (i % 5 != 1) properties.emplace_back("year", Value::int64(1950 + i % 70));
    const Value title = i % 6 == 5 ? Value::null() : Value::string(fmt::format("title {}", i % 50));
    nodes.push_back({"Track", Value::string(fmt::format("t{}", i)), title, std::move(properties)});
    if (i % 2'000 == 7) {
      nodes.push_back({"Venue", Value::string(fmt::format("v{}", i)), Value::null(),
                       {{"bpm", Value::float64(-1.0)}, {"year", Value::int64(-i)}}});
    }
  }
  return nodes;
}

// A whole-label query, and whether its answer is the same in any chunks: sums of inexact floats
// merged chunk by chunk may round otherwise, so those are compared in one chunk only.
struct WholeLabelFoldCase {
  const char* query;
  bool exact_in_chunks;
};

constexpr WholeLabelFoldCase kFoldCases[] = {
    {"MATCH (t:Track) RETURN count(*) AS n, avg(t.bpm) AS a1, min(t.bpm) AS a2, max(t.bpm) AS a3, sum(t.bpm) AS a4, "
     "count(t.bpm) AS a5, min(t.year) AS a6, max(t.year) AS a7, sum(t.year) AS a8, avg(t.year) AS a9, "
     "count(t.year) AS a10",
     true},
    {"MATCH (t:Track) RETURN sum(t.fine) AS s, avg(t.fine) AS a, min(t.fine) AS lo, max(t.fine) AS hi", false},
    {"MATCH (t:Track) RETURN min(t.odd) AS lo, max(t.odd) AS hi, count(t.odd) AS n, avg(t.odd) AS a", true},
    {"MATCH (t:Track) RETURN sum(t.huge) AS s, min(t.huge) AS lo, max(t.huge) AS hi, avg(t.huge) AS a", false},
    {"MATCH (t:Track) RETURN min(t.level) AS lo, max(t.level) AS hi, sum(t.level) AS s, min(t.title) AS first, "
     "max(t.title) AS last, count(t.title) AS titled, max(t.bpm) AS bpm",
     true},
    {"MATCH (t:Track) WHERE t.year IS NULL RETURN count(*) AS n, min(t.bpm) AS lo, avg(t.bpm) AS a, max(t.year) AS y",
     true},
    {"MATCH (t:Track) RETURN max(t.bpm) AS hi, count(t) AS n, max(t.bpm) AS again, sum(t.year) AS s, min(t.year) AS y",
     true},
    {"MATCH (x:Nothing) RETURN count(*) AS n, min(x.bpm) AS lo, sum(x.bpm) AS s, avg(x.year) AS a", true},
};

// The writes, in order, each followed by every case: deletes that leave vacant slots, creations
// (an integer into the float `odd`), nulls, a float into the integer `year`, removals and floats
// into the integer `level`.
constexpr const char* kFoldWrites[] = {
    "MATCH (t:Track) WHERE t.year % 7 = 0 DETACH DELETE t",
    "UNWIND range(1, 30) AS i CREATE (:Track {bpm: 200.5 + i, year: 3000 + i, fine: i * 0.3, odd: -i, huge: i})",
    "MATCH (t:Track) WHERE t.bpm > 65 AND t.bpm < 66 SET t.bpm = null",
    "MATCH (t:Track) WHERE t.year = 1960 SET t.year = 1960.5",
    "MATCH (t:Track) WHERE t.year = 1961 REMOVE t.year",
    "MATCH (t:Track) WHERE t.fine < 300 AND t.level % 2 = 1 SET t.level = t.level + 0.5",
};

class WholeLabelFold : public ::testing::TestWithParam<StoredAs> {
 protected:
  std::expected<std::vector<std::string>, std::string> rows(const char* query, bool fuse, bool parallel) {
    const planner::DisabledPasses disabled = {"fuse_node_scan_aggregate"};
    session::ExecuteOptions options;
    options.parallel = parallel;
    if (!fuse) options.disabled_passes = &disabled;
    return testing::debug_rows(stored_.graph(), query, options);
  }

  void expect_fused_folds_agree(const std::string& state) {
    for (const WholeLabelFoldCase& c : kFoldCases) {
      SCOPED_TRACE(fmt::format("{}: {}", state, c.query));
      ast::CypherQuery planned = cypher::testing::parsed_query(c.query);
      planner::optimize_with_disabled(planned, stored_.graph(), planner::QueryParams{}, planner::empty_disabled_set());
      EXPECT_TRUE(std::ranges::any_of(planned.clauses, [](const ast::Clause& clause) {
        return std::holds_alternative<ast::FusedNodeScanAggregate>(clause.form);
      })) << "the planner fuses the scan";
      const auto by_nodes = rows(c.query, false, false);
      for (const bool parallel : {false, true}) {
        if (parallel && !c.exact_in_chunks) continue;
        EXPECT_EQ(rows(c.query, true, parallel), by_nodes) << (parallel ? "in parallel chunks" : "in one chunk");
      }
    }
  }

  StoredGraph stored_{GetParam(), folded_tracks(), {}, testing::index_node_types};
};

TEST_P(WholeLabelFold, ManyAggregatesGiveThePerNodeAnswerAfterEveryWrite) {
  const auto odd = rows(kFoldCases[2].query, true, false);
  ASSERT_TRUE(odd.has_value()) << odd.error();
  EXPECT_EQ(*odd, (std::vector<std::string>{fmt::format("Float64(-inf) Float64(NaN) Int64({}) Float64(NaN) ",
                                                         kFoldTracks)}));
  expect_fused_folds_agree("as stored");
  for (const char* write : kFoldWrites) {
    const auto written = session::execute_mut(stored_.graph(), write, session::ExecuteOptions{});
    ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
    expect_fused_folds_agree(write);
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, WholeLabelFold, ::testing::ValuesIn(testing::kEveryStoredAs),
                         [](const auto& info) { return testing::stored_as_test_name(info.param); });

// Tracks whose `path` and title hold one case's texts, each over a run of consecutive rows in the
// case's order, with every 13th row holding none; more rows than a block of the column fold.
constexpr int kTextTracks = 5'000;

// Texts whose order a fold might get wrong, with their least and greatest by bytes (none: every
// row is null).
struct TextFoldCase {
  const char* name;
  std::vector<std::optional<std::string>> texts;
  std::optional<std::string> least;
  std::optional<std::string> greatest;
};

std::optional<std::string> track_text(const TextFoldCase& c, int i) {
  if (i % 13 == 6) return std::nullopt;
  return c.texts[static_cast<std::size_t>(i) * c.texts.size() / kTextTracks];
}

std::vector<FixtureNode> text_tracks(const TextFoldCase& c) {
  std::vector<FixtureNode> nodes;
  for (int i = 0; i < kTextTracks; ++i) {
    const auto text = track_text(c, i);
    std::vector<std::pair<std::string, Value>> properties = {{"rank", Value::int64(i)}, {"one", Value::int64(1)}};
    if (text) properties.emplace_back("path", Value::string(*text));
    nodes.push_back({"Track", Value::string(fmt::format("t{}", i)), text ? Value::string(*text) : Value::null(),
                     std::move(properties)});
  }
  return nodes;
}

const std::string kSharedPrefix = "/music/library/various artists/";

const TextFoldCase kTextFoldCases[] = {
    {"a long shared prefix",
     {kSharedPrefix + "m.mp3", kSharedPrefix + "b.mp3", kSharedPrefix + "c", kSharedPrefix + "b.mp2",
      kSharedPrefix + "zz.mp3", kSharedPrefix},
     kSharedPrefix,
     kSharedPrefix + "zz.mp3"},
    {"differing only past eight bytes",
     {"abcdefgh5", "abcdefgh12345678B", "abcdefgh12345678A", "abcdefgh9", "abcdefgh"},
     "abcdefgh",
     "abcdefgh9"},
    {"zero bytes where a shorter text ends",
     {std::string("abcdefg\0x", 9), std::string("abcdefg\0", 8), "abcdefg"},
     "abcdefg",
     std::string("abcdefg\0x", 9)},
    {"empty texts", {"b", "", "a", ""}, "", "b"},
    {"only empty texts", {""}, "", ""},
    {"bytes at and above 0x80 first",
     {"z", "\u00e9", "~", "\u20ac", "ab", "\U0001d11e", "\x7f"},
     "ab",
     "\U0001d11e"},
    {"bytes above 0x80 past the first word",
     {"prefix__z", "prefix__\u00e9", "prefix__a", "prefix__\u20acx"},
     "prefix__a",
     "prefix__\u20acx"},
    {"mostly nulls", {"m", std::nullopt, std::nullopt, "c", std::nullopt, "x", std::nullopt}, "c", "x"},
    {"only nulls", {std::nullopt}, std::nullopt, std::nullopt},
};

// Extremes of one text column beside others, the same column read by two aggregates under a
// null test, and under a group key that every row shares.
constexpr const char* kTextFoldQueries[] = {
    ("MATCH (t:Track) RETURN min(t.path) AS lo, max(t.path) AS hi, count(t.path) AS n, min(t.title) AS tlo, "
     "max(t.title) AS thi"),
    "MATCH (t:Track) WHERE t.path IS NOT NULL RETURN max(t.path) AS hi, count(*) AS n, min(t.path) AS lo",
    "MATCH (t:Track) WHERE t.rank IS NOT NULL RETURN t.one AS one, min(t.path) AS lo, max(t.path) AS hi",
};

// Longer texts over some of the stored ones and nulls, then numbers among the texts.
constexpr const char* kTextFoldWrites[] = {
    "MATCH (t:Track) WHERE t.rank % 50 = 0 SET t.path = t.path + '\u00fc'",
    "MATCH (t:Track) WHERE t.rank % 40 = 1 SET t.path = null",
    "MATCH (t:Track) WHERE t.rank = 4321 OR t.rank = 77 SET t.path = CASE t.rank WHEN 77 THEN 2.5 ELSE 17 END",
};

std::string debug_text(const std::optional<std::string>& text) {
  return datatypes::debug_string(text ? Value::string(*text) : Value::null());
}

class WholeLabelTextFold : public ::testing::TestWithParam<StoredAs> {
 protected:
  static std::expected<std::vector<std::string>, std::string> rows(dir_graph::DirGraph& graph, const char* query,
                                                                   bool fuse, bool parallel) {
    const planner::DisabledPasses disabled = {"fuse_node_scan_aggregate"};
    session::ExecuteOptions options;
    options.parallel = parallel;
    if (!fuse) options.disabled_passes = &disabled;
    return testing::debug_rows(graph, query, options);
  }

  static void expect_fused_folds_agree(dir_graph::DirGraph& graph, const std::string& state) {
    for (const char* query : kTextFoldQueries) {
      SCOPED_TRACE(fmt::format("{}: {}", state, query));
      ast::CypherQuery planned = cypher::testing::parsed_query(query);
      planner::optimize_with_disabled(planned, graph, planner::QueryParams{}, planner::empty_disabled_set());
      EXPECT_TRUE(std::ranges::any_of(planned.clauses, [](const ast::Clause& clause) {
        return std::holds_alternative<ast::FusedNodeScanAggregate>(clause.form);
      })) << "the planner fuses the scan";
      const auto by_nodes = rows(graph, query, false, false);
      for (const bool parallel : {false, true}) {
        EXPECT_EQ(rows(graph, query, true, parallel), by_nodes) << (parallel ? "in parallel chunks" : "in one chunk");
      }
    }
  }
};

TEST_P(WholeLabelTextFold, TextExtremesGiveThePerNodeAnswerAfterEveryWrite) {
  for (const TextFoldCase& c : kTextFoldCases) {
    SCOPED_TRACE(c.name);
    StoredGraph stored{GetParam(), text_tracks(c), {}, testing::index_node_types};
    int named = 0;
    for (int i = 0; i < kTextTracks; ++i) named += track_text(c, i) ? 1 : 0;
    const auto answer = rows(stored.graph(), kTextFoldQueries[0], true, false);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const std::string lo = debug_text(c.least);
    const std::string hi = debug_text(c.greatest);
    EXPECT_EQ(*answer, (std::vector<std::string>{fmt::format("{} {} Int64({}) {} {} ", lo, hi, named, lo, hi)}));
    expect_fused_folds_agree(stored.graph(), "as stored");
    for (const char* write : kTextFoldWrites) {
      const auto written = session::execute_mut(stored.graph(), write, session::ExecuteOptions{});
      ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
      expect_fused_folds_agree(stored.graph(), write);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, WholeLabelTextFold, ::testing::ValuesIn(testing::kEveryStoredAs),
                         [](const auto& info) { return testing::stored_as_test_name(info.param); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
