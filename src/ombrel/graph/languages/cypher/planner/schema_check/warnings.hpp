#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/type_mismatch.hpp"

// The findings about a valid query that cannot return what its author expects: unknown labels
// and relationship types, arrows against the recorded direction, reads of properties no node
// has and type mismatches. Nothing here fails or prints.
namespace ombrel::graph::languages::cypher::planner::schema_check {

// Where a property read stands.
enum class ReadContext : std::uint8_t { Where, Return, With, OrderBy };

// One read of a property that no node of the bound type has.
struct AbsentProperty {
  std::string property;
  std::string label;
  std::string suggestion;  // did_you_mean over the type's known properties, possibly empty
  ReadContext context = ReadContext::Where;
};

struct QueryWarnings {
  std::vector<AbsentProperty> absent;
  std::vector<std::string> messages;  // unknown labels, then relationship types, then reversed arrows
  std::vector<TypeMismatch> type_mismatches;
};

// The properties a query writes: (variable, property) pairs, and the variables whose whole
// property map is written from something other than a map literal.
struct WrittenProperties {
  std::set<std::pair<std::string, std::string>> pairs;
  std::set<std::string> whole_maps;
};

// Every finding of the query against the graph; empty for a graph with neither node nor
// relationship types.
QueryWarnings collect_query_warnings(const ast::CypherQuery& query, const dir_graph::DirGraph& graph,
                                     const QueryParams& params);

// The warning texts in order: absent properties, the messages, then the type mismatches.
std::vector<std::string> warning_texts(const QueryWarnings& warnings);

// Whether the findings keep the plan out of the plan cache: an absent property or a strict
// type mismatch.
bool keeps_plan_uncached(const QueryWarnings& warnings);

// Variable → node type, from the top-level MATCH and OPTIONAL MATCH nodes with one label that
// the metadata knows; a later node with other labels unbinds the variable.
VariableBindings bind_variables(const ast::CypherQuery& query, const dir_graph::DirGraph& graph);

// The SET items and MERGE ON CREATE / ON MATCH items of the clauses, UNION right sides, FOREACH
// and CALL { } bodies included.
void collect_written_properties(std::span<const ast::Clause> clauses, WrittenProperties& record);

// The reads of absent properties in the top-level clauses, each (variable, property) once, at
// its first read.
std::vector<AbsentProperty> scan_absent_properties(const ast::CypherQuery& query, const dir_graph::DirGraph& graph,
                                                   const VariableBindings& bindings);

// The node type of a pattern node for the direction check: its single primary label when the
// graph has that type, else its variable's binding; none with extra labels or an alternation.
std::optional<std::string> endpoint_label(const core::pattern_matching::NodePattern& node,
                                          const VariableBindings& bindings, const dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::languages::cypher::planner::schema_check
