/*
 * Compares a LOAD CSV that matches two nodes per row and creates a relationship, run in batches,
 * with the same statement run clause by clause. A WITH inserted after the LOAD CSV forces the
 * second way, so one statement text serves both runs. Each run starts from an equal graph and is
 * reduced to text: the counts or the error, then the relationships and type metadata left behind.
 * The matched_edge_batches counter tells which way a run took, without which two clause-by-clause
 * runs could agree and prove nothing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/data_frame.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_source.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/write/matched_edge_load.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::ColumnType;
using datatypes::Value;
using dir_graph::DirGraph;

// The row generators take node numbers modulo this count, so their rows name tracks that exist.
constexpr int kTracks = 30;

// Tracks keyed by "hash" (t0 .. t29, titled "Song i"), artists keyed by "name" (a0 .. a4),
// numbers keyed by the integers 1 .. 3 and codes keyed by the texts "1" .. "3".
DirGraph music_graph() {
  DirGraph graph;
  datatypes::DataFrame tracks;
  std::vector<std::optional<std::string>> hashes;
  std::vector<std::optional<std::string>> titles;
  for (int i = 0; i < kTracks; ++i) {
    hashes.emplace_back(fmt::format("t{}", i));
    titles.emplace_back(fmt::format("Song {}", i));
  }
  EXPECT_TRUE(tracks.add_column("hash", ColumnType::String, std::move(hashes)).has_value());
  EXPECT_TRUE(tracks.add_column("title", ColumnType::String, std::move(titles)).has_value());
  // hash becomes the id field and title the title field, so a MATCH on hash looks up an id while
  // one on title does not.
  EXPECT_TRUE(mutation::add_nodes(graph, std::move(tracks), "Track", "hash", "title", std::nullopt).has_value());
  datatypes::DataFrame artists;
  std::vector<std::optional<std::string>> names;
  for (int i = 0; i < 5; ++i) names.emplace_back(fmt::format("a{}", i));
  EXPECT_TRUE(artists.add_column("name", ColumnType::String, std::move(names)).has_value());
  EXPECT_TRUE(mutation::add_nodes(graph, std::move(artists), "Artist", "name", std::nullopt, std::nullopt).has_value());
  datatypes::DataFrame numbers;
  std::vector<std::optional<std::int64_t>> values;
  std::vector<std::optional<std::string>> codes;
  // The same digits serve as integer ids for Number and as text ids for Code. CSV fields are
  // texts, so they may find a Code but never a Number.
  for (int i = 1; i <= 3; ++i) {
    values.emplace_back(i);
    codes.emplace_back(fmt::format("{}", i));
  }
  EXPECT_TRUE(numbers.add_column("number", ColumnType::Int64, std::move(values)).has_value());
  EXPECT_TRUE(mutation::add_nodes(graph, std::move(numbers), "Number", "number", std::nullopt, std::nullopt).has_value());
  datatypes::DataFrame coded;
  EXPECT_TRUE(coded.add_column("code", ColumnType::String, std::move(codes)).has_value());
  EXPECT_TRUE(mutation::add_nodes(graph, std::move(coded), "Code", "code", std::nullopt, std::nullopt).has_value());
  return graph;
}

// Setups, loads and the reading query all go through here. The file parameter is bound even for
// statements that do not use it.
std::expected<session::ExecuteOutcome, datatypes::OmError> run(DirGraph& graph, const std::string& text,
                                                                const std::filesystem::path& file) {
  session::QueryParams params;
  params["file"] = Value::string(file.string());
  session::ExecuteOptions options;
  options.params = params;
  // Lets LOAD CSV read the temporary file the test wrote.
  options.csv_import = load_csv::Unrestricted{};
  return session::execute_mut(graph, text, options);
}

// Every relationship with its ends, type and properties, by id; then each type's metadata.
std::string graph_text(DirGraph& graph) {
  // Ordering by id and printing it makes the order of creation part of the comparison: the same
  // relationships created in another order would give another text.
  const auto read = run(graph, "MATCH (s)-[r]->(t) RETURN id(r), type(r), id(s), id(t), properties(r) ORDER BY id(r)", {});
  EXPECT_TRUE(read.has_value()) << read.error().message();
  std::string text;
  // EXPECT does not stop the function, so a failed read returns here before its result is used.
  if (!read) return text;
  for (const auto& row : read->result.rows) {
    for (const Value& value : row) text += datatypes::debug_string(value) + " ";
    text += "\n";
  }
  for (const auto& [type, info] : *graph.connection_type_metadata) {
    text += type + ":";
    // Copied into a set so the names come out sorted and free of the order the metadata holds them
    // in.
    for (const std::string& source : std::set<std::string>(info.source_types.begin(), info.source_types.end())) {
      text += " from " + source;
    }
    for (const std::string& target : std::set<std::string>(info.target_types.begin(), info.target_types.end())) {
      text += " to " + target;
    }
    for (const auto& [name, kind] : info.property_types) text += " " + name + " " + kind;
    text += "\n";
  }
  return text;
}

// The statement's outcome and the graph it leaves, in text.
struct Outcome {
  // Either the counts of a finished statement or its message after "error: ".
  std::string result;
  std::string graph;
};

Outcome outcome_on(DirGraph& graph, const std::string& setup, const std::string& statement,
                   const std::filesystem::path& file) {
  // The setup runs as a statement of its own, so it stays in place when the load after it fails
  // and is rolled back.
  if (!setup.empty()) {
    const auto prepared = run(graph, setup, file);
    EXPECT_TRUE(prepared.has_value()) << prepared.error().message();
  }
  const auto loaded = run(graph, statement, file);
  std::string result;
  if (!loaded) {
    result = "error: " + loaded.error().message();
  } else {
    // A result that carries no statistics counts as zeros.
    const auto& stats = loaded->result.mutation_stats.value_or(MutationStats{});
    result = fmt::format("created {} relationships, {} properties; {} rows", stats.relationships_created,
                         stats.properties_set, loaded->result.rows.size());
  }
  // The graph is read after a failure as well, which is how the tests see that nothing of a failed
  // load remains.
  return {result, graph_text(graph)};
}

// Builds a new graph for each call, so two calls with the same setup start from equal states.
Outcome outcome_of(const std::string& setup, const std::string& statement, const std::filesystem::path& file) {
  DirGraph graph = music_graph();
  return outcome_on(graph, setup, statement, file);
}

// The same statement with a WITH after the LOAD CSV, which runs its clauses one by one.
std::string one_by_one(std::string statement) {
  const std::string marker = " AS row ";
  // Turns "AS row MATCH" into "AS row WITH row MATCH", which passes the same rows on. The
  // statement must contain the marker.
  return statement.insert(statement.find(marker) + marker.size(), "WITH row ");
}

// Row i runs from t(i % 30) to t((7i + 3) % 30) with score i % 7; row 1 is t1,t10,1. The row at
// empty_score_at gets an empty score, and -1 leaves none empty.
std::string numbered_rows(int rows, int empty_score_at) {
  std::string text = "source,target,score\n";
  for (int i = 0; i < rows; ++i) {
    const std::string score = i == empty_score_at ? "" : fmt::format("{}", i % 7);
    text += fmt::format("t{},t{},{}\n", i % kTracks, (i * 7 + 3) % kTracks, score);
  }
  return text;
}

// Both nodes are matched by hash, the id field of Track. toFloat turns an empty score into null,
// which leaves the property off the relationship, or breaks a NOT NULL constraint if the setup
// made one.
const std::string kSimilar =
    "LOAD CSV WITH HEADERS FROM $file AS row MATCH (a:Track {hash: row.source}) MATCH (b:Track {hash: row.target}) "
    "CREATE (a)-[:SIMILAR {score: toFloat(row.score)}]->(b)";

struct Case {
  std::string name;
  std::string csv;
  std::string statement;
  // Run before the load in both ways of running it; empty for none.
  std::string setup;
  bool batched;  // whether the statement's batches run as a whole
  // Empty when the statement must fail; the graph must then equal what the setup alone leaves.
  std::string expected_result;
};

// The row at bad_at has the byte 0xff as its score, which never occurs in valid UTF-8. As the rows
// before it are good, the load fails only once it gets that far.
std::string rows_with_bad_byte(int rows, int bad_at) {
  std::string text = "source,target,score\n";
  for (int i = 0; i < rows; ++i) text += fmt::format("t{},t{},{}\n", i % kTracks, (i + 1) % kTracks, i == bad_at ? "\xff" : "1");
  return text;
}

// The placeholders are replaced as plain text, not by fmt: of the two braces before key, the first
// stays as the opening of the Cypher map.
const std::string kCodes =
    "LOAD CSV WITH HEADERS FROM $file AS row MATCH (a:Track {hash: row.source}) MATCH (b:{label} {{key}: row.target}) "
    "CREATE (a)-[:TAGGED]->(b)";

// coded("Number", "number") gives MATCH (b:Number {number: row.target}). The 7 and 5 are the
// lengths of the placeholders, braces included.
std::string coded(std::string_view label, std::string_view key) {
  std::string text = kCodes;
  text.replace(text.find("{label}"), 7, label);
  text.replace(text.find("{key}"), 5, key);
  return text;
}

// Rows count only if both ends name a node. In the first case t1,t2 and t6,t7 do, the latter
// without a score, while nope and the empty id match nothing, so two relationships result. Equal
// rows each make their own relationship. With a repeated header name the later column wins:
// t1,t2,t3,1 reads source as t3. Properties written by CREATE do not show in the properties count,
// which is 0 even where scores are set.
std::vector<Case> load_cases() {
  // A missing field, or a field read from a row that is a list, matches nothing and is no error.
  // In the quoted case the doubled quote reads as t"3, which names no track, and 1,5 is one field
  // that toFloat makes null, leaving two relationships. Blank lines and short rows are allowed;
  // t2,t3 lacks only its score. The refusals at row 1200 come after a whole batch of a thousand
  // was written, so that batch has to be undone. Two cases expect no batches: the match on title
  // and the typed constraint.
  return {
      {"missing endpoints, an empty id and a null property", "source,target,score\nt1,t2,0.5\nt3,nope,1\nnope,t4,1\n,t5,1\nt6,t7,\n",
       kSimilar, "", true, "created 2 relationships, 0 properties; 0 rows"},
      {"duplicate rows make parallel relationships", "source,target,score\nt1,t2,1\nt1,t2,1\nt2,t1,2\n", kSimilar, "",
       true, "created 3 relationships, 0 properties; 0 rows"},
      {"a relationship that exists gets a parallel one", "source,target,score\nt1,t2,1\n", kSimilar,
       "MATCH (a:Track {hash: 't1'}), (b:Track {hash: 't2'}) CREATE (a)-[:SIMILAR {score: 9.0}]->(b)", true,
       "created 1 relationships, 0 properties; 0 rows"},
      {"batches of a thousand rows in file order", numbered_rows(2500, -1), kSimilar, "", true,
       "created 2500 relationships, 0 properties; 0 rows"},
      {"an incoming relationship to another label, keyed by id, with node properties",
       "source,target,score\nt1,a2,x\nt2,a9,y\nt3,a0,\n",
       "LOAD CSV WITH HEADERS FROM $file AS row MATCH (t:Track {id: row.source}) MATCH (a:Artist {name: row.target}) "
       "CREATE (a)<-[r:BY {note: row.score, song: t.title, artist: a.name}]-(t)",
       "", true, "created 2 relationships, 0 properties; 0 rows"},
      {"the second MATCH's node as the source", "source,target,score\nt1,t2,1\nt4,t5,2\n",
       "LOAD CSV WITH HEADERS FROM $file AS row MATCH (a:Track {hash: row.source}) MATCH (b:Track {hash: row.target}) "
       "CREATE (b)-[:SIMILAR {score: row.score}]->(a)",
       "", true, "created 2 relationships, 0 properties; 0 rows"},
      {"a field the header lacks", "source,target,score\nt1,t2,1\n",
       "LOAD CSV WITH HEADERS FROM $file AS row MATCH (a:Track {hash: row.origin}) MATCH (b:Track {hash: row.target}) "
       "CREATE (a)-[:SIMILAR]->(b)",
       "", true, "created 0 relationships, 0 properties; 0 rows"},
      {"no header: the row is a list", "t1,t2,1\nt3,t4,1\n",
       "LOAD CSV FROM $file AS row MATCH (a:Track {hash: row.source}) MATCH (b:Track {hash: row.target}) "
       "CREATE (a)-[:SIMILAR]->(b)",
       "", true, "created 0 relationships, 0 properties; 0 rows"},
      {"a MATCH on a property that is not the id", "source,target,score\nSong 1,t2,1\n",
       "LOAD CSV WITH HEADERS FROM $file AS row MATCH (a:Track {title: row.source}) MATCH (b:Track {hash: row.target}) "
       "CREATE (a)-[:SIMILAR]->(b)",
       "", false, "created 1 relationships, 0 properties; 0 rows"},
      {"a NOT NULL refusal in the second batch undoes the first", numbered_rows(1500, 1200), kSimilar,
       "CREATE CONSTRAINT FOR ()-[r:SIMILAR]-() REQUIRE r.score IS NOT NULL", true, ""},
      {"a PROPERTY TYPE refusal on the first row", "source,target,score\nt1,t2,1\n",
       "LOAD CSV WITH HEADERS FROM $file AS row MATCH (a:Track {hash: row.source}) MATCH (b:Track {hash: row.target}) "
       "CREATE (a)-[:SIMILAR {score: row.score}]->(b)",
       "CREATE CONSTRAINT FOR ()-[r:SIMILAR]-() REQUIRE r.score IS :: FLOAT", false, ""},
      {"quoted fields, a doubled quote and a separator inside quotes",
       "source,target,score\n\"t1\",\"t2\",\"2.5\"\n\"t\"\"3\",t4,1\nt5,\"t6\",\"1,5\"\n\"t7\"x,t8,1\n", kSimilar, "", true,
       "created 2 relationships, 0 properties; 0 rows"},
      {"the later of two equal header names", "source,target,source,score\nt1,t2,t3,1\nt4,t5,,1\n", kSimilar, "",
       true, "created 1 relationships, 0 properties; 0 rows"},
      {"empty fields and a row shorter than the header", "source,target,score\nt1,,1\n,,\nt2,t3\nt4\n\nt5,t6,\n", kSimilar,
       "", true, "created 2 relationships, 0 properties; 0 rows"},
      {"a text never names an integer id", "source,target\nt1,1\nt2,2.0\nt3, 3\n", coded("Number", "number"), "", true,
       "created 0 relationships, 0 properties; 0 rows"},
      {"a text names the id of the same text", "source,target\nt1,1\nt2,2\nt3,2.0\nt4,03\nt5,3\n", coded("Code", "code"), "",
       true, "created 3 relationships, 0 properties; 0 rows"},
      {"a bad byte in the second batch undoes the first", rows_with_bad_byte(1500, 1200), kSimilar, "", true, ""},
  };
}

// Rows that name nodes put before the data rows of `csv`, after its header when the statement
// reads one: enough rows that the first batch already looks up in the load's copy of the ids.
std::string padded(const std::string& csv, const std::string& statement) {
  std::string rows;
  // Sixty rows, each track twice as a source; the first is t0,t5,0.
  for (int i = 0; i < 2 * kTracks; ++i) rows += fmt::format("t{},t{},{}\n", i % kTracks, (i + 5) % kTracks, i);
  // Without headers the first line is data already, so the rows can go in front of it.
  if (statement.find("WITH HEADERS") == std::string::npos) return rows + csv;
  const std::size_t header_end = csv.find('\n') + 1;
  // The header must stay the first line, so the rows go in right after its line break.
  return csv.substr(0, header_end) + rows + csv.substr(header_end);
}

// Each case runs twice on new graphs, batched and clause by clause, and both the outcome and the
// graph must agree. The expected text then guards against both ways being wrong alike.
TEST(MatchedEdgeLoad, GivesTheRowsAndGraphTheClausesGiveOneByOne) {
  for (const Case& c : load_cases()) {
    SCOPED_TRACE(c.name);
    const storage::testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "rows.csv";
    // Binary mode keeps line breaks and the bad byte as given. The stream is a temporary, closed
    // at the end of this statement, so the file is complete before the load opens it.
    std::ofstream(file, std::ios::binary) << c.csv;
    // The counter belongs to no single graph and goes on counting across cases, so only the
    // difference around a run means anything.
    const std::uint64_t before = matched_edge_batches();
    const Outcome batched = outcome_of(c.setup, c.statement, file);
    // Checked in both directions: a case marked as not batched must leave the counter alone.
    EXPECT_EQ(matched_edge_batches() > before, c.batched);
    const std::uint64_t middle = matched_edge_batches();
    const Outcome plain = outcome_of(c.setup, one_by_one(c.statement), file);
    // If the rewritten statement ran in batches too, the comparison below would set the batched
    // way against itself.
    EXPECT_EQ(matched_edge_batches(), middle) << "the WITH keeps the clauses one by one";
    EXPECT_EQ(batched.result, plain.result);
    EXPECT_EQ(batched.graph, plain.graph);
    if (!c.expected_result.empty()) {
      EXPECT_EQ(batched.result, c.expected_result);
    } else {
      EXPECT_TRUE(batched.result.starts_with("error: ")) << batched.result;
      // The DELETE matches no track, so this run leaves the graph as the setup made it, through
      // the same helpers as the failed load.
      EXPECT_EQ(batched.graph, outcome_of(c.setup, "MATCH (n:Track {hash: 'none'}) DELETE n", file).graph) << "all rolled back";
    }
  }
}

// The same cases with rows enough before them that every id of the load is looked up in its
// copy of the label's ids, from the first batch on.
TEST(MatchedEdgeLoad, RowsLookedUpInTheCopyGiveWhatTheClausesGiveOneByOne) {
  for (const Case& c : load_cases()) {
    SCOPED_TRACE(c.name);
    const storage::testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "rows.csv";
    // The case's own rows now come after sixty others; both runs read this same file.
    std::ofstream(file, std::ios::binary) << padded(c.csv, c.statement);
    const Outcome batched = outcome_of(c.setup, c.statement, file);
    const Outcome plain = outcome_of(c.setup, one_by_one(c.statement), file);
    EXPECT_EQ(batched.result, plain.result);
    EXPECT_EQ(batched.graph, plain.graph);
    // The rows in front create relationships of their own, so the counts in expected_result no
    // longer hold. Only whether the case must fail is taken from it.
    if (c.expected_result.empty()) {
      EXPECT_TRUE(batched.result.starts_with("error: ")) << batched.result;
      EXPECT_EQ(batched.graph, outcome_of(c.setup, "MATCH (n:Track {hash: 'none'}) DELETE n", file).graph) << "all rolled back";
    }
  }
}

// A load whose first batch finds its nodes in the label's id index and whose later batches
// look in a copy of it, the rows of a source side by side as exports list them, with ids that
// name no node and empty ids among them.
TEST(MatchedEdgeLoad, RowsFindTheSameNodesBeforeAndAfterTheIdsAreCopied) {
  // More tracks than the 3000 rows below can name as sources, since three rows in a row share one.
  constexpr int kMany = 4500;
  DirGraph many;
  datatypes::DataFrame tracks;
  std::vector<std::optional<std::string>> hashes;
  for (int i = 0; i < kMany; ++i) hashes.emplace_back(fmt::format("t{}", i));
  ASSERT_TRUE(tracks.add_column("hash", ColumnType::String, std::move(hashes)).has_value());
  ASSERT_TRUE(mutation::add_nodes(many, std::move(tracks), "Track", "hash", std::nullopt, std::nullopt).has_value());
  std::string csv = "source,target,score\n";
  for (int i = 0; i < 3000; ++i) {
    // Rows 6, 7 and 8 all have source t14, as i / 3 is 2 for each. Every 97th row, from row 5 on,
    // has an empty source instead, and three in every 89 say gone, which names no track, so the
    // runs of equal sources are also broken up.
    const std::string source = i % 97 == 5 ? "" : i % 89 < 3 ? "gone" : fmt::format("t{}", (i / 3) * 7 % kMany);
    // The modulus goes 50 past the last track, so some targets name no node: row 145 gets t4506,
    // while the last track is t4499.
    csv += fmt::format("{},t{},{}\n", source, (i * 31 + 11) % (kMany + 50), i % 5);
  }
  const storage::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "rows.csv";
  std::ofstream(file, std::ios::binary) << csv;
  // Cloned before the first load, which changes the original.
  DirGraph plain_graph = *many.clone();
  const std::uint64_t before = matched_edge_batches();
  const Outcome batched = outcome_on(many, "", kSimilar, file);
  // 3000 rows in batches of a thousand. The exact number matters here, as the later batches are
  // the ones that use the copied ids.
  EXPECT_EQ(matched_edge_batches() - before, 3u);
  const Outcome plain = outcome_on(plain_graph, "", one_by_one(kSimilar), file);
  EXPECT_EQ(batched.result, plain.result);
  EXPECT_EQ(batched.graph, plain.graph);
  // At most 183 of the 3000 rows can miss: 31 with an empty source, 102 that say gone and 50 with
  // a target past the last track. The count therefore lies between 2817 and 2999 and starts with a
  // 2, which two equally empty results would not.
  EXPECT_TRUE(batched.result.starts_with("created 2")) << batched.result;
}

// Ten Track nodes t0 .. t9 on the storage asked for, their type indexed.
testing::StoredGraph stored_tracks(testing::StoredAs storage) {
  std::vector<testing::FixtureNode> nodes;
  for (int i = 0; i < 10; ++i) {
    nodes.push_back({"Track", Value::string(fmt::format("t{}", i)), Value::string(fmt::format("Song {}", i)), {}});
  }
  // No relationships are stored, so the ones compared later all come from the load.
  return testing::StoredGraph(storage, nodes, {}, testing::index_node_types);
}

// Runs one load on six kinds of storage, with and without a constraint that refuses it. Batches
// must be used on each of them, and the result must equal the clause-by-clause run on the same
// storage.
TEST(MatchedEdgeLoad, EveryStorageGetsWhatTheClausesGiveOneByOne) {
  const storage::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "rows.csv";
  std::string csv = "source,target,score\n";
  // Targets run from t0 to t10, and t10 does not exist, so row 3 (t3,t10) creates nothing. Row
  // 1050 has the empty score; it reads t0,t5, two tracks that exist, so its relationship really
  // meets the constraint, in the second batch.
  for (int i = 0; i < 1100; ++i) csv += fmt::format("t{},t{},{}\n", i % 10, (i * 3 + 1) % 11, i == 1050 ? "" : "1");
  std::ofstream(file, std::ios::binary) << csv;
  const std::string load =
      "LOAD CSV WITH HEADERS FROM $file AS row MATCH (a:Track {id: row.source}) MATCH (b:Track {id: row.target}) "
      "CREATE (a)-[:SIMILAR {score: toInteger(row.score)}]->(b)";
  // With this in place the null score of row 1050 refuses the load; without it the relationship is
  // created with no score.
  const std::string not_null = "CREATE CONSTRAINT FOR ()-[r:SIMILAR]-() REQUIRE r.score IS NOT NULL";
  for (const testing::StoredAs storage : {testing::StoredAs::OwnMap, testing::StoredAs::Columnar,
                                          testing::StoredAs::MappedBase, testing::StoredAs::Forked,
                                          testing::StoredAs::Mapped, testing::StoredAs::Disk}) {
    SCOPED_TRACE(testing::stored_as_name(storage));
    for (const std::string& setup : {std::string(), not_null}) {
      SCOPED_TRACE(setup);
      auto batched_graph = stored_tracks(storage);
      const std::uint64_t before = matched_edge_batches();
      const Outcome batched = outcome_on(batched_graph.graph(), setup, load, file);
      EXPECT_GT(matched_edge_batches(), before);
      // Built anew instead of cloned, so the second run has the same storage kind and starts
      // without the first load's relationships.
      auto plain_graph = stored_tracks(storage);
      const Outcome plain = outcome_on(plain_graph.graph(), setup, one_by_one(load), file);
      EXPECT_EQ(batched.result, plain.result);
      EXPECT_EQ(batched.graph, plain.graph);
      // The load must fail exactly when the constraint was set up, so equal texts from two wrong
      // runs do not pass.
      EXPECT_EQ(batched.result.starts_with("error: "), !setup.empty()) << batched.result;
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::write
