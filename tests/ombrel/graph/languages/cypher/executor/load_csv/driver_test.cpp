/*
 * Runs whole LOAD CSV queries through `CypherExecutor` and checks rows, batch counts, row caps,
 * refusals and profile figures. The fixture owns the graph, the parameters and an executor that
 * starts with unrestricted file access; `run` puts the file's path into `$file` before executing a
 * query. Clauses that work row by row are run once per batch of 1000 rows, while an aggregate
 * needs the whole file gathered first, which is why a ceiling on held rows exists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/batching_barrier.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/numbered_csv.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

using load_csv::testing::NumberedCsv;

class LoadCsvDriver : public ::testing::Test {
 protected:
  LoadCsvDriver() { executor_.csv_import = load_csv::Unrestricted{}; }

  // The executor was built while `params_` was still empty, so queries on `$file` rely on it
  // seeing later changes to that map. Without a `cap` the result is not cut.
  Outcome<CypherResult> run(const std::string& text, const std::filesystem::path& file,
                            std::optional<std::uint64_t> cap = std::nullopt) {
    params_["file"] = Value::string(file.string());
    return executor_.execute_with_cap(cypher::testing::parsed_query(text), cap);
  }

  // `graph_` and `params_` must be declared before `executor_`, which is built from both and is
  // destroyed before them.
  DirGraph graph_;
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(graph_, params_, std::nullopt);
};

TEST_F(LoadCsvDriver, PerRowClausesRunBatchByBatchInFileOrder) {
  const NumberedCsv csv(2500);
  // The counter keeps running across queries, so the tests compare its growth and not its value.
  const std::uint64_t before = load_csv_batch_runs();
  const auto result = run("LOAD CSV WITH HEADERS FROM $file AS row RETURN row", csv.path());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(load_csv_batch_runs(), before + 3) << "1000, 1000 and 500 rows";
  EXPECT_EQ(result->columns, std::vector<std::string>{"row"});
  ASSERT_EQ(result->rows.size(), 2500u);
  // The first row, the two on either side of the first batch edge (999 and 1000) and the last: a
  // swapped or dropped batch would shift the ids.
  for (const std::size_t i : {0u, 999u, 1000u, 2499u}) {
    const Value& row = result->rows[i][0];
    ASSERT_TRUE(row.is(datatypes::Kind::Map)) << i;
    EXPECT_EQ(datatypes::debug_string(row),
              fmt::format("Map(PropMap([(\"id\", String(\"{}\")), (\"name\", String(\"name{}\"))]))", i, i));
  }
}

TEST_F(LoadCsvDriver, AnAggregateAfterwardsRunsOnceOverTheWholeFile) {
  const NumberedCsv csv(2500);
  const std::uint64_t before = load_csv_batch_runs();
  const auto result = run("LOAD CSV WITH HEADERS FROM $file AS row RETURN count(*) AS c", csv.path());
  ASSERT_TRUE(result.has_value()) << result.error();
  // Run per batch, the count would come out as 1000, 1000 and 500 in three rows instead of one
  // 2500.
  EXPECT_EQ(load_csv_batch_runs(), before + 1);
  ASSERT_EQ(result->rows.size(), 1u);
  EXPECT_EQ(datatypes::debug_string(result->rows[0][0]), "Int64(2500)");
}

TEST_F(LoadCsvDriver, MoreRowsThanCanBeHeldFailWithTheCannotStreamText) {
  // One row past the ceiling is the smallest file that must fail.
  const NumberedCsv csv(load_csv::kCsvMaxHeldRows + 1);
  const auto result = run("LOAD CSV WITH HEADERS FROM $file AS row RETURN count(*)", csv.path());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), load_csv::csv_ceiling_message("RETURN aggregates over the whole result",
                                                          std::filesystem::canonical(csv.path()).string()));
}

TEST_F(LoadCsvDriver, TheRowCapCutsTheGatheredRows) {
  const NumberedCsv csv(5);
  ::testing::internal::CaptureStderr();
  const auto capped = run("LOAD CSV WITH HEADERS FROM $file AS row RETURN row", csv.path(), 2);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(capped.has_value()) << capped.error();
  EXPECT_EQ(capped->rows.size(), 2u);
  // `truncated_from` is the row count before the cut: 5 rows under a cap of 2 give 2 and 5. Under
  // the cap of 10 below, the limit is still reported but `truncated_from` stays empty.
  ASSERT_TRUE(capped->diagnostics.has_value());
  EXPECT_EQ(capped->diagnostics->row_limit, 2u);
  EXPECT_EQ(capped->diagnostics->truncated_from, 5u);
  EXPECT_NE(printed.find(row_limit_warning(2, 5)), std::string::npos) << printed;

  const auto roomy = run("LOAD CSV WITH HEADERS FROM $file AS row RETURN row", csv.path(), 10);
  ASSERT_TRUE(roomy.has_value()) << roomy.error();
  EXPECT_EQ(roomy->rows.size(), 5u);
  EXPECT_EQ(roomy->diagnostics->row_limit, 10u);
  EXPECT_FALSE(roomy->diagnostics->truncated_from.has_value());
}

TEST_F(LoadCsvDriver, SourcesThatNameNoFileAreRefused) {
  const NumberedCsv csv(1);
  params_["nothing"] = Value();
  struct Case {
    const char* query;
    std::string error;
  };
  const Case cases[] = {
      {"LOAD CSV FROM $nothing AS row RETURN row",
       "LOAD CSV FROM evaluated to null \u2014 check the parameter you passed"},
      {"LOAD CSV FROM 1 AS row RETURN row", "LOAD CSV FROM expects a string path or file:// URL, got Int64"},
      {"LOAD CSV FROM $missing AS row RETURN row", ""},  // the evaluation's own error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = run(c.query, csv.path());
    ASSERT_FALSE(result.has_value());
    // An empty `error` asks just for a failure, because the wording of that case belongs to
    // expression evaluation.
    if (!c.error.empty()) {
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // The policy text must win for a parameter, a file URL and a file that does not exist, so a
  // disabled connection does not reveal which files are there.
  executor_.csv_import = load_csv::Disabled{};
  for (const std::string& source : {std::string("$file"), fmt::format("'file://{}'", csv.path().string()),
                                   std::string("'missing.csv'")}) {
    SCOPED_TRACE(source);
    const auto result = run(fmt::format("LOAD CSV FROM {} AS row RETURN row", source), csv.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), load_csv::kLoadCsvDisabledMessage);
  }
}

TEST_F(LoadCsvDriver, ProfileListsTheLoadAndTheMergedBatches) {
  const NumberedCsv csv(1500);
  params_["file"] = Value::string(csv.path().string());
  ast::CypherQuery query = cypher::testing::parsed_query("LOAD CSV WITH HEADERS FROM $file AS row RETURN row");
  query.profile = true;
  std::vector<ClauseStats> profile;
  // This call bypasses `run`, so `$file` is set by hand above. The second clause runs on batches
  // of 1000 and 500 rows, yet must appear as one entry with 1500 in and out; the load starts from
  // an empty set and so has 0 rows in.
  const auto set = executor_.execute_clauses_profiled(query, ResultSet{}, &profile);
  ASSERT_TRUE(set.has_value()) << set.error();
  ASSERT_EQ(profile.size(), 2u);
  EXPECT_EQ(profile[0].rows_in, 0u);
  EXPECT_EQ(profile[0].rows_out, 1500u);
  EXPECT_EQ(profile[1].rows_in, 1500u);
  EXPECT_EQ(profile[1].rows_out, 1500u);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
