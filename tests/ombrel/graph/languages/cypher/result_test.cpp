/*
 * Checks the small value types behind a query result: name-to-value bindings, result rows,
 * retrieval diagnostics with their JSON, and CSV field quoting. Bindings keep their pairs in a
 * list in insertion order, and a row is built from four such lists, so row copies are tested by
 * changing the copy and reading the source again. Diagnostics are compared whole, absent fields
 * included. The tests share no state and can run in any order.
 */
#include "ombrel/graph/languages/cypher/result.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ombrel::graph::languages::cypher {
namespace {

using datatypes::Value;
using executor::Bindings;
using executor::EdgeBinding;
using executor::PathBinding;

TEST(ResultTypes, Bindings) {
  Bindings<Value> values;
  EXPECT_EQ(values.get("n"), nullptr) << "an empty list binds nothing";
  values.insert("n", Value::int64(1));
  EXPECT_EQ(values.get("N"), nullptr) << "names compare as exact bytes";
  EXPECT_EQ(values.get("n "), nullptr);

  // Inserting a name that is already bound overwrites its value and keeps its place: a=1, b=2, a=3
  // leaves two entries, a=3 first and b=2 second.
  Bindings<std::uint32_t> nodes;
  nodes.insert("a", 1);
  nodes.insert("b", 2);
  nodes.insert("a", 3);
  ASSERT_EQ(nodes.entries.size(), 2u);
  EXPECT_EQ(nodes.entries[0], (std::pair<std::string, std::uint32_t>{"a", 3})) << "replaced in place";
  EXPECT_EQ(nodes.entries[1], (std::pair<std::string, std::uint32_t>{"b", 2}));
  ASSERT_NE(nodes.get("a"), nullptr);
  EXPECT_EQ(*nodes.get("a"), 3u);
}

TEST(ResultTypes, RowCopiesAreIndependent) {
  ResultRow row;
  row.nodes.insert("n", 4);
  row.relationships.insert("r", EdgeBinding{4, 5, 9});
  row.paths.insert("p", PathBinding{4, 1, {{storage::InternedKey{7}, 5, 9}}});
  row.projected.insert("x", Value::string("kept"));

  ResultRow copy = row;
  copy.nodes.insert("n", 8);
  copy.nodes.insert("m", 1);
  copy.relationships.insert("r", EdgeBinding{1, 2, 3});
  // Reaches into the copied path itself, since replacing the binding with insert would not show
  // whether the steps inside it are shared with the source row.
  copy.paths.entries[0].second.steps.clear();
  copy.projected.insert("x", Value::string("changed"));

  EXPECT_EQ(*row.nodes.get("n"), 4u);
  EXPECT_EQ(row.nodes.get("m"), nullptr);
  EXPECT_EQ(*row.relationships.get("r"), (EdgeBinding{4, 5, 9}));
  ASSERT_EQ(row.paths.get("p")->steps.size(), 1u);
  EXPECT_EQ(row.paths.get("p")->steps[0].edge, 9u);
  EXPECT_EQ(row.projected.get("x")->as_string(), "kept");
}

TEST(ResultTypes, RetrievalDiagnostics) {
  const auto no_index = RetrievalDiagnostics::exact("no_index");
  EXPECT_EQ(no_index, (RetrievalDiagnostics{"auto", "exact", "no_index", std::nullopt}));
  EXPECT_EQ(no_index, RetrievalDiagnostics::exact("no_index"));
  EXPECT_NE(no_index, RetrievalDiagnostics::exact("stale_index"));
  auto with_store = no_index;
  with_store.store = "Track.similarity";
  EXPECT_NE(no_index, with_store) << "an absent store equals only an absent store";
  auto without_reason = no_index;
  without_reason.fallback_reason.reset();
  EXPECT_NE(no_index, without_reason);

  // The fallback keeps the store of the diagnostics it is given and replaces the reason, here
  // no_index by ordering_requires_exact.
  const auto replaced = RetrievalDiagnostics::fallback(with_store, "ordering_requires_exact");
  EXPECT_EQ(replaced, (RetrievalDiagnostics{"auto", "exact", "ordering_requires_exact", "Track.similarity"}));

  const std::vector<RetrievalDiagnostics> recorded = {no_index, with_store};
  EXPECT_TRUE(contains_retrieval(recorded, RetrievalDiagnostics::exact("no_index")));
  EXPECT_FALSE(contains_retrieval(recorded, replaced));
  EXPECT_FALSE(contains_retrieval({}, no_index));
}

TEST(ResultTypes, RetrievalJson) {
  const std::vector<RetrievalDiagnostics> one = {RetrievalDiagnostics::exact("no_index")};
  // Object keys come out in alphabetical order, as nlohmann::json sorts them by default, and an
  // absent optional is written as null rather than left out.
  EXPECT_EQ(retrieval_diagnostics_json(one).dump(),
            R"([{"actual_mode":"exact","fallback_reason":"no_index","requested_policy":"auto","store":null}])");
  EXPECT_EQ(retrieval_diagnostics_json({}).dump(), "[]");
  const std::vector<RetrievalDiagnostics> two = {RetrievalDiagnostics{"exact", "hnsw", std::nullopt, "Track.v"},
                                                 RetrievalDiagnostics::exact("a")};
  EXPECT_EQ(retrieval_diagnostics_json(two).dump(),
            R"([{"actual_mode":"hnsw","fallback_reason":null,"requested_policy":"exact","store":"Track.v"},)"
            R"({"actual_mode":"exact","fallback_reason":"a","requested_policy":"auto","store":null}])");
}

TEST(ResultTypes, CsvField) {
  // A field is quoted when it holds a comma, a double quote, a carriage return or a line feed, and
  // inner quotes are doubled, so a lone quote becomes four. Spaces, tabs and non-ASCII letters
  // alone do not cause quoting.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"abc", "abc"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"\"", "\"\"\"\""},
      {"\r", "\"\r\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {" tab\there é ", " tab\there é "},
  };
  for (const auto& [field, written] : cases) {
    SCOPED_TRACE(field);
    std::string out = "x;";
    csv_field(out, field);
    EXPECT_EQ(out, "x;" + std::string(written)) << "appended after what the output held";
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher
