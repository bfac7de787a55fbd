#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/subquery_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_join.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_subquery.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::kEveryStorage;
using testing::row_texts;
using testing::run_read;
using testing::StoredAs;
using where_clause::ExistsObserver;

constexpr std::uint32_t kJoinArtists = 200;
constexpr std::uint32_t kJoinTracks = 600;
constexpr std::uint32_t kJoinOrphans = 5;

// Artist i (number i) for i < 200, then Track j (rating j % 50, energy (j % 10) / 10 except
// every 17th, which has none) BY Artist (7 j) % 170, every fifth also FEAT Artist j % 200,
// every third also Live; then five Tracks of rating 7 and zero 0 that nothing links.
testing::StoredGraph joined_artists_and_tracks(StoredAs storage) {
  std::vector<FixtureNode> nodes;
  for (std::uint32_t i = 0; i < kJoinArtists; ++i) {
    const std::string name = "A" + std::to_string(i);
    nodes.push_back(FixtureNode{"Artist", Value::string(name), Value::string(name),
                                {{"name", Value::string(name)}, {"number", Value::int64(i)}}});
  }
  std::vector<FixtureEdge> edges;
  for (std::uint32_t j = 0; j < kJoinTracks; ++j) {
    const std::string title = "T" + std::to_string(j);
    std::vector<std::pair<std::string, Value>> properties = {{"title", Value::string(title)},
                                                             {"rating", Value::int64(j % 50)}};
    if (j % 17 != 0) properties.emplace_back("energy", Value::float64((j % 10) / 10.0));
    nodes.push_back(FixtureNode{"Track", Value::string(title), Value::string(title), properties});
    edges.push_back({kJoinArtists + j, (7 * j) % 170, "BY", {{"weight", Value::int64(j % 3)}}});
    if (j % 5 == 0) edges.push_back({kJoinArtists + j, j % kJoinArtists, "FEAT", {}});
  }
  for (std::uint32_t k = 0; k < kJoinOrphans; ++k) {
    const std::string title = "O" + std::to_string(k);
    nodes.push_back(FixtureNode{"Track", Value::string(title), Value::string(title),
                                {{"title", Value::string(title)}, {"rating", Value::int64(7)}, {"zero", Value::int64(0)}}});
  }
  return testing::StoredGraph(storage, nodes, edges, [](dir_graph::DirGraph& graph) {
    testing::index_node_types(graph);
    const storage::InternedKey live = *graph.interner.get_or_intern("Live");
    for (std::uint32_t j = 0; j < kJoinTracks; j += 3) EXPECT_TRUE(dir_graph::add_node_label(graph, kJoinArtists + j, live));
  });
}

// The row loops a WHERE with EXISTS runs in: the fused scan of one label, the rows of a
// first pattern, a WHERE after WITH, and a MATCH's own WHERE.
std::vector<std::string> exists_row_loops(const std::string& exists) {
  return {
      "MATCH (a:Artist) WHERE " + exists + " RETURN count(a) AS n",
      "MATCH (a:Artist)<-[:BY]-(x:Track) WHERE x.rating < 30 AND " + exists + " RETURN a.number AS n ORDER BY n",
      "MATCH (a:Artist) WITH a, a.number AS n WHERE " + exists + " RETURN n ORDER BY n",
      "MATCH (a:Artist) WHERE a.number >= 0 AND " + exists + " RETURN a.number AS n ORDER BY n",
  };
}

enum class JoinRoad { kJoin, kWalk, kGeneral };

struct JoinAnswer {
  std::vector<std::string> rows;
  std::uint64_t join_answers = 0;
  std::uint64_t joins_built = 0;
};

JoinAnswer join_answer_by(const dir_graph::DirGraph& graph, const std::string& text, JoinRoad road) {
  ExistsObserver observer;
  observer.force_walk = road == JoinRoad::kWalk;
  observer.force_general = road == JoinRoad::kGeneral;
  const auto result = run_read(graph, text);
  EXPECT_TRUE(result) << result.error();
  if (!result) return {};
  return {row_texts(*result), observer.join_answers, observer.joins_built};
}

// Shapes the join serves, each alone and negated: a few far nodes pass (walked back from) or
// many (one pass over the relationships), inline tests, a type list, an unused relationship
// variable, Nulls, the anchor at either end of the pattern, and a far label that tracks carry
// beside their own.
const char* const kJoinedShapes[] = {
    "EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating = 49 }",
    "EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating < 25 }",
    "EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.energy < 0.1 }",
    "EXISTS { (a)<-[:BY]-(:Track {rating: 3}) }",
    "EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating IN [1, 2] AND t.title STARTS WITH 'T1' }",
    "EXISTS { MATCH (t:Track)-[:BY]->(a) WHERE t.rating > 45 }",
    "EXISTS { MATCH (a)<-[:BY|FEAT]-(t:Track) WHERE t.rating = 48 }",
    "EXISTS { MATCH (a)<-[r:BY]-(t:Track) WHERE t.rating > 46 }",
    "EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.energy IS NULL OR t.rating * 2 > 97 }",
    "EXISTS { MATCH (a:Artist)<-[:BY]-(t:Track) WHERE t.missing IS NULL AND t.rating = 44 }",
    "EXISTS { MATCH (a)<-[:BY]-(t:Live) WHERE t.rating > 40 }",
};

bool joins_on_storage(StoredAs storage) { return storage != StoredAs::Disk; }

TEST(ExistsJoin, TheJoinTheWalkAndTheGeneralRoadAgreeOnEveryStorage) {
  for (const StoredAs storage : testing::kEveryStorage) {
    SCOPED_TRACE(testing::stored_as_name(storage));
    auto stored = joined_artists_and_tracks(storage);
    for (const char* shape : kJoinedShapes) {
      for (const std::string& exists : {std::string(shape), "NOT " + std::string(shape)}) {
        const std::vector<std::string> loops = exists_row_loops(exists);
        for (std::size_t loop = 0; loop < loops.size(); ++loop) {
          SCOPED_TRACE(loops[loop]);
          const JoinAnswer joined = join_answer_by(stored.graph(), loops[loop], JoinRoad::kJoin);
          EXPECT_EQ(joined.rows, join_answer_by(stored.graph(), loops[loop], JoinRoad::kWalk).rows);
          EXPECT_EQ(joined.rows, join_answer_by(stored.graph(), loops[loop], JoinRoad::kGeneral).rows);
          if (loop < 3) {
            EXPECT_EQ(joined.joins_built, joins_on_storage(storage) ? 1u : 0u);
          }
        }
      }
    }
  }
}

TEST(ExistsJoin, IsBuiltAtItsThresholdAndAnswersEveryLaterRow) {
  auto stored = joined_artists_and_tracks(StoredAs::OwnMap);
  const std::uint64_t threshold = where_clause::exists_join_threshold(stored.graph());
  ASSERT_EQ(threshold, 64u) << "805 nodes";
  const std::string exists = "EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating = 49 }";
  for (const std::string& text : {exists_row_loops(exists)[0], exists_row_loops(exists)[2]}) {
    SCOPED_TRACE(text);
    const JoinAnswer joined = join_answer_by(stored.graph(), text, JoinRoad::kJoin);
    EXPECT_EQ(joined.joins_built, 1u);
    EXPECT_EQ(joined.join_answers, kJoinArtists - threshold + 1);
  }
  // 128 rows build a join; 127, known beforehand, do not.
  for (const std::uint32_t rows : {128u, 127u}) {
    SCOPED_TRACE(rows);
    const std::string text = "MATCH (a:Artist) WHERE a.number < " + std::to_string(rows) + " WITH a WHERE " + exists +
                             " RETURN count(a) AS n";
    EXPECT_EQ(join_answer_by(stored.graph(), text, JoinRoad::kJoin).joins_built, rows == 128u ? 1u : 0u);
  }
}

