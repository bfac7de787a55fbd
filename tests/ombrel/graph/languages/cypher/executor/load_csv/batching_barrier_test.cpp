/*
 * Checks which clauses after a LOAD CSV keep its rows from being handled in batches, and the
 * wording of each reason. A result without a value means batching is possible. Most cases go
 * through the parser with a fixed LOAD CSV prefix; clauses that cannot be reached that way are
 * built by hand and passed directly. The last test covers the message in which such a reason ends
 * up when the file is too large.
 */
#include "ombrel/graph/languages/cypher/executor/load_csv/batching_barrier.hpp"

#include <gtest/gtest.h>

#include <span>

#include "ombrel/graph/languages/cypher/ast/tree_builders.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"

namespace ombrel::graph::languages::cypher::executor::load_csv {
namespace {

using namespace ast;  // NOLINT: the clause forms

// The reason for the clauses after the leading LOAD CSV of `query`.
std::optional<std::string> barrier_after_load(const std::string& query) {
  auto parsed = parser::parse_cypher("LOAD CSV WITH HEADERS FROM 'f.csv' AS row " + query);
  EXPECT_TRUE(parsed.has_value()) << query << ": " << parsed.error().message();
  // The expectation above does not stop the test, so this return keeps the lines below from
  // reading a failed parse.
  if (!parsed) return "unparsed";
  EXPECT_TRUE(std::holds_alternative<LoadCsvClause>(parsed->clauses.front().form));
  // The leading LOAD CSV is left out, since a second one in the span is itself a reason. The span
  // only views the clauses, which live until this call returns.
  return batching_barrier(std::span(parsed->clauses).subspan(1));
}

TEST(BatchingBarrier, Table) {
  struct Case {
    const char* query;
    std::optional<std::string> reason;
  };
  // Clauses that need the whole input, such as sorting, counting or deduplicating, give a reason;
  // those that act row by row give none. An aggregate is found even when nested, as in
  // size(collect(row.v)). With several barriers the first in clause order is reported, so WITH
  // DISTINCT wins over the ORDER BY after it.
  const Case cases[] = {
      {"RETURN DISTINCT row", "RETURN DISTINCT dedupes across the whole result"},
      {"RETURN count(*)", "RETURN aggregates over the whole result"},
      {"RETURN row.k, size(collect(row.v)) AS n", "RETURN aggregates over the whole result"},
      {"WITH DISTINCT row.k AS k RETURN k", "WITH DISTINCT dedupes across the whole result"},
      {"WITH row.k AS k, count(*) AS n RETURN k, n", "WITH aggregates over the whole result"},
      {"RETURN row ORDER BY row.k", "ORDER BY sorts the whole result"},
      {"RETURN row SKIP 2", "SKIP counts across the whole result"},
      {"RETURN row LIMIT 2", "LIMIT counts across the whole result"},
      {"RETURN row UNION RETURN 1 AS row", "UNION combines whole result sets"},
      {"CALL db.labels() YIELD label RETURN label", "CALL yields rows independently of the input rows"},
      {"CALL { RETURN 1 AS one } RETURN one", "an uncorrelated CALL { } subquery body runs once per invocation"},
      {"WITH DISTINCT row ORDER BY row.k RETURN row", "WITH DISTINCT dedupes across the whole result"},
      {"MATCH (n:Track) WHERE n.id = row.id UNWIND [1, 2] AS i CREATE (m:Copy) SET m.i = i MERGE (k:Key) "
       "REMOVE n.old FOREACH (x IN [1] | SET m.x = x) WITH n, m, row RETURN n, m, row",
       std::nullopt},
      {"OPTIONAL MATCH (n {id: row.id}) DETACH DELETE n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(barrier_after_load(c.query), c.reason);
  }
}

TEST(BatchingBarrier, ClausesTheParserCannotPlaceAfterLoadCsv) {
  // The RETURN is neither distinct nor aggregating, so HAVING alone must produce the reason.
  ReturnClause having{{ReturnItem{ast::testing::var("row"), std::nullopt}}, false, std::nullopt, false, std::nullopt};
  having.having =
      ast::testing::compare(ast::testing::prop("row", "k"), ComparisonOp::Equals, ast::testing::int_lit(1));
  // An empty clause list is no barrier. Clauses without a reason of their own fall back to a
  // description of the clause followed by "is not batchable", which for the spatial join includes
  // both node types.
  const std::pair<std::vector<Clause>, std::optional<std::string>> cases[] = {
      {{}, std::nullopt},
      {{Clause{having}}, "HAVING filters post-aggregation"},
      {{Clause{LoadCsvClause{false, ast::testing::lit(datatypes::Value::string("g.csv")), "other", std::nullopt}}},
       "LOAD CSV cannot appear twice"},
      {{Clause{SchemaCommand{SchemaCommand::ShowIndexes{}}}}, "schema DDL is a standalone statement"},
      {{Clause{FusedCountAll{"c"}}}, "FusedCountAll is not batchable"},
      {{Clause{SpatialJoin{"c", "p", "Country", "City", SpatialProbeKind::Location, std::nullopt}}},
       "SpatialJoin :Country \u2287 :City is not batchable"},
  };
  for (const auto& [clauses, reason] : cases) {
    SCOPED_TRACE(reason.value_or("none"));
    EXPECT_EQ(batching_barrier(clauses), reason);
  }
}

TEST(BatchingBarrier, CeilingMessage) {
  // The reason is inserted mid-sentence after "because", so reason texts must read as clauses
  // without a final full stop. The row ceiling of 1000000 is part of the pinned text.
  EXPECT_EQ(csv_ceiling_message("ORDER BY sorts the whole result", "/data/big.csv"),
            "LOAD CSV cannot stream this query because ORDER BY sorts the whole result, so every row must be held in "
            "memory at once \u2014 and /data/big.csv has more than 1000000 rows. Restructure the query so the clauses "
            "after LOAD CSV act on one row at a time (CREATE / MERGE / SET / DELETE ingest streams at any file size), "
            "or aggregate the file outside the query.");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::load_csv
