#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "common/box.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/ast/schema_command.hpp"
#include "ombrel/graph/languages/cypher/ast/write_clauses.hpp"
#include "ombrel/graph/storage/walk_types.hpp"

// The root of the Cypher syntax tree: a query is a list of clauses, and a clause is one of 37
// forms. Forms 0 to 19 come from the parser; forms 20 to 36 only from the planner, which
// replaces runs of clauses by one fused operator. A query owns its clauses, and the nested
// queries of UNION and CALL { } are owned by their clause: copying a query copies everything.
namespace ombrel::graph::languages::cypher::ast {

struct Clause;
struct CypherQuery;

// UNION, UNION ALL, INTERSECT or EXCEPT: `query` is the whole query to the right.
struct UnionClause {
  common::Box<CypherQuery> query;
  bool all = false;
  UnionKind kind = UnionKind::Union;
};

struct Foreach {
  std::string variable;
  Expression list;
  std::vector<Clause> body;
};

// CALL { ... }: `import` names the variables of the importing WITH, which `body` no longer holds.
struct CallSubquery {
  std::vector<std::string> import;
  common::Box<CypherQuery> body;
};

// One sort key of a fused top-k form; `return_item` indexes the RETURN item it reads.
struct FusedSortKey {
  Expression expression;
  bool ascending = true;
  NullsPlacement nulls = NullsPlacement::Last;
  std::optional<std::uint64_t> return_item;
};

// A (count, flag, count) bound of the fused MATCH ... RETURN aggregate, as the planner sets it.
using CountTriple = std::tuple<std::uint64_t, bool, std::uint64_t>;

struct FusedOptionalMatchAggregate {
  MatchClause match_clause;
  WithClause with_clause;
};
struct FusedVectorScoreTopK {
  ReturnClause return_clause;
  std::uint64_t score_item_index = 0;
  bool descending = true;
  std::uint64_t limit = 0;
};
struct FusedTextBm25TopK {
  ReturnClause return_clause;
  std::uint64_t score_item_index = 0;
  std::vector<FusedSortKey> sort_keys;
  std::uint64_t limit = 0;
};
// CASE WHEN <test of r> THEN <literal> ... [ELSE <literal>] END over the one relationship of
// a fused pattern, standing for RETURN item `item`: each relationship is counted into the
// band of the first test that holds, else into the last band (the ELSE result, or Null).
struct RelationshipBands {
  std::uint64_t item = 0;
  std::vector<core::pattern_matching::RelEdgeFilter> tests;  // one per WHEN, in order
  std::vector<datatypes::Value> results;                     // one per WHEN, then the last band's
};
// ORDER BY over the count and key columns of a fused property grouping, then LIMIT `limit`:
// the groups are cut to the first `limit` in that order (earlier groups first among equals)
// before their rows are built. The ORDER BY and the LIMIT stay after the fused clause.
struct OrderedGroupCut {
  std::vector<OrderItem> order;
  std::vector<std::uint64_t> items;  // the RETURN item each ORDER BY item reads
  std::uint64_t limit = 0;
};
struct FusedMatchReturnAggregate {
  MatchClause match_clause;
  ReturnClause return_clause;
  std::optional<CountTriple> top_k;
  std::optional<CountTriple> candidate_emit;
  bool distinct_count = false;
  std::optional<RelationshipBands> bands;
  std::optional<OrderedGroupCut> ordered_cut;
};
struct FusedMatchWithAggregate {
  MatchClause match_clause;
  WithClause with_clause;
  std::optional<MatchClause> secondary_match;
  std::optional<AggregateTopK> top_k;
  bool distinct_count = false;
};
struct FusedOrderByTopK {
  ReturnClause return_clause;
  std::vector<FusedSortKey> sort_keys;
  std::uint64_t limit = 0;
};
struct FusedCountAll {
  std::string alias;
};
struct FusedCountAllEdges {
  std::string alias;
};
struct FusedCountByType {
  std::string type_alias;
  std::string count_alias;
  bool type_as_list = false;
};
struct FusedCountEdgesByType {
  std::string type_alias;
  std::string count_alias;
};
struct FusedCountTypedNode {
  std::string node_type;
  std::string alias;
};
struct FusedCountLabelUnion {
  std::vector<std::string> labels;
  std::string alias;
};
struct FusedCountTypedEdge {
  std::string edge_type;
  std::string alias;
};
struct FusedCountAnchoredEdges {
  std::uint32_t anchor_idx = 0;
  storage::Direction anchor_direction = storage::Direction::Outgoing;
  std::optional<std::vector<std::string>> edge_types;
  std::string alias;
};
struct FusedNodeScanAggregate {
  MatchClause match_clause;
  std::optional<Predicate> where_predicate;
  ReturnClause return_clause;
};
struct FusedNodeScanTopK {
  MatchClause match_clause;
  std::optional<Predicate> where_predicate;
  ReturnClause return_clause;
  std::vector<FusedSortKey> sort_keys;
  std::uint64_t limit = 0;
};
// A MATCH of one path of two to four fixed hops, an optional WHERE of node inequalities
// (`a <> b`, joined by AND) and a RETURN of count(*) and count(DISTINCT v) items grouped by
// the node at one end: counted path by path from each group node, with no row per match.
struct FusedPathAggregate {
  MatchClause match_clause;
  std::optional<WhereClause> where_clause;
  ReturnClause return_clause;
};
struct SpatialJoin {
  std::string container_var;
  std::string probe_var;
  std::string container_type;
  std::string probe_type;
  SpatialProbeKind probe_kind = SpatialProbeKind::Location;
  std::optional<Predicate> remainder;
};

struct Clause {
  // Alternative i is form i: Match, OptionalMatch, Where, Return, With, OrderBy, Skip, Limit,
  // Unwind, LoadCsv, Union, Create, Set, Delete, Remove, Merge, Foreach, Call, Schema,
  // CallSubquery, then the planner's forms.
  using Form = std::variant<MatchClause, OptionalMatchClause, WhereClause, ReturnClause, WithClause,
                            OrderByClause, SkipClause, LimitClause, UnwindClause, LoadCsvClause,
                            UnionClause, CreateClause, SetClause, DeleteClause, RemoveClause,
                            MergeClause, Foreach, CallClause, SchemaCommand, CallSubquery,
                            FusedOptionalMatchAggregate, FusedVectorScoreTopK, FusedTextBm25TopK,
                            FusedMatchReturnAggregate, FusedMatchWithAggregate, FusedOrderByTopK,
                            FusedCountAll, FusedCountAllEdges, FusedCountByType,
                            FusedCountEdgesByType, FusedCountTypedNode, FusedCountLabelUnion,
                            FusedCountTypedEdge, FusedCountAnchoredEdges, FusedNodeScanAggregate,
                            FusedNodeScanTopK, SpatialJoin, FusedPathAggregate>;
  Form form;
};

struct CypherQuery {
  std::vector<Clause> clauses;  // never empty once parsed
  bool explain = false;
  bool profile = false;
  OutputFormat output_format = OutputFormat::Default;
  std::vector<std::string> optimizer_tags;  // the planner rewrites that changed the query
};

}  // namespace ombrel::graph::languages::cypher::ast