TEST(ExistsJoin, TwoExistsInOneStatementEachHaveTheirOwn) {
  auto stored = joined_artists_and_tracks(StoredAs::Columnar);
  const std::string text =
      "MATCH (a:Artist) WHERE EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating < 10 } "
      "AND NOT EXISTS { MATCH (a)<-[:BY]-(q:Track) WHERE q.energy > 0.85 } RETURN count(a) AS n";
  const JoinAnswer joined = join_answer_by(stored.graph(), text, JoinRoad::kJoin);
  EXPECT_EQ(joined.joins_built, 2u);
  EXPECT_EQ(joined.rows, join_answer_by(stored.graph(), text, JoinRoad::kWalk).rows);
  EXPECT_EQ(joined.rows, join_answer_by(stored.graph(), text, JoinRoad::kGeneral).rows);
  EXPECT_NE(joined.rows, std::vector<std::string>{"0"});
}

// A row loop builds the join only where the walks left would cost more: where every track
// passes, each walk stops at its first far node and the loop keeps walking; where few pass,
// each walk reads all its anchor's tracks and the loop builds the join.
TEST(ExistsJoin, IsBuiltOnlyWhereTheWalksLeftCostMore) {
  auto stored = joined_artists_and_tracks(StoredAs::OwnMap);
  struct Case {
    const char* shape;
    std::uint64_t joins_built;
  };
  const Case cases[] = {
      {"EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating >= 0 }", 0},
      {"NOT EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating >= 0 }", 0},
      {"EXISTS { (a)<-[:BY]-(:Track {title: 'T3'}) } OR EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.title <> '' }", 1},
      {"EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating = 49 }", 1},
      {"NOT EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating = 49 }", 1},
  };
  for (const Case& c : cases) {
    for (const std::string& text : {exists_row_loops(c.shape)[0], exists_row_loops(c.shape)[2]}) {
      SCOPED_TRACE(text);
      const JoinAnswer joined = join_answer_by(stored.graph(), text, JoinRoad::kJoin);
      EXPECT_EQ(joined.joins_built, c.joins_built);
      EXPECT_EQ(joined.join_answers > 0, c.joins_built > 0);
      EXPECT_EQ(joined.rows, join_answer_by(stored.graph(), text, JoinRoad::kGeneral).rows);
    }
  }
}

// The rule on the counts of artists' tracks at 5,000 artists and 100,000 tracks: a walk that
// finds a passing track among its first ten builds the join once the asks left walk farther
// than the label's judgements (the asks then walk to the marked tracks, a quarter of the cost
// of a walk that judges them), and with the label judged as columns already for a thousand
// asks; one that reads all twenty tracks builds the join, which walks back from the few that
// pass; no walk yet, or no ask left, keeps the walk.
TEST(ExistsJoin, PaysWhenTheWalksLeftReachMoreThanTheBuildReads) {
  const where_clause::JoinReads library{100'000, 110'000, 2'200'000};
  const where_clause::JoinReads by_columns{100'000, 110'000, 2'200'000, true};
  struct Case {
    where_clause::WalkCosts walks;
    where_clause::JoinReads reads;
    bool pays;
  };
  const Case cases[] = {
      {{860, 8'600, 790, 4'140}, library, true},
      {{860, 8'600, 790, 1'000}, library, false},
      {{860, 8'600, 790, 1'000}, by_columns, true},
      {{860, 17'200, 170, 4'140}, library, true},
      {{860, 8'600, 790, 40'000}, library, true},
      {{0, 0, 0, 4'140}, library, false},
      {{860, 17'200, 170, 0}, library, false},
      {{860, 17'200, 170, 4'140}, {1'000'000, 1'100'000, 22'000'000}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(where_clause::join_pays(cases[i].walks, cases[i].reads), cases[i].pays);
  }
}

// The road of a built join on the same library: few passing are walked back from, many are
// read in one pass over the relationships where the storage has one table of slots, and asks
// that stop early walk to the marked far nodes rather than have every anchor marked.
TEST(ExistsJoin, TakesTheRoadOfLeastCost) {
  using where_clause::JoinRoad;
  const where_clause::JoinReads library{100'000, 110'000, 2'200'000};
  struct Case {
    where_clause::WalkCosts walks;
    double passing;
    bool slots_readable;
    JoinRoad road;
  };
  const Case cases[] = {
      {{860, 17'200, 170, 4'140}, 900, true, JoinRoad::kWalkBack},
      {{860, 17'200, 170, 4'140}, 8'000, true, JoinRoad::kFarMarks},
      {{860, 8'600, 790, 4'140}, 8'000, true, JoinRoad::kFarMarks},
      {{860, 17'200, 170, 400'000}, 8'000, true, JoinRoad::kRelationshipPass},
      {{860, 17'200, 170, 400'000}, 8'000, false, JoinRoad::kWalkBack},
      {{860, 17'200, 170, 400'000}, 500, true, JoinRoad::kWalkBack},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    EXPECT_EQ(where_clause::join_road(c.walks, library, c.passing, c.slots_readable), c.road);
  }
}

// Each row keeps its walk where the join could answer otherwise than the walk: an inner WHERE
// that reads the anchor or the relationship, a far node of two labels or of none, and a WHERE
// that fails on far nodes no walk reaches; and where a far node is judged by its label alone,
// which the walk does as cheaply.
TEST(ExistsJoin, RowsKeepTheirWalkWhereTheJoinCouldDiffer) {
  auto stored = joined_artists_and_tracks(StoredAs::OwnMap);
  const char* const shapes[] = {
      "EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating > a.number }",
      "EXISTS { MATCH (a)<-[r:BY]-(t:Track) WHERE r.weight = 2 AND t.rating > 40 }",
      "EXISTS { MATCH (a)<-[:BY]-(t:Track:Live) WHERE t.rating > 40 }",
      "EXISTS { MATCH (a)<-[:BY]-(t) WHERE t.rating > 40 }",
      "EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating / t.zero > 0 }",
      "EXISTS { (a)<-[:BY]-(:Track) }",
  };
  for (const char* shape : shapes) {
    const std::string text = exists_row_loops(shape)[0];
    SCOPED_TRACE(text);
    const JoinAnswer walked = join_answer_by(stored.graph(), text, JoinRoad::kJoin);
    EXPECT_EQ(walked.joins_built, 0u);
    EXPECT_EQ(walked.join_answers, 0u);
    EXPECT_EQ(walked.rows, join_answer_by(stored.graph(), text, JoinRoad::kGeneral).rows);
  }
}

// Inner WHEREs over the far node's stored numbers, most of which the join judges column by
// column on column stores (`by_columns`): each comparison form, a constant on the left, AND and
// OR with null tests, a property the store lacks, and beside them forms judged node by node (a
// Float64 equality, an Int64 against a fraction), the anchor last and a type list.
struct ColumnShape {
  const char* exists;
  bool by_columns;
};
const ColumnShape kColumnShapes[] = {
    {"EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating = 49 }", true},
    {"EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE 48 <= t.rating }", true},
    {"EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating <> 3 }", true},
    {"EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.energy > 0.85 }", true},
    {"EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.energy >= 1 }", true},
    {"EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.energy < 0.05 OR t.rating > 47 }", true},
    {"EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.energy IS NULL AND t.rating >= 40 }", true},
    {"EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.energy IS NOT NULL AND t.rating < 2 }", true},
    {"EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.missing = 1 OR t.rating = 45 }", true},
    {"EXISTS { MATCH (t:Track)-[:BY]->(a) WHERE t.rating > 45 }", true},
    {"EXISTS { MATCH (a)<-[:BY|FEAT]-(t:Track) WHERE t.rating = 48 }", true},
    {"EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.energy = 0.5 }", false},
    {"EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating < 2.5 }", false},
};

// The writes, in order, after each of which the shapes are asked again: deletes that leave
// removed rows, tracks created into vacant slots, a NaN energy, an integer energy, a fraction
// of a rating, ratings set to null and removed, self loops on artists, artists that carry the
// Track label, and tracks that carry another label beside their own.
constexpr const char* kColumnWrites[] = {
    "MATCH (t:Track) WHERE t.rating % 7 = 3 DETACH DELETE t",
    "UNWIND range(1, 30) AS i MATCH (a:Artist) WHERE a.number = i * 5 CREATE (a)<-[:BY]-(:Track {rating: 49 - i % 3})",
    "MATCH (t:Track) WHERE t.rating IS NOT NULL AND t.energy IS NULL AND t.rating % 2 = 0 SET t.energy = 0.95",
    "MATCH (t:Track) WHERE t.rating = 48 SET t.energy = 0.0 / 0.0",
    "MATCH (t:Track) WHERE t.rating = 47 SET t.energy = 2",
    "MATCH (t:Track) WHERE t.rating = 45 SET t.rating = 45.5",
    "MATCH (t:Track) WHERE t.rating % 9 = 1 SET t.rating = null",
    "MATCH (t:Track) WHERE t.rating % 11 = 2 REMOVE t.rating",
    "MATCH (a:Artist) WHERE a.number % 20 = 0 CREATE (a)-[:BY]->(a)",
    "MATCH (a:Artist) WHERE a.number % 40 = 0 SET a:Track, a.rating = 49, a.energy = 0.9",
    "MATCH (t:Track) WHERE t.rating = 46 SET t:Extra",
};

// The join agrees with the walk and the general road on every shape, plain and negated, in a
// fused scan and after WITH, on every storage as stored and after each write.
TEST(ExistsJoin, JudgedByColumnsItAgreesWithTheWalkAndTheGeneralRoadAfterEveryWrite) {
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::MappedBase, StoredAs::Forked,
                                 StoredAs::Disk, StoredAs::Mapped}) {
    SCOPED_TRACE(testing::stored_as_name(storage));
    auto stored = joined_artists_and_tracks(storage);
    std::uint64_t joins_built = 0;
    const auto agree = [&](const std::string& state) {
      for (const ColumnShape& shape : kColumnShapes) {
        for (const std::string& exists : {std::string(shape.exists), "NOT " + std::string(shape.exists)}) {
          for (const std::size_t loop : {0u, 2u}) {
            if (loop == 2 && state != "as stored") continue;
            const std::string text = exists_row_loops(exists)[loop];
            SCOPED_TRACE(state + ": " + text);
            ExistsObserver observer;
            const auto joined = run_read(stored.graph(), text);
            ASSERT_TRUE(joined) << joined.error();
            joins_built += observer.joins_built;
            if (state == "as stored") {
              EXPECT_EQ(observer.joins_by_columns, storage == StoredAs::Columnar && shape.by_columns ? 1u : 0u);
            }
            EXPECT_EQ(row_texts(*joined), join_answer_by(stored.graph(), text, JoinRoad::kWalk).rows);
            EXPECT_EQ(row_texts(*joined), join_answer_by(stored.graph(), text, JoinRoad::kGeneral).rows);
          }
        }
      }
    };
    agree("as stored");
    for (const char* write : kColumnWrites) {
      const auto written = session::execute_mut(stored.graph(), write, session::ExecuteOptions{});
      ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
      agree(write);
    }
    EXPECT_EQ(joins_built > 0, joins_on_storage(storage));
  }
}

// 300 artists with ten tracks each BY them, every other one of an artist's tracks even except
// for every tenth artist, whose tracks are none; tracks FEAT those tenth artists, and 6,000
// SIMILAR relationships between tracks. A walk finds an even track within about three, fewer
// relationships than a walk back from every even track or a pass over all relationships would
// read, so the join judged by columns marks the even tracks and each ask walks to the first
// one of a BY. The marked tracks answer as the walk and the general road do, and again after
// tracks are deleted and artists given self loops and the Track label.
TEST(ExistsJoin, AsksThatStopEarlyWalkToTheMarkedFarNodes) {
  constexpr std::uint32_t kArtists = 300;
  constexpr std::uint32_t kTracksEach = 10;
  std::vector<FixtureNode> nodes;
  std::vector<FixtureEdge> edges;
  for (std::uint32_t i = 0; i < kArtists; ++i) {
    nodes.push_back(FixtureNode{"Artist", Value::int64(i), Value::null(), {{"number", Value::int64(i)}}});
  }
  constexpr std::uint32_t kTracks = kArtists * kTracksEach;
  for (std::uint32_t j = 0; j < kTracks; ++j) {
    const bool even = (j / kArtists) % 2 == 1 && j % 10 != 0;
    nodes.push_back(FixtureNode{"Track", Value::int64(kArtists + j), Value::null(),
                                {{"even", Value::int64(even ? 1 : 0)}, {"rank", Value::int64(j)}}});
    edges.push_back({kArtists + j, j % kArtists, "BY", {}});
    if (j % 7 == 0) edges.push_back({kArtists + j, (j % 30) * 10, "FEAT", {}});
    for (const std::uint32_t step : {7u, 11u}) {
      edges.push_back({kArtists + j, kArtists + (j * step + 1) % kTracks, "SIMILAR", {}});
    }
  }
  const char* const shapes[] = {
      "EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.even = 1 }",
      "NOT EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.even = 1 AND t.rank > 1200 }",
  };
  const char* const writes[] = {
      "MATCH (t:Track) WHERE t.rank % 13 = 0 DETACH DELETE t",
      "MATCH (a:Artist) WHERE a.number % 10 = 0 CREATE (a)-[:BY]->(a) SET a:Track, a.even = 1, a.rank = 5000",
  };
  for (const StoredAs storage : testing::kEveryStorage) {
    SCOPED_TRACE(testing::stored_as_name(storage));
    testing::StoredGraph stored(storage, nodes, edges, testing::index_node_types);
    for (std::size_t state = 0; state <= std::size(writes); ++state) {
      if (state > 0) {
        const auto written = session::execute_mut(stored.graph(), writes[state - 1], session::ExecuteOptions{});
        ASSERT_TRUE(written.has_value()) << written.error().message();
      }
      for (const char* shape : shapes) {
        const std::string text = exists_row_loops(shape)[0];
        SCOPED_TRACE(fmt::format("after {} writes: {}", state, text));
        ExistsObserver observer;
        const auto joined = run_read(stored.graph(), text);
        ASSERT_TRUE(joined) << joined.error();
        if (state == 0 && shape == shapes[0]) {
          EXPECT_EQ(observer.far_mark_joins, storage == StoredAs::Columnar ? 1u : 0u);
        }
        EXPECT_EQ(row_texts(*joined), join_answer_by(stored.graph(), text, JoinRoad::kWalk).rows);
        EXPECT_EQ(row_texts(*joined), join_answer_by(stored.graph(), text, JoinRoad::kGeneral).rows);
      }
    }
  }
}

// A WHERE that fails on a far node some walk reaches fails the query as the walk does.
TEST(ExistsJoin, AFailureOnAReachedFarNodeFailsTheQueryAsTheWalkDoes) {
  auto stored = joined_artists_and_tracks(StoredAs::OwnMap);
  const std::string text =
      exists_row_loops("EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating / (t.rating - 7) > 100 }")[2];
  std::vector<std::string> errors;
  for (const bool walk : {false, true}) {
    ExistsObserver observer;
    observer.force_walk = walk;
    const auto result = run_read(stored.graph(), text);
    ASSERT_FALSE(result);
    EXPECT_EQ(observer.joins_built, 0u);
    errors.push_back(result.error());
  }
  EXPECT_EQ(errors[0], errors[1]);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
