/*
 * Holds a reader built for one expression to the results of the general evaluator, row by row. The
 * expected lines are not written out: the same reads go through the evaluator, and both outcomes
 * are formatted as text and compared, failures included. One reader serves many rows of changing
 * types, so anything it carries over from an earlier row must not distort a later one.
 */
#include "ombrel/graph/languages/cypher/executor/values/row_property_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/expression_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// Tracks and Venues in alternation, so that a reader's routes change with every row, each
// type holding its properties in its own order; ids, titles, a stored name and a stored type
// on some nodes only.
std::vector<FixtureNode> reader_nodes() {
  std::vector<FixtureNode> nodes;
  for (int i = 0; i < 12; ++i) {
    const bool track = i % 2 == 0;
    std::vector<std::pair<std::string, Value>> properties;
    if (track) {
      properties.emplace_back("bpm", Value::float64(i + 0.5));
      // Tracks 4 and 10 have no plays, so a property found on one Track may be absent from the
      // next.
      if (i % 3 != 1) properties.emplace_back("plays", Value::int64(120 + i));
      if (i % 4 == 0) properties.emplace_back("genre", Value::string(fmt::format("genre {}", i)));
      if (i == 4) properties.emplace_back("name", Value::string("stored name"));
    } else {
      if (i % 3 != 0) properties.emplace_back("genre", Value::string("hall"));
      properties.emplace_back("capacity", Value::int64(i * 100));
      // In a Venue bpm is a text placed after capacity, while in a Track it is a number placed
      // first. A reader that applied one type's position to the other would return a visibly wrong
      // value.
      properties.emplace_back("bpm", Value::string("not a number"));
      if (i == 5) properties.emplace_back("type", Value::string("stored type"));
    }
    // Ids are Null for nodes 4 and 9, and titles for 2, 5, 8 and 11, so built-in fields are also
    // read where they are empty.
    nodes.push_back({track ? "Track" : "Venue", i % 5 == 4 ? Value::null() : Value::string(fmt::format("id{}", i)),
                     i % 3 == 2 ? Value::null() : Value::string(fmt::format("title {}", i)), std::move(properties)});
  }
  return nodes;
}

// Each alias belongs to one type only: track_id means the id on a Track and is an ordinary missing
// property on a Venue, and hall_name works the other way round.
void declare_aliases(DirGraph& graph) {
  (*graph.id_field_aliases)["Track"] = "track_id";
  (*graph.title_field_aliases)["Venue"] = "hall_name";
}

// The list mixes stored, built-in, aliased and missing properties with expressions that are more
// than a property read, a variable m that no row binds, and p, which is bound on some rows.
// read_lines labels its output by index, so the parsed expressions must keep this order.
const char* const kReadTexts[] = {
    "n.bpm",   "n.plays",     "n.genre",    "n.capacity",  "n.title",   "n.id",      "n.name",
    "n.type",  "n.label",     "n.node_type", "n.track_id", "n.hall_name", "n.missing", "n.bpm + 1",
    "m.bpm",   "p.bpm",       "toString(n.capacity)",
};

// Every read of every row through one reader, the rows in the order given.
std::vector<std::string> read_lines(const CypherExecutor& executor, const std::vector<ast::Expression>& reads,
                                    const std::vector<ResultRow>& rows, bool by_reader) {
  std::vector<std::string> lines;
  for (std::size_t r = 0; r < reads.size(); ++r) {
    // Made once per expression, outside the row loop, so that it meets all the rows in turn as it
    // would in a query.
    RowPropertyReader reader(executor, reads[r]);
    for (const ResultRow& row : rows) {
      const auto value = by_reader ? reader.read(row) : executor.evaluate_expression(reads[r], row);
      lines.push_back(fmt::format("{}: {}", kReadTexts[r], outcome_line(value)));
    }
  }
  return lines;
}

TEST(RowPropertyReader, ReadsAsTheEvaluatorOnEveryStorage) {
  std::vector<ast::Expression> reads;
  for (const char* text : kReadTexts) reads.push_back(parsed_expression(text));
  const std::vector<FixtureNode> nodes = reader_nodes();
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::MappedBase, StoredAs::Forked,
                                 StoredAs::Disk, StoredAs::Mapped}) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored(storage, nodes, {}, declare_aliases);
    const QueryParams params;
    const CypherExecutor executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
    const auto scope = stored.graph().backend.begin_query();
    std::vector<ResultRow> rows;
    for (std::uint32_t node = 0; node < nodes.size(); ++node) {
      ResultRow& row = rows.emplace_back();
      row.nodes.insert("n", node);
      // Nodes 1, 5 and 9 also carry p as a projected map, so p.bpm is 3 there and unbound on the
      // other node rows.
      if (node % 4 == 1) {
        row.projected.insert("p", Value::map(datatypes::PropMap::from_pairs({{"bpm", Value::int64(3)}})));
      }
    }
    rows.emplace_back();  // binds nothing: every read goes to the evaluator
    ResultRow projected;
    // Here n is a projected integer and not a node, so the reader must not assume that n is found
    // among the row's nodes.
    projected.projected.insert("n", Value::int64(7));
    rows.push_back(std::move(projected));
    const auto expected = read_lines(executor, reads, rows, false);
    EXPECT_EQ(read_lines(executor, reads, rows, true), expected);
    // In reverse the reader first meets the rows without a node and then a Venue, where the
    // forward pass began with a Track; this catches results that depend on which row came first.
    std::vector<ResultRow> reversed(rows.rbegin(), rows.rend());
    EXPECT_EQ(read_lines(executor, reads, reversed, true), read_lines(executor, reads, reversed, false));
  }
}

// A node of a type the interner cannot name reads its type as Null, as the evaluator reads it.
TEST(RowPropertyReader, ATypeWithoutANameReadsAsTheEvaluator) {
  DirGraph graph;
  // Only x is registered, so the type "Ghost" has a key but no name that can be looked up.
  ASSERT_TRUE(graph.interner.get_or_intern("x"));
  storage::PropertyStorage properties;
  properties.replace_all({{fixture_key("x"), Value::int64(1)}});
  const auto node = graph.backend.add_node(
      dir_graph::NodeData{Value::string("g0"), Value::string("Boo"), fixture_key("Ghost"), std::move(properties)});
  ASSERT_TRUE(node.has_value());
  const QueryParams params;
  const CypherExecutor executor = CypherExecutor::with_params(graph, params, std::nullopt);
  ResultRow row;
  row.nodes.insert("n", *node);
  for (const char* text : {"n.type", "n.label", "n.name", "n.x", "n.title"}) {
    SCOPED_TRACE(text);
    const ast::Expression read = parsed_expression(text);
    // A new reader for each text means that the unnamed type is the first thing it meets, with
    // nothing carried over from another node.
    RowPropertyReader reader(executor, read);
    EXPECT_EQ(outcome_line(reader.read(row)), outcome_line(executor.evaluate_expression(read, row)));
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
