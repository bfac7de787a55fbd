/*
 * Builds the plan table of a query from its clause list, without running the clauses. Each clause
 * becomes a row pairing its display text with an estimate; a MATCH or OPTIONAL MATCH is followed
 * by detail rows, closure probes before variable-length expansions, and the optimiser passes close
 * the table. The estimates come from label counts, type indices and limits already at hand.
 * ExplainTable numbers rows as they are added, so the order of the add calls is the order of the
 * output.
 */
#include "ombrel/graph/languages/cypher/explain.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/overloaded.hpp"
#include "ombrel/graph/core/pattern_matching/closure_probe.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"

namespace ombrel::graph::languages::cypher {

namespace {

using common::Overloaded;
using datatypes::Value;
using E = ast::Expression;
namespace pm = core::pattern_matching;

// Caps the count at the largest signed 64-bit value, since a plain cast of anything above it would
// come out negative: 2^63 becomes 2^63 - 1.
Value count_value(std::uint64_t count) {
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return Value::int64(static_cast<std::int64_t>(std::min(count, kLargest)));
}

// Treats MATCH and OPTIONAL MATCH alike; null for every other clause. The pointer refers into
// `clause` and lives no longer than it does.
const ast::MatchClause* as_match(const ast::Clause& clause) {
  if (const auto* match = std::get_if<ast::MatchClause>(&clause.form)) return match;
  return std::get_if<ast::OptionalMatchClause>(&clause.form);
}

// The smallest count over the labels the clause's nodes name, else the graph's node count.
Value match_estimate(const ast::MatchClause& match, const dir_graph::DirGraph& graph) {
  // Stays empty until a label is seen, which keeps "no label named" apart from a label whose count
  // is 0.
  std::optional<std::uint64_t> smallest;
  const auto consider = [&](std::string_view label) {
    const std::uint64_t count = dir_graph::label_cardinality(graph, label);
    smallest = smallest ? std::min(*smallest, count) : count;
  };
  for (const ast::Pattern& pattern : match.patterns) {
    for (const pm::PatternElement& element : pattern.elements) {
      const auto* node = std::get_if<pm::NodePattern>(&element);
      if (node == nullptr) continue;
      // Alternatives take precedence over node_type, and each one counts towards the minimum
      // separately: for A|B with 500 and 20 nodes the estimate is 20, not 520. A node with neither
      // adds nothing, so a pattern joining a Person node to an unlabelled one is estimated from
      // Person alone.
      if (node->alt_labels) {
        std::ranges::for_each(*node->alt_labels, consider);
      } else if (node->node_type) {
        consider(*node->node_type);
      }
    }
  }
  return count_value(smallest ? *smallest : graph.backend.node_count());
}

// The policy an options map's "exact" entry asks for; `exact` is null when the map has none.
std::string_view policy_of_exact(const Value* exact) {
  if (exact == nullptr) return "auto";
  // A value that is not a boolean, Null included, is left for evaluation to judge.
  if (!exact->is(datatypes::Kind::Boolean)) return "dynamic";
  return exact->as_boolean() ? "exact" : "auto";
}

// The policy the options map of a score call asks for, or none when `last` is not a map.
std::optional<std::string_view> map_policy(const ast::Expression& last) {
  // A map can arrive in two shapes: already folded into one literal value, or still a map
  // expression whose entries are expressions. Both are handled, so the answer does not depend on
  // which one the plan holds.
  if (const auto* literal = std::get_if<E::Literal>(&last.kind); literal && literal->value.is(datatypes::Kind::Map)) {
    return policy_of_exact(literal->value.as_map().get("exact"));
  }
  const auto* map = std::get_if<E::MapLiteral>(&last.kind);
  if (map == nullptr) return std::nullopt;
  // The first entry named "exact" decides, and the comparison is case-sensitive.
  const auto entry = std::ranges::find_if(map->entries, [](const auto& e) { return e.first == "exact"; });
  if (entry == map->entries.end()) return "auto";
  const auto* value = std::get_if<E::Literal>(&entry->second.kind);
  // The entry is present but its value is not a literal, so it is unknown until run time. {exact:
  // true} gives "exact", {exact: false} gives "auto" and {exact: $p} gives "dynamic".
  if (value == nullptr) return "dynamic";
  return policy_of_exact(&value->value);
}

// The retrieval policy the score call of a fused vector top-k asks for: "exact", "auto", or
// "dynamic" when only the evaluated arguments can tell.
std::string_view requested_policy(const ast::FusedVectorScoreTopK& clause) {
  const auto& items = clause.return_clause.items;
  // Guards the indexing below. An index past the items, or an item that is not a function call,
  // yields "dynamic" rather than an error.
  if (clause.score_item_index >= items.size()) return "dynamic";
  const auto* call = std::get_if<E::FunctionCall>(&items[clause.score_item_index].expression.kind);
  if (call == nullptr) return "dynamic";
  if (call->args.empty()) return "auto";
  // Only the last argument is looked at for options. An empty result means it is not visibly a
  // map, and the argument count then decides.
  if (const auto policy = map_policy(call->args.back())) return *policy;
  const std::size_t count = call->args.size();
  // Up to three arguments leave no place for options, and a literal in fourth place that got this
  // far is known not to be a map. A fourth argument such as a variable might still evaluate to
  // one, so it falls through to "dynamic", as do five or more arguments without a visible map.
  if (count < 4 || (count == 4 && std::holds_alternative<E::Literal>(call->args.back().kind))) return "auto";
  return "dynamic";
}

// Only the fused vector top-k gets a suffix, for example " [requested=auto]" after its display
// name.
std::string operation_text(const ast::Clause& clause) {
  std::string name = executor::clause_display_name(clause);
  if (const auto* vector = std::get_if<ast::FusedVectorScoreTopK>(&clause.form)) {
    name += fmt::format(" [requested={}]", requested_policy(*vector));
  }
  return name;
}

// Estimates 1 or 0 by presence, not by size: a type with 10,000 nodes gives 1, an unknown or empty
// type gives 0.
Value node_type_presence(const ast::FusedCountTypedNode& clause, const dir_graph::DirGraph& graph) {
  const auto nodes = graph.type_indices.get(clause.node_type);
  return Value::int64(nodes && !nodes->empty() ? 1 : 0);
}

Value clause_estimate(const ast::Clause& clause, const dir_graph::DirGraph& graph) {
  // Has to come before the visit, where a MATCH has no handler of its own and would end up as
  // Null.
  if (const ast::MatchClause* match = as_match(clause)) return match_estimate(*match, graph);
  const auto one = [](const auto&) { return Value::int64(1); };
  const auto limit = [](const auto& c) { return count_value(c.limit); };
  // Overload resolution prefers a handler naming the exact clause type to the generic last one. A
  // clause kind added to the variant therefore compiles without a line here and shows Null until
  // it gets one. Top-k clauses report their limit as it stands, without checking how many rows
  // could match.
  return std::visit(Overloaded{
                        [&](const ast::FusedOptionalMatchAggregate& c) { return one(c); },
                        [&](const ast::FusedMatchReturnAggregate& c) { return one(c); },
                        [&](const ast::FusedPathAggregate& c) { return one(c); },
                        [&](const ast::FusedCountAll& c) { return one(c); },
                        [&](const ast::FusedCountAllEdges& c) { return one(c); },
                        [&](const ast::FusedCountLabelUnion& c) { return one(c); },
                        [&](const ast::FusedCountTypedEdge& c) { return one(c); },
                        [&](const ast::FusedCountAnchoredEdges& c) { return one(c); },
                        [&](const ast::FusedVectorScoreTopK& c) { return limit(c); },
                        [&](const ast::FusedTextBm25TopK& c) { return limit(c); },
                        [&](const ast::FusedOrderByTopK& c) { return limit(c); },
                        [&](const ast::FusedNodeScanTopK& c) { return limit(c); },
                        [&](const ast::FusedCountByType&) { return count_value(graph.type_indices.len()); },
                        [&](const ast::FusedCountTypedNode& c) { return node_type_presence(c, graph); },
                        [](const auto&) { return Value::null(); },
                    },
                    clause.form);
}

// The names of the properties a single-labelled node tests for equality with a literal.
std::vector<std::string_view> literal_equality_names(const pm::NodePattern& node) {
  std::vector<std::string_view> names;
  if (!node.properties) return names;
  for (const auto& [name, matcher] : *node.properties) {
    // Other matcher kinds are passed over. The views point into the node's property map, so the
    // names must not outlive the pattern.
    if (std::holds_alternative<pm::matcher::Equals>(matcher)) names.push_back(name);
  }
  return names;
}

void add_closure_probe_lines(const ast::MatchClause& match, const dir_graph::DirGraph& graph,
                             std::vector<std::string>& lines) {
  for (const ast::Pattern& pattern : match.patterns) {
    for (const pm::PatternElement& element : pattern.elements) {
      const auto* node = std::get_if<pm::NodePattern>(&element);
      // The probe is asked about one type, so nodes without a type or with alternatives are
      // skipped.
      if (node == nullptr || !node->node_type || node->alt_labels) continue;
      const std::vector<std::string_view> names = literal_equality_names(*node);
      // The names may be empty; the probe itself decides whether it applies, and an empty optional
      // adds no line. The line prints the members it returns, not the names passed in.
      const auto members = pm::closure_probe_members(graph, *node->node_type, names);
      if (members) lines.push_back(fmt::format("ClosureProbe :{} ({})", *node->node_type, fmt::join(*members, ", ")));
    }
  }
}

// Requires `edge.var_length` to be set, which add_expansion_lines checks first. Types KNOWS and
// LIKES over 1 to 3 hops give "[:KNOWS|LIKES*1..3]", and no type gives "[*1..3]".
std::string hop_text(const pm::EdgePattern& edge) {
  std::string types;
  // A list with a single type is not used; the text then comes from connection_type.
  if (edge.connection_types && edge.connection_types->size() > 1) {
    types = fmt::format(":{}", fmt::join(*edge.connection_types, "|"));
  } else if (edge.connection_type) {
    types = ":" + *edge.connection_type;
  }
  return fmt::format("[{}*{}..{}]", types, edge.var_length->first, edge.var_length->second);
}

// Null when the index is past the end or the element there is not a node; explain_node_display
// turns null into "()".
const pm::NodePattern* node_at(const ast::Pattern& pattern, std::size_t index) {
  if (index >= pattern.elements.size()) return nullptr;
  return std::get_if<pm::NodePattern>(&pattern.elements[index]);
}

void add_expansion_lines(const ast::MatchClause& match, std::vector<std::string>& lines) {
  for (const ast::Pattern& pattern : match.patterns) {
    for (std::size_t i = 0; i < pattern.elements.size(); ++i) {
      const auto* edge = std::get_if<pm::EdgePattern>(&pattern.elements[i]);
      // Only variable-length hops get a line; fixed single hops are left out of the plan.
      if (edge == nullptr || !edge->var_length) continue;
      // The test on `i` keeps `i - 1` from wrapping round when a pattern starts with an edge.
      const std::string before = explain_node_display(i > 0 ? node_at(pattern, i - 1) : nullptr);
      const std::string after = explain_node_display(node_at(pattern, i + 1));
      const std::string hop = hop_text(*edge);
      // Nodes stay in the order they were written and only the arrow turns: an incoming hop reads
      // "Expand (:A)<-[:R*1..2]-(:B)".
      switch (edge->direction) {
        case pm::EdgeDirection::Outgoing: lines.push_back(fmt::format("Expand {}-{}->{}", before, hop, after)); break;
        case pm::EdgeDirection::Incoming: lines.push_back(fmt::format("Expand {}<-{}-{}", before, hop, after)); break;
        case pm::EdgeDirection::Both: lines.push_back(fmt::format("Expand {}-{}-{}", before, hop, after)); break;
      }
    }
  }
}

// Collects rows and numbers them. The numbering has no gaps across clause, detail and pass rows.
class ExplainTable {
 public:
  void add(std::string operation, Value estimate) {
    // The step is the row count before insertion plus one, so the first row is step 1.
    rows_.push_back({Value::int64(static_cast<std::int64_t>(rows_.size()) + 1), Value::string(std::move(operation)),
                     std::move(estimate)});
  }
  // Callable only on an rvalue because it moves the rows out and leaves the table spent. The
  // column names must keep the order in which `add` fills a row.
  CypherResult finish() && {
    CypherResult result;
    result.columns = {"step", "operation", "estimated_rows"};
    result.rows = std::move(rows_);
    return result;
  }

 private:
  std::vector<std::vector<Value>> rows_;
};

}  // namespace

CypherResult generate_explain_result(const ast::CypherQuery& query, const dir_graph::DirGraph& graph) {
  ExplainTable table;
  for (const ast::Clause& clause : query.clauses) {
    table.add(operation_text(clause), clause_estimate(clause, graph));
    const ast::MatchClause* match = as_match(clause);
    if (match == nullptr) continue;
    std::vector<std::string> lines;
    add_closure_probe_lines(*match, graph, lines);
    add_expansion_lines(*match, lines);
    // Detail rows carry Null because they explain the MATCH row above them and have no estimate of
    // their own.
    for (std::string& line : lines) table.add(std::move(line), Value::null());
  }
  for (const std::string& pass : query.optimizer_tags) table.add(fmt::format("OptimizerPass {}", pass), Value::null());
  return std::move(table).finish();
}

std::string explain_node_display(const pm::NodePattern* node) {
  if (node == nullptr || !node->node_type) return "()";
  // Alternatives replace both node_type and the extra labels in the text. Without them the extra
  // labels follow the type, as in "(:A:Extra)".
  if (node->alt_labels) return fmt::format("(:{})", fmt::join(*node->alt_labels, "|"));
  std::string text = "(:" + *node->node_type;
  for (const std::string& label : node->extra_labels) text += ":" + label;
  return text + ")";
}

}  // namespace ombrel::graph::languages::cypher
