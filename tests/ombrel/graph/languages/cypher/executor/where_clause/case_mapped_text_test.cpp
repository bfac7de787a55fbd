/*
 * Runs Cypher queries whose WHERE tests the lower or upper case form of a property, and checks
 * that pushing the test into the pattern does not change the rows. Each query runs twice on the
 * same stored graph, once with every planner pass and once with the two pushing passes disabled,
 * and the sorted rows must agree. A second test compares some results with fixed ids, since both
 * runs could be wrong in the same way. The suite repeats for every storage, with and without an
 * index on the album name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <expected>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/subquery_graph.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"
#include "ombrel/graph/session/execute_options.hpp"

// A text test of toLower(v.k) or toUpper(v.k) that the planner pushes into the pattern narrows
// the candidates by the mapped text; the rows stay those of the WHERE judged row by row.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

// The id is passed twice, the second time in the place where a track has its title.
FixtureNode album(const char* type, const char* id, std::vector<std::pair<std::string, Value>> properties) {
  return {type, Value::string(id), Value::string(id), std::move(properties)};
}

FixtureNode track(const char* id, const char* title) {
  return {"Track", Value::string(id), Value::string(title), {{"title", Value::string(title)}}};
}

// Albums whose names differ by case, need more than ASCII mapping or are absent, and releases
// of other types whose names are no text (a type each, so that every storage holds its column);
// two tracks on each, whose titles hold a 7 or not.
const std::vector<FixtureNode> kNodes = {
    album("Album", "wall", {{"name", Value::string("The Wall")}}),
    album("Album", "end", {{"name", Value::string("the end")}}),
    album("Album", "theatre", {{"name", Value::string("THEATRE")}}),
    album("Album", "union", {{"name", Value::string("Thé Ünion")}}),
    album("Album", "street", {{"name", Value::string("Straße")}}),
    album("Album", "nameless", {{"year", Value::int64(1999)}}),
    album("Numbered", "number", {{"name", Value::int64(42)}}),
    album("Flagged", "flag", {{"name", Value::boolean(true)}}),
    album("Dated", "dated", {{"name", Value::float64(19.5)}}),
    track("t0", "Song 7"),
    track("t1", "song one"),
    track("t2", "Seven 7"),
    track("t3", "eight"),
};

std::vector<FixtureEdge> on_albums() {
  std::vector<FixtureEdge> edges;
  // Edges address nodes by their position in kNodes. The nine albums and other releases come
  // first, so the tracks start at 9, and a release added to that list has to be counted here too.
  const std::uint32_t tracks = 9;
  for (std::uint32_t a = 0; a < tracks; ++a) {
    // Each release gets two neighbouring tracks, wrapping round after the fourth: release 0 gets
    // nodes 9 and 10, release 3 gets 12 and 9. The two remainders always differ, so no release has
    // the same track twice.
    edges.push_back({tracks + a % 4, a, "ON_ALBUM", {}});
    edges.push_back({tracks + (a + 1) % 4, a, "ON_ALBUM", {}});
  }
  return edges;
}

struct Shape {
  const char* query;
  // Guards against a comparison that proves nothing, as two empty results would also agree. A
  // query that counts no matches still returns one row, holding 0, and therefore counts as having
  // rows.
  bool some_rows = true;  // the rows are not empty
};

// The shapes include mappings that change the length, as ß becomes SS in upper case, and tests
// that can never hold, such as an upper case text starting with 'the'. Some patterns leave the
// type of a open, so names that are numbers or Booleans are met as well and must not match as
// text. Under NOT and OR the test cannot narrow the candidates by itself, and with OPTIONAL MATCH
// a track without a fitting album must keep its row.
const Shape kShapes[] = {
    {"MATCH (t:Track)-[:ON_ALBUM]->(a:Album) WHERE toLower(a.name) STARTS WITH 'the ' RETURN t.title, a.id"},
    {"MATCH (t:Track)-[:ON_ALBUM]->(a:Album) WHERE toLower(a.name) STARTS WITH 'the' AND t.title CONTAINS '7' "
     "RETURN count(*) AS n"},
    {"MATCH (t:Track)-[:ON_ALBUM]->(a:Album) WHERE toUpper(a.name) CONTAINS 'SS' RETURN t.title, a.id"},
    {"MATCH (t:Track)-[:ON_ALBUM]->(a:Album) WHERE toUpper(a.name) ENDS WITH 'ÜNION' RETURN a.id, count(t) AS n"},
    {"MATCH (a:Album) WHERE toLower(a.name) CONTAINS 'é' RETURN a.id"},
    {"MATCH (a:Album) WHERE toLowerCase(a.name) ENDS WITH 'e' RETURN a.id"},
    {"MATCH (a:Album) WHERE toUpperCase(a.name) STARTS WITH $prefix RETURN a.id"},
    {"MATCH (a:Album) WHERE toUpper(a.name) STARTS WITH 'the' RETURN a.id", false},
    {"MATCH (a:Album) WHERE toLower(a.year) STARTS WITH '19' RETURN a.id", false},
    {"MATCH (t:Track)-[:ON_ALBUM]->(a) WHERE toLower(a.name) STARTS WITH '4' OR toUpper(a.name) CONTAINS 'TRUE' "
     "RETURN a.id", false},
    {"MATCH (t:Track)-[:ON_ALBUM]->(a) WHERE toLower(a.name) CONTAINS 'e' RETURN t.title, a.id"},
    {"MATCH (a:Album) WHERE toLower(a.missing) CONTAINS 'x' RETURN count(*) AS n"},
    {"MATCH (a:Album) WHERE NOT toLower(a.name) STARTS WITH 'the' RETURN a.id"},
    {"MATCH (a:Album) WHERE toLower(a.name) STARTS WITH 'the' OR a.year = 1999 RETURN a.id"},
    {"MATCH (a:Album) WHERE toLower(a.name) STARTS WITH 'the' AND toUpper(a.name) ENDS WITH 'ALL' RETURN a.id"},
    {"MATCH (a:Album) WHERE toLower(a.name) STARTS WITH 'the' RETURN toLower(a.name) AS lowered ORDER BY lowered"},
    {"MATCH (t:Track) OPTIONAL MATCH (t)-[:ON_ALBUM]->(a:Album) WHERE toLower(a.name) STARTS WITH 'the' "
     "RETURN t.title, a.id"},
};

class CaseMappedText : public ::testing::TestWithParam<std::tuple<StoredAs, bool>> {
 protected:
  // The sorted rows of `query`, every planner pass run or the WHERE kept out of the patterns.
  std::expected<std::vector<std::string>, std::string> rows(const char* query, bool pushed) {
    // These names have to match the planner's own names for the two passes, or the second run
    // would push the WHERE as well and the comparison would be of like with like.
    const planner::DisabledPasses unpushed = {"push_where_into_match.1", "push_where_into_match.2"};
    const QueryParams params{{"prefix", Value::string("THE")}};
    session::ExecuteOptions options;
    options.params = params;
    // The options hold only a pointer to the local set, which stays alive until the query has run.
    if (!pushed) options.disabled_passes = &unpushed;
    auto result = testing::run_read(stored_.graph(), query, options);
    if (!result) return std::unexpected(result.error());
    std::vector<std::string> lines = testing::row_texts(*result);
    // Without ORDER BY the order of rows is open, and a narrowed search may visit nodes in another
    // order. Sorting leaves a comparison of which rows come back and how often.
    std::ranges::sort(lines);
    return lines;
  }

  // The graph is built anew for each test from the storage in the first parameter. The second
  // parameter decides whether the name of Album is indexed; the other types never get that index.
  StoredGraph stored_{std::get<0>(GetParam()), kNodes, on_albums(), [](dir_graph::DirGraph& graph) {
                        testing::index_node_types(graph);
                        if (std::get<1>(GetParam())) {
                          EXPECT_TRUE(dir_graph::create_index(graph, "Album", "name"));
                        }
                      }};
};

TEST_P(CaseMappedText, PushedTestsGiveTheRowsOfTheWhereJudgedRowByRow) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.query);
    const auto pushed = rows(shape.query, true);
    const auto unpushed = rows(shape.query, false);
    ASSERT_TRUE(pushed.has_value()) << pushed.error();
    ASSERT_TRUE(unpushed.has_value()) << unpushed.error();
    EXPECT_EQ(*pushed, *unpushed);
    // The two results are known to be equal here, so testing one of them for emptiness is enough.
    EXPECT_EQ(pushed->empty(), !shape.some_rows);
  }
}

TEST_P(CaseMappedText, TheMappedPrefixFindsNamesOfEveryCase) {
  const auto found = rows("MATCH (a:Album) WHERE toLower(a.name) STARTS WITH 'the' RETURN a.id", true);
  ASSERT_TRUE(found.has_value()) << found.error();
  // "The Wall", "the end" and "THEATRE" all start with "the" once lowered. "Thé Ünion" becomes
  // "thé ünion", whose third letter is é, so it is not found: the mapping changes case but does
  // not strip accents.
  EXPECT_EQ(*found, (std::vector<std::string>{"end", "theatre", "wall"})) << "é stays é";
  // The six letters of "Straße" become the seven of "STRASSE", so equality holds only if the full
  // mapping is applied and not one that works letter by letter.
  const auto folded = rows("MATCH (a:Album) WHERE toUpper(a.name) = 'STRASSE' RETURN a.id", true);
  ASSERT_TRUE(folded.has_value()) << folded.error();
  EXPECT_EQ(*folded, (std::vector<std::string>{"street"}));
}

// Combines every storage with both settings of the index flag, so each test runs twice per
// storage.
INSTANTIATE_TEST_SUITE_P(Storages, CaseMappedText,
                         ::testing::Combine(::testing::ValuesIn(testing::kEveryStorage), ::testing::Bool()),
                         [](const auto& info) {
                           std::string name = testing::stored_as_name(std::get<0>(info.param));
                           // The suffix keeps the two runs on one storage apart, as test names
                           // within a suite must be unique.
                           if (std::get<1>(info.param)) name += " indexed";
                           // GoogleTest accepts only ASCII letters, digits and underscores in
                           // these names, so the blank before "indexed" becomes an underscore. The
                           // cast is needed because std::isalnum is undefined for negative char
                           // values.
                           std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                           return name;
                         });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
