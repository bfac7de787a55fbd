/*
 * Checks how procedure names are looked up, which procedures count as writing, and what the
 * listing procedure returns. The tests read the real PROCEDURES table, and several expect fixed
 * positions, totals or texts. Adding, removing or moving an entry therefore means updating those
 * numbers here. Positions from registry_position count from 1, while rows of list_procedures count
 * from 0, so position 43 and row 42 are the same entry.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/procedure_registry.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

// The 1-based registry position of the entry `name` finds; 0 for none.
std::size_t registry_position(std::string_view name) {
  // The subtraction is defined only because find_procedure returns a pointer into PROCEDURES
  // itself; a pointer to a copy would make the position meaningless.
  const ProcedureEntry* entry = find_procedure(name);
  return entry == nullptr ? 0 : static_cast<std::size_t>(entry - PROCEDURES.data()) + 1;
}

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char can hold for non-ASCII bytes.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

std::string projected_text(const ResultRow& row, std::string_view column) {
  const datatypes::Value* value = row.projected.get(column);
  // A bound string shows as String("..."), so the bare word cannot be mistaken for one.
  return value == nullptr ? "unbound" : datatypes::debug_string(*value);
}

TEST(FindProcedure, FoldsAsciiLettersOnly) {
  struct Case {
    const char* name;
    std::size_t position;  // 0: none
  };
  // Names must match in full: the trailing blank is not trimmed, and the empty name finds nothing.
  const Case cases[] = {
      {"PAGERANK", 1},
      {"PageRank", 1},
      {"Betweenness_Centrality", 2},
      {"db.relationshiptypes", 43},
      {"DB.CDC.QUERY", 61},
      {"Transitivity", 12},  // an alias, not the rule transitivity_violation
      {"pagerank ", 0},
      {"ombrel.pagerank", 0},  // the prefix is the dispatch's to strip
      {"\u212A_core", 0},      // KELVIN SIGN, which only Unicode folding makes k
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(registry_position(c.name), c.position) << c.name;
}

TEST(FindProcedure, EveryNameAndAliasIsUniqueAndFindsItsOwnEntry) {
  std::set<std::string> seen;
  for (const ProcedureEntry& entry : PROCEDURES) {
    // Names are lowered before insertion because lookup ignores ASCII case, so two entries that
    // differ in case alone would hide one another.
    EXPECT_TRUE(seen.insert(ascii_lowered(entry.name)).second) << entry.name;
    // Compares addresses, so a name that resolves to another entry fails even if the two look
    // alike.
    EXPECT_EQ(find_procedure(entry.name), &entry) << entry.name;
    for (const std::string_view alias : entry.aliases) {
      EXPECT_TRUE(seen.insert(ascii_lowered(alias)).second) << alias;
      EXPECT_EQ(find_procedure(alias), &entry) << alias;
    }
    EXPECT_FALSE(entry.yield_columns.empty()) << entry.name;
    EXPECT_FALSE(entry.description.empty()) << entry.name;
  }
  EXPECT_EQ(seen.size(), 71u);  // 61 names and 10 aliases
}

TEST(IsMutatingProcedure, OnlyTheFourWritingProcedures) {
  struct Case {
    const char* name;
    bool writes;
  };
  // An unknown name answers false instead of failing, and a longer name that starts like a writing
  // one does not match. The ombrel prefix is not stripped here either.
  const Case cases[] = {
      {"TABLE.UPSERT", true},   {"table.delete", true},     {"db.cdc.Disable", true},
      {"DB.CDC.ENABLE", true},  {"db.cdc.status", false},   {"list_procedures", false},
      {"nosuch", false},        {"table.upsert2", false},   {"ombrel.table.upsert", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_mutating_procedure(c.name), c.writes) << c.name;
}

TEST(ListProcedures, OneRowPerEntryInRegistryOrder) {
  // Without an alias a column is bound under its own name.
  const std::vector<ast::YieldItem> every = {{"name", std::nullopt}, {"description", std::nullopt},
                                             {"yield_columns", std::nullopt}};
  const std::vector<ResultRow> rows = list_procedures(every);
  ASSERT_EQ(rows.size(), 61u);
  EXPECT_EQ(projected_text(rows[0], "name"), "String(\"pagerank\")");
  EXPECT_EQ(projected_text(rows[0], "yield_columns"), "String(\"node, score\")");
  EXPECT_EQ(projected_text(rows[40], "name"), "String(\"list_procedures\")");
  EXPECT_EQ(projected_text(rows[40], "description"), "String(\"List all available procedures\")");
  EXPECT_EQ(projected_text(rows[40], "yield_columns"), "String(\"name, description, yield_columns\")");
  EXPECT_EQ(projected_text(rows[42], "name"), "String(\"db.relationshipTypes\")");
  // The listing yields plain values, so no row may carry a node binding.
  for (const ResultRow& row : rows) EXPECT_TRUE(row.nodes.entries.empty());
}

TEST(ListProcedures, BindsOnlyTheYieldedColumnsUnderTheirAliases) {
  const std::vector<ast::YieldItem> aliased = {{"description", std::string("d")}};
  const std::vector<ResultRow> rows = list_procedures(aliased);
  ASSERT_EQ(rows.size(), 61u);
  // One yielded item leaves one binding; the other two columns must not appear.
  ASSERT_EQ(rows[40].projected.entries.size(), 1u);
  EXPECT_EQ(projected_text(rows[40], "d"), "String(\"List all available procedures\")");

  // Yielding the same column twice is allowed, and each alias gets its own binding.
  const std::vector<ast::YieldItem> twice = {{"name", std::string("a")}, {"name", std::string("b")}};
  const ResultRow row = list_procedures(twice)[1];
  ASSERT_EQ(row.projected.entries.size(), 2u);
  EXPECT_EQ(projected_text(row, "a"), "String(\"betweenness\")");
  EXPECT_EQ(projected_text(row, "b"), "String(\"betweenness\")");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
