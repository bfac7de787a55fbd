#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <type_traits>

#include <fmt/format.h>

#include "common/hash/siphash13.hpp"
#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/core/budget/memory_budget.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel_mcp/csv_http/result_files.hpp"
#include "ombrel_mcp/tools/cypher_exec.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "vireo/log/testing/scoped_capture.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using ombrel::datatypes::Value;
using ombrel::graph::session::ExecuteOutcome;

const csv_http::CsvHttpState kNotConfigured = csv_http::NotConfigured{};

// An outcome of one column `v` holding `rows`.
ExecuteOutcome outcome_of(std::vector<Value> values, std::string column = "v") {
  ExecuteOutcome outcome;
  outcome.result.columns = {std::move(column)};
  for (Value& value : values) outcome.result.rows.push_back({std::move(value)});
  return outcome;
}

// An outcome of `count` rows 0, 1, ... in column `n`.
ExecuteOutcome counting_rows(std::size_t count) {
  std::vector<Value> values;
  for (std::size_t i = 0; i < count; ++i) values.push_back(Value::int64(static_cast<std::int64_t>(i)));
  return outcome_of(std::move(values), "n");
}

// The text of a rendering that must succeed.
std::string render_text(const ExecuteOutcome& outcome, bool csv_format, const csv_http::CsvHttpState& state) {
  auto text = render_cypher_output(outcome, csv_format, state);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

std::string inline_text(const Value& value) {
  const std::string text = render_text(outcome_of({value}), false, kNotConfigured);
  const std::string head = "1 row(s):\nv\n";
  EXPECT_TRUE(text.starts_with(head)) << text;
  return text.substr(head.size(), text.size() - head.size() - 1);
}

// The CSV text of a result is counted against the budget its statement ran under; the inline
// table, at most 15 rows, is not held back by it.
TEST(CsvRender, TextPastTheStatementBudgetIsRefused) {
  ExecuteOutcome outcome = outcome_of({Value::string(std::string(5 << 20, 'x'))});
  outcome.memory = std::make_shared<const ombrel::graph::core::budget::MemoryBudget>(1);
  const auto csv = render_cypher_output(outcome, true, kNotConfigured);
  ASSERT_FALSE(csv.has_value());
  EXPECT_TRUE(csv.error().starts_with("Query used more than 1 MiB while executing FORMAT CSV output")) << csv.error();
  EXPECT_TRUE(render_cypher_output(outcome, false, kNotConfigured).has_value());
}

TEST(InlineRender, Table) {
  const std::string fifteen = render_text(counting_rows(15), false, kNotConfigured);
  EXPECT_TRUE(fifteen.starts_with("15 row(s):\nn\n0\n1\n")) << fifteen;
  EXPECT_TRUE(fifteen.ends_with("\n13\n14\n")) << fifteen;
  const std::string sixteen = render_text(counting_rows(16), false, kNotConfigured);
  EXPECT_TRUE(sixteen.starts_with("16 row(s) (showing first 15):\nn\n0\n")) << sixteen;
  EXPECT_TRUE(sixteen.ends_with("\n14\n")) << sixteen;

  EXPECT_EQ(render_text(counting_rows(0), false, kNotConfigured), "No results.");

  ExecuteOutcome two_columns;
  two_columns.result.columns = {"a", "b"};
  two_columns.result.rows = {{Value::int64(1), Value::string("x")}};
  EXPECT_EQ(render_text(two_columns, false, kNotConfigured), "1 row(s):\na\tb\n1\t\"x\"\n");

  const auto map = ombrel::datatypes::PropMap::from_borrowed(
      {{"k", Value::list({Value::int64(1), Value::null()})}, {"a", Value::boolean(false)}});
  const auto date = *ombrel::datatypes::Date::from_civil(2024, 3, 1);
  struct Case {
    Value value;
    const char* text;
  };
  const Case cases[] = {
      {Value::string("a\"b"), R"("a\"b")"},
      {Value::string("t\tn\n\\"), R"("t\tn\n\\")"},
      {Value::boolean(true), "true"},
      {Value::float64(2.0), "2"},
      {Value::float64(1.5), "1.5"},
      {Value::float64(std::nan("")), "NaN"},
      {Value::float64(-std::numeric_limits<double>::infinity()), "-inf"},
      {Value::int64(-7), "-7"},
      {Value::null(), "null"},
      {Value::node_ref(4), "node[4]"},
      {Value::map(map), R"({"a":false,"k":[1,null]})"},
      {Value::point(52.3, 4.9), "POINT(4.9 52.3)"},
      {Value::date_time(date), "2024-03-01"},
      {Value::duration(14, -2, 3600), "duration(M=14, D=-2, S=3600)"},
      {Value::timestamp({date, 3723, 0}), "2024-03-01T01:02:03"},
      {Value::timestamp({date, 3723, 250'000'000}), "2024-03-01T01:02:03.250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(inline_text(c.value), c.text);
  }
}

// The body of a FORMAT CSV outcome of `count` rows: "n\n0\n1\n...".
std::string csv_body_of(std::size_t count) {
  std::string body = "n\n";
  for (std::size_t i = 0; i < count; ++i) body += fmt::format("{}\n", i);
  return body;
}

constexpr std::string_view kRunningNote =
    "extensions.csv_http_server is running on this server but the CSV file could not be written, so this result is "
    "inline.";

csv_http::CsvHttpState serving(const fs::path& dir, std::uint16_t port) {
  return csv_http::Serving{std::make_shared<const csv_http::CsvHttpConfig>(csv_http::CsvHttpConfig{dir, {}, port})};
}

// The files in `dir`, none when it does not exist.
std::size_t files_in(const fs::path& dir) {
  std::error_code missing;
  fs::directory_iterator entries(dir, missing);
  return missing ? 0 : static_cast<std::size_t>(std::distance(entries, fs::directory_iterator()));
}

// A served CSV past its statement's budget is refused before any of it reaches the directory; one
// that fits is written and counted, so the side server can remove it.
TEST(CsvRender, ServedFilesAreCountedAndNoneOutgrowsTheBudget) {
  const ombrel::graph::storage::testing::TempDir dir;
  const fs::path csv_dir = dir / "csv";
  auto results = std::make_shared<csv_http::ResultFiles>();
  const csv_http::CsvHttpState state =
      csv_http::Serving{std::make_shared<const csv_http::CsvHttpConfig>(csv_http::CsvHttpConfig{csv_dir, {}, 8123, results})};
  ExecuteOutcome large = outcome_of({Value::string(std::string(5 << 20, 'x'))});
  large.memory = std::make_shared<const ombrel::graph::core::budget::MemoryBudget>(1);
  const auto refused = render_cypher_output(large, true, state);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Query used more than 1 MiB while executing FORMAT CSV output")) << refused.error();
  EXPECT_EQ(files_in(csv_dir), 0u);

  ASSERT_TRUE(render_cypher_output(counting_rows(2), true, state).has_value());
  EXPECT_EQ(files_in(csv_dir), 1u);
  results->remove_all();
  EXPECT_EQ(files_in(csv_dir), 0u);
}

TEST(CsvRender, Table) {
  // Not configured: up to 200 rows unchanged, then capped with the operator hint.
  const std::string two_hundred = csv_body_of(200);
  EXPECT_EQ(render_text(counting_rows(200), true, kNotConfigured), two_hundred);
  const std::string full = csv_body_of(201);
  EXPECT_EQ(render_text(counting_rows(201), true, kNotConfigured),
            two_hundred + fmt::format("\nFORMAT CSV truncated: showing the first 200 of 201 row(s) ({} bytes in full). "
                                      "Narrow the query (WHERE / LIMIT / SKIP / aggregate) to fit, or ask the operator "
                                      "to enable extensions.csv_http_server in the server manifest, which returns the "
                                      "complete CSV as a fetch URL instead of inline text.\n",
                                      full.size()));
  EXPECT_EQ(render_text(counting_rows(0), true, kNotConfigured), "n\n");

  // Failed: the body with the listener's note, also in the truncation hint.
  const std::string failed_note =
      "extensions.csv_http_server is configured on this server but its listener did not start, so the fetch URL it "
      "would have returned is unavailable (port 8123 in use). Ask the operator to free that port, or to drop the "
      "pinned `port:` from the manifest so the OS assigns a free one.";
  const csv_http::CsvHttpState failed = csv_http::Failed{"port 8123 in use"};
  EXPECT_EQ(render_text(counting_rows(2), true, failed), csv_body_of(2) + "\nFORMAT CSV: " + failed_note + "\n");
  EXPECT_TRUE(render_text(counting_rows(201), true, failed).ends_with("to fit. " + failed_note + "\n"));

  // Serving: the body goes to a file named by time and content, whole, with nothing beside it.
  const ombrel::graph::storage::testing::TempDir dir;
  const fs::path csv_dir = dir / "csv";
  const std::string answer = render_text(counting_rows(2), true, serving(csv_dir, 8123));
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(csv_dir)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("^ombrel-[0-9a-f]+-[0-9a-f]+\\.csv$"))) << name;
  EXPECT_EQ(file_bytes(files[0]), csv_body_of(2));
  const std::string url = "http://127.0.0.1:8123/" + name;
  EXPECT_EQ(answer, "FORMAT CSV: 2 row(s) written to " + url + "\nFetch with: curl " + url);
  EXPECT_TRUE(render_text(counting_rows(0), true, serving(csv_dir, 8123)).starts_with("FORMAT CSV: 0 row(s)"));

  // Serving over a directory that cannot be created: logged, then inline with the running note.
  vireo::log::testing::ScopedCapture log;
  std::ofstream(dir / "in-the-way") << "x";
  const std::string fallback = render_text(counting_rows(2), true, serving(dir / "in-the-way" / "csv", 8123));
  EXPECT_EQ(fallback, csv_body_of(2) + "\nFORMAT CSV: " + std::string(kRunningNote) + "\n");
  const auto events = log.events();
  ASSERT_EQ(log.count(vireo::log::Level::kWarn, "csv_http write_csv failed; falling back to inline"), 1u);
  const auto& event = events.back();
  EXPECT_EQ(event.target, "ombrel_mcp::tools::cypher_exec");
  ASSERT_EQ(event.fields.size(), 1u);
  EXPECT_EQ(event.fields[0].name, "error");
  EXPECT_TRUE(event.fields[0].text.starts_with("csv_http_server: failed to create directory ")) << event.fields[0].text;
}

TEST(CsvRender, QuotedCellsAndDiagnosticsFollowTheBody) {
  ExecuteOutcome outcome = outcome_of({Value::string("a,\"b\"\nc"), Value::null()}, "x,y");
  outcome.result.diagnostics.emplace().warnings = {"slow"};
  EXPECT_EQ(render_text(outcome, true, kNotConfigured), "\"x,y\"\n\"a,\"\"b\"\"\nc\"\n\n\nwarnings:\n  - slow\n");
}

TEST(CsvRecords, Table) {
  struct Case {
    std::string_view text;
    std::size_t records;
  };
  for (const Case& c : {Case{"a\nb\n", 2}, {"a\nb", 2}, {"\"x\r\ny\"\n", 1}, {"\"a\"\"b\"\n", 1}, {"a\r\nb\rc", 3},
                        {"", 0}, {"\n\n", 2}, {"\"open\nquote", 1}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(count_csv_records(c.text), c.records);
  }
}

// The output files are named by the graph library's SipHash-1-3, which is the common one.
static_assert(std::is_same_v<ombrel::datatypes::SipHasher13, common::hash::SipHasher13>);

TEST(RenderFile, NamedByZeroKeyHash) {
  // The zero-key hash of a body and its 0xFF byte names the file written for it.
  const ombrel::graph::storage::testing::TempDir dir;
  ExecuteOutcome outcome;
  outcome.result.columns = {"a", "b"};
  outcome.result.rows = {{Value::int64(1), Value::int64(2)}};
  render_text(outcome, true, serving(dir.path(), 1));
  const auto entry = *fs::directory_iterator(dir.path());
  EXPECT_TRUE(entry.path().filename().string().ends_with("-729012492a0d97fa.csv")) << entry.path();
  EXPECT_EQ(file_bytes(entry.path()), "a,b\n1,2\n");
}

TEST(Diagnostics, Order) {
  ExecuteOutcome outcome;
  EXPECT_EQ(cypher_diagnostics_block(outcome), "");
  outcome.result.diagnostics.emplace();
  EXPECT_EQ(cypher_diagnostics_block(outcome), "");
  outcome.result.diagnostics->retrieval = {ombrel::graph::languages::cypher::RetrievalDiagnostics::exact("no_index")};
  const std::string retrieval =
      "\nretrieval: "
      R"([{"actual_mode":"exact","fallback_reason":"no_index","requested_policy":"auto","store":null}])"
      "\n";
  EXPECT_EQ(cypher_diagnostics_block(outcome), retrieval);
  outcome.result.diagnostics->warnings = {"first", "second"};
  EXPECT_EQ(cypher_diagnostics_block(outcome), "\nwarnings:\n  - first\n  - second\n" + retrieval);
  EXPECT_EQ(render_text(outcome, false, kNotConfigured), "No results.\nwarnings:\n  - first\n  - second\n" + retrieval);
}

TEST(MutationAck, Table) {
  using Stats = ombrel::graph::languages::cypher::executor::MutationStats;
  ExecuteOutcome outcome;
  EXPECT_EQ(format_mutation_ack(outcome), "OK (write applied).");
  outcome.result.mutation_stats = Stats{};
  EXPECT_EQ(format_mutation_ack(outcome), "OK (no changes). [engine 0.17.1]");
  outcome.result.mutation_stats = Stats{.nodes_created = 2, .properties_set = 5};
  EXPECT_EQ(format_mutation_ack(outcome), "OK: 2 node(s) created, 5 property(ies) set. [engine 0.17.1]");
  outcome.result.mutation_stats = Stats{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(format_mutation_ack(outcome),
            "OK: 1 node(s) created, 2 relationship(s) created, 3 property(ies) set, 4 node(s) deleted, 5 "
            "relationship(s) deleted, 6 property(ies) removed. [engine 0.17.1]");
  outcome.result.mutation_stats = Stats{.indexes_added = 1};
  EXPECT_EQ(format_mutation_ack(outcome), "OK (no changes). [engine 0.17.1]");
}

}  // namespace
}  // namespace ombrel_mcp::tools
