#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/executor/write/detail/text_id_table.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::storage {
class TypeEntry;  // a label's ids, read in place
}  // namespace ombrel::graph::storage

// The common way relationships are loaded from a file, run a batch at a time rather than a
// clause at a time:
//   LOAD CSV WITH HEADERS FROM ... AS row
//   MATCH (a:A {key: row.x}) MATCH (b:B {key: row.y}) CREATE (a)-[:T {...}]->(b)
// where each key is its label's id (its id field or "id"). The endpoints of a whole batch are
// looked up in the id indexes in one pass each, and the relationships are checked and then
// stored as the CREATE stores them, with one metadata record per run of alike relationships.
namespace ombrel::graph::languages::cypher::executor::write {

struct MutationCtx;

// One MATCH of the load: its variable, its label and the row field that holds the id.
struct KeyedEndpoint {
  std::string_view variable;
  std::string_view label;
  std::string_view field;
};

// The nodes the load's ids name, for the whole statement. While the rows read are few
// against a label's nodes, each id is looked up in the label's id index in place; once they
// reach a quarter of them, the label's String ids are copied once into a table of the load's
// own (detail::TextIdTable), whose entries lie together in memory, and later rows' String ids
// are looked up there by their text. The load creates
// relationships only, so the ids of its labels do not change while it runs.
class EndpointLookup {
 public:
  // Counts the rows of a batch before its ids are looked up.
  void count_rows(std::size_t rows) { rows_ += rows; }
  // The node of each id in `label`, as the label's id index answers; none for a null pointer
  // or a null id.
  std::vector<std::optional<std::uint32_t>> nodes(dir_graph::DirGraph& graph, std::string_view label,
                                                  std::span<const datatypes::Value* const> ids);

 private:
  // The load's copy of the label's ids, made from its held id entry `entry` once the rows are
  // many enough; null while lookups stay in place.
  const detail::TextIdTable* copy_of(const dir_graph::DirGraph& graph, std::string_view label,
                                     const storage::TypeEntry* entry);

  std::size_t rows_ = 0;
  std::vector<std::pair<std::string, std::optional<detail::TextIdTable>>> copies_;  // none: not copyable
};

// The clauses after the LOAD CSV, borrowed from the statement, and what the load keeps
// between its batches.
struct MatchedEdgeLoad {
  std::string_view row_variable;
  std::array<KeyedEndpoint, 2> matches;  // in clause order
  const ast::CreateEdgePattern* edge;
  bool first_is_source;  // the first MATCH's node is the relationship's source
  std::array<std::string, 3> clause_names;
  EndpointLookup endpoints;
};

// The load's shape when `later`, the clauses after `load`, are exactly two MATCH clauses of
// one labelled node each, with one property that is the label's id read as a field of the row,
// and a CREATE of one relationship between their two nodes, bare; and when nothing but the id
// index can answer those MATCH clauses on `graph` (no secondary label or closed managed label
// of the same name). None otherwise, and under PROFILE, an explicit max_work_units or an
// installed write step, which see the clauses one by one.
std::optional<MatchedEdgeLoad> matched_edge_load(const dir_graph::DirGraph& graph, const ast::LoadCsvClause& load,
                                                 std::span<const ast::Clause> later, const MutationCtx& ctx);

// Runs one batch of the load's rows as the clauses would, one after the other: the rows
// whose ids both name a node, in order, each make one relationship, counted in `ctx`. Gives
// true when it ran the batch. Gives false, having written nothing and left `rows` as they
// were, when a relationship of the batch would be refused: the clauses then run the batch
// themselves and fail as they fail. Fails with an interrupt's, a row check's or the storage's
// message.
[[nodiscard]] std::expected<bool, std::string> run_matched_edge_batch(dir_graph::DirGraph& graph,
                                                                      MatchedEdgeLoad& load,
                                                                      std::vector<ResultRow>& rows, MutationCtx& ctx);

// How many batches the calling process ran through run_matched_edge_batch; for tests.
std::uint64_t matched_edge_batches();

}  // namespace ombrel::graph::languages::cypher::executor::write
