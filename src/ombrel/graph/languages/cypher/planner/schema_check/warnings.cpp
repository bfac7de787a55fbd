/*
 * Checks a parsed query against the types the graph records and words the findings as warning
 * texts. collect_query_warnings drives it: it binds variables to node types first, because the
 * arrow check, the absent-property scan and the type-mismatch scan take those bindings as input.
 * PatternWarnings then receives the query's patterns one at a time, gathers findings in lists with
 * one shared set that drops repeats, and words labels and relationship types only when
 * into_messages consumes it. Absent properties and type mismatches stay structured in the result,
 * so that keeps_plan_uncached can judge them and warning_texts can place them around the messages.
 */
#include "ombrel/graph/languages/cypher/planner/schema_check/warnings.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <unordered_set>

#include "common/overloaded.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/pattern_walk.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/schema_validation.hpp"
#include "ombrel/graph/mutation/did_you_mean.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check {

namespace {

namespace pm = core::pattern_matching;

// A relationship pattern naming a type the graph does not have.
struct UnknownRelType {
  std::string type;
  std::vector<std::string> known;  // the pattern's other types that the graph has
  bool zero_hop = false;           // variable-length from 0 hops: the empty path still matches
};

// Candidates in byte order, once each, so that the first of equally close names wins.
std::vector<std::string> sorted_candidates(std::vector<std::string> names) {
  // The sort has to come first, since unique drops only adjacent repeats: B, A, B becomes A, B, B
  // and then A, B.
  std::ranges::sort(names);
  const auto [first, last] = std::ranges::unique(names);
  names.erase(first, last);
  return names;
}

// The types of a relationship pattern, each once, first written first.
std::vector<std::string> edge_types(const pm::EdgePattern& edge) {
  // A linear search instead of a set keeps the written order, which the warning texts and the
  // repeat key of reversed_arrow depend on. A type held in both connection_type and
  // connection_types is added once.
  std::vector<std::string> types;
  const auto add = [&types](const std::string& type) {
    if (std::ranges::find(types, type) == types.end()) types.push_back(type);
  };
  if (edge.connection_type) add(*edge.connection_type);
  if (edge.connection_types) std::ranges::for_each(*edge.connection_types, add);
  return types;
}

// Types KNOWS and LIKES with the separator " or " give 'KNOWS' or 'LIKES'; an empty list gives an
// empty text.
std::string quoted_list(std::span<const std::string> types, std::string_view separator) {
  std::vector<std::string> quoted;
  for (const std::string& type : types) quoted.push_back(fmt::format("'{}'", type));
  return fmt::format("{}", fmt::join(quoted, separator));
}

// The pattern visitor's findings over the whole query; each label, type and reversed arrow is
// reported once.
class PatternWarnings {
 public:
  // Keeps references to the graph and the bindings, so both must outlive the object. The two flags
  // are fixed here: without recorded node types or relationship types, every name of that sort
  // would look unknown, so the checks that need them are skipped.
  PatternWarnings(const dir_graph::DirGraph& graph, const VariableBindings& bindings)
      : graph_(graph),
        bindings_(bindings),
        node_types_(has_node_types(graph)),
        rel_types_(!graph.connection_type_metadata->empty()) {}

  // Node and relationship elements are checked one by one, while the arrow check needs
  // neighbouring elements and so runs over the whole element list afterwards.
  void pattern(const ast::Pattern& pattern) {
    for (const pm::PatternElement& element : pattern.elements) {
      if (const auto* node = std::get_if<pm::NodePattern>(&element); node != nullptr && node_types_) labels(*node);
      if (const auto* edge = std::get_if<pm::EdgePattern>(&element); edge != nullptr && rel_types_) types(*edge);
    }
    if (rel_types_) reversed_arrows(pattern.elements);
  }

  // Call it once, after the last pattern: it moves the reversed-arrow texts out of the object.
  // Suggestions are worked out here, so the candidate lists are built once per query and not once
  // per finding.
  std::vector<std::string> into_messages() && {
    std::vector<std::string> messages;
    // A node type may be recorded in the metadata, in the type indices or in both;
    // sorted_candidates removes the names that come from both.
    std::vector<std::string> known_types;
    for (const auto& entry : *graph_.node_type_metadata) known_types.push_back(entry.first);
    for (std::string_view type : graph_.type_indices.keys()) known_types.emplace_back(type);
    known_types = sorted_candidates(std::move(known_types));
    for (const std::string& label : unknown_labels_) {
      messages.push_back(fmt::format(
          "MATCH references unknown node label '{}' — the graph has no such type, so this pattern returns no rows.{}",
          label, mutation::did_you_mean(label, known_types)));
    }
    std::vector<std::string> known_rels;
    for (const auto& entry : *graph_.connection_type_metadata) known_rels.push_back(entry.first);
    known_rels = sorted_candidates(std::move(known_rels));
    for (const UnknownRelType& finding : unknown_types_) messages.push_back(rel_type_text(finding, known_rels));
    std::ranges::move(reversed_, std::back_inserter(messages));
    return messages;
  }

 private:
  // The "L:" prefix keeps a label apart from a relationship type of the same name, as both share
  // seen_.
  void report_label(const std::string& label) {
    if (seen_.insert("L:" + label).second) unknown_labels_.push_back(label);
  }

  void labels(const pm::NodePattern& node) {
    const auto known = [this](const std::string& label) { return is_known_node_type(graph_, label); };
    // In an alternation one known label is enough for the node to match, so (n:Person|Ghost)
    // passes when Person exists. Only when none is known is each of them reported.
    if (node.alt_labels) {
      if (std::ranges::any_of(*node.alt_labels, known)) return;
      for (const std::string& label : *node.alt_labels) report_label(label);
      return;
    }
    // Labels written together must all hold, so each one the graph lacks is reported by itself,
    // even beside a known one.
    if (node.node_type && !known(*node.node_type)) report_label(*node.node_type);
    for (const std::string& label : node.extra_labels) {
      if (!known(label)) report_label(label);
    }
  }

  void types(const pm::EdgePattern& edge) {
    const std::vector<std::string> written = edge_types(edge);
    const auto known = [this](const std::string& type) { return graph_.connection_type_metadata->contains(type); };
    // An untyped relationship also leaves here, because all_of is true for an empty list.
    if (std::ranges::all_of(written, known)) return;
    std::vector<std::string> known_types;
    std::ranges::copy_if(written, std::back_inserter(known_types), known);
    const bool zero_hop = edge.var_length && edge.var_length->first == 0;
    for (const std::string& type : written) {
      // The first sighting fixes the wording. If X is unknown and A known, [:A|X] followed by [:X]
      // gives one finding for X, the one that still names A as a way to return rows.
      if (known(type) || !seen_.insert("R:" + type).second) continue;
      unknown_types_.push_back({type, known_types, zero_hop});
    }
  }

  static std::string rel_type_text(const UnknownRelType& finding, std::span<const std::string> candidates) {
    const std::string suggestion = mutation::did_you_mean(finding.type, candidates);
    // A known sibling type is tested before the zero-hop case, so a pattern with both gets the
    // text that names the types still able to match.
    if (!finding.known.empty()) {
      return fmt::format(
          "MATCH references unknown relationship type '{}' — the graph has no such edge type, so that branch matches "
          "no edges; the pattern can still return rows via {}.{}",
          finding.type, quoted_list(finding.known, ", "), suggestion);
    }
    if (finding.zero_hop) {
      return fmt::format(
          "MATCH references unknown relationship type '{}' — the graph has no such edge type, so no relationship "
          "matches; the pattern can still return its zero-length path.{}",
          finding.type, suggestion);
    }
    return fmt::format(
        "MATCH references unknown relationship type '{}' — the graph has no such edge type, so this pattern returns "
        "no rows.{}",
        finding.type, suggestion);
  }

  // Whether every type of the edge runs only T → S where the arrow reads S → T.
  bool runs_against(std::span<const std::string> types, const std::string& source, const std::string& target) const {
    // A single type that could match as written clears the whole relationship. Suppose WORKS_AT is
    // recorded only from Person to Company: for (:Company)-[:WORKS_AT]->(:Person) the source is
    // Company and the target Person, the forward test fails, the swapped test holds, and the arrow
    // counts as reversed.
    for (const std::string& type : types) {
      const auto info = graph_.connection_type_metadata->find(type);
      // Without recorded endpoints there is no evidence about direction, so the pattern is not
      // reported.
      if (info == graph_.connection_type_metadata->end() || info->second.source_types.empty()) return false;
      const schema::ConnectionTypeInfo& seen = info->second;
      // Sources and targets are recorded as two separate sets, not as pairs. If both ends appear
      // on their written sides, the forward direction may exist, and the finding is dropped.
      if (seen.source_types.contains(source) && seen.target_types.contains(target)) return false;
      if (!seen.source_types.contains(target) || !seen.target_types.contains(source)) return false;
    }
    return true;
  }

  void reversed_arrow(const pm::NodePattern& left, const pm::EdgePattern& edge, const pm::NodePattern& right) {
    // An undirected relationship matches either way. A variable-length one can pass through nodes
    // of other types, so its two ends do not settle the direction of its hops.
    if (edge.var_length || edge.direction == pm::EdgeDirection::Both) return;
    const bool outgoing = edge.direction == pm::EdgeDirection::Outgoing;
    // For an arrow pointing left the right-hand node is the source:
    // (a:Person)<-[:OWNS]-(b:Company) is checked as Company → Person.
    const auto source = endpoint_label(outgoing ? left : right, bindings_, graph_);
    const auto target = endpoint_label(outgoing ? right : left, bindings_, graph_);
    if (!source || !target) return;
    const std::vector<std::string> types = edge_types(edge);
    // The empty test matters: runs_against returns true for an empty list, which would report
    // untyped relationships.
    if (types.empty() || !runs_against(types, *source, *target)) return;
    const std::string phrase = quoted_list(types, " or ");
    // The key contains the types in written order, so A|B and B|A between the same ends count as
    // two findings.
    if (!seen_.insert(fmt::format("D:{}:{}:{}", phrase, *source, *target)).second) return;
    const std::string every = types.size() == 1 ? fmt::format("every {} relationship", phrase) : "every one of them";
    reversed_.push_back(fmt::format("MATCH traverses {0} as {1} → {2}, but {3} runs {2} → {1} — this pattern matches "
                                    "no edges. Reverse the arrow?",
                                    phrase, *source, *target, every));
  }

  void reversed_arrows(std::span<const pm::PatternElement> elements) {
    // Writing the bound as i + 2 < size avoids an unsigned wrap for patterns shorter than three
    // elements. The window moves one element at a time, and windows that start on a relationship
    // fail the type tests below.
    for (std::size_t i = 0; i + 2 < elements.size(); ++i) {
      const auto* left = std::get_if<pm::NodePattern>(&elements[i]);
      const auto* edge = std::get_if<pm::EdgePattern>(&elements[i + 1]);
      const auto* right = std::get_if<pm::NodePattern>(&elements[i + 2]);
      if (left != nullptr && edge != nullptr && right != nullptr) reversed_arrow(*left, *edge, *right);
    }
  }

  const dir_graph::DirGraph& graph_;
  const VariableBindings& bindings_;
  const bool node_types_;
  const bool rel_types_;
  std::unordered_set<std::string> seen_;  // "L:label", "R:type", "D:types:source:target"
  std::vector<std::string> unknown_labels_;
  std::vector<UnknownRelType> unknown_types_;
  std::vector<std::string> reversed_;
};

// A node without a primary label leaves an earlier binding alone, so a plain (n) after (n:Person)
// keeps n bound to Person. A later known single label replaces the earlier one, while an unknown
// label or further labels remove the binding, since the type is then no longer certain.
void bind_node(const pm::NodePattern& node, const dir_graph::DirGraph& graph, VariableBindings& bindings) {
  if (!node.variable || !node.node_type) return;
  const bool single = node.extra_labels.empty() && !node.alt_labels;
  if (single && graph.node_type_metadata->contains(*node.node_type)) {
    bindings.insert_or_assign(*node.variable, *node.node_type);
  } else {
    bindings.erase(*node.variable);
  }
}

void bind_match(const ast::MatchClause& match, const dir_graph::DirGraph& graph, VariableBindings& bindings) {
  for (const ast::Pattern& pattern : match.patterns) {
    for (const pm::PatternElement& element : pattern.elements) {
      if (const auto* node = std::get_if<pm::NodePattern>(&element)) bind_node(*node, graph, bindings);
    }
  }
}

std::string absent_text(const AbsentProperty& absent) {
  switch (absent.context) {
    case ReadContext::Where:
      return fmt::format(
          "WHERE references property '{}' which no {} node has — the comparison is null (always false), so this "
          "filters out every row.{}",
          absent.property, absent.label, absent.suggestion);
    case ReadContext::Return:
      return fmt::format("RETURN projects property '{}' which no {} node has — every value will be null.{}",
                         absent.property, absent.label, absent.suggestion);
    case ReadContext::With:
      return fmt::format("WITH projects property '{}' which no {} node has — every value will be null.{}",
                         absent.property, absent.label, absent.suggestion);
    case ReadContext::OrderBy:
      return fmt::format(
          "ORDER BY sorts on property '{}' which no {} node has — every key is null, so the sort does nothing.{}",
          absent.property, absent.label, absent.suggestion);
  }
  // Reached only by a value outside the four enumerators; each case above returns its own text.
  return {};
}

}  // namespace

// Clauses are taken in query order, and that order decides the result, because a later pattern can
// replace or remove what an earlier one bound.
VariableBindings bind_variables(const ast::CypherQuery& query, const dir_graph::DirGraph& graph) {
  VariableBindings bindings;
  if (graph.node_type_metadata->empty()) return bindings;
  for (const ast::Clause& clause : query.clauses) {
    if (const auto* match = std::get_if<ast::MatchClause>(&clause.form)) bind_match(*match, graph, bindings);
    if (const auto* optional = std::get_if<ast::OptionalMatchClause>(&clause.form)) {
      bind_match(*optional, graph, bindings);
    }
  }
  return bindings;
}

std::optional<std::string> endpoint_label(const pm::NodePattern& node, const VariableBindings& bindings,
                                          const dir_graph::DirGraph& graph) {
  // With several labels no single type stands for the node, so the direction check has nothing to
  // compare.
  if (!node.extra_labels.empty() || node.alt_labels) return std::nullopt;
  if (node.node_type) {
    // Types known only from the type indices are accepted here, while bind_node asks the metadata
    // alone. A written label that the graph lacks ends the lookup; it does not fall back to the
    // variable's binding.
    if (graph.node_type_metadata->contains(*node.node_type) || graph.type_indices.contains_key(*node.node_type)) {
      return *node.node_type;
    }
    return std::nullopt;
  }
  if (!node.variable) return std::nullopt;
  const auto bound = bindings.find(*node.variable);
  if (bound == bindings.end()) return std::nullopt;
  return bound->second;
}

QueryWarnings collect_query_warnings(const ast::CypherQuery& query, const dir_graph::DirGraph& graph,
                                     const QueryParams& params) {
  // With no types of either sort there is nothing to compare the query with, so the walks are
  // skipped.
  if (!has_node_types(graph) && graph.connection_type_metadata->empty()) return {};
  const VariableBindings bindings = bind_variables(query, graph);
  // Holds a reference to the bindings above, so they have to stay alive and unchanged until
  // into_messages has run.
  PatternWarnings patterns(graph, bindings);
  for_each_query_pattern(query, [&patterns](const ast::Pattern& pattern) { patterns.pattern(pattern); });
  QueryWarnings warnings;
  warnings.absent = scan_absent_properties(query, graph, bindings);
  warnings.type_mismatches = scan_type_mismatches(query, graph, params, bindings);
  warnings.messages = std::move(patterns).into_messages();
  return warnings;
}

// Copies the texts and leaves the findings intact, so keeps_plan_uncached can be asked before or
// after.
std::vector<std::string> warning_texts(const QueryWarnings& warnings) {
  std::vector<std::string> texts;
  std::ranges::transform(warnings.absent, std::back_inserter(texts), absent_text);
  std::ranges::copy(warnings.messages, std::back_inserter(texts));
  for (const TypeMismatch& finding : warnings.type_mismatches) texts.push_back(finding.message);
  return texts;
}

// The plain messages play no part: a query whose only finding is an unknown label or a reversed
// arrow gives false.
bool keeps_plan_uncached(const QueryWarnings& warnings) {
  return !warnings.absent.empty() ||
         std::ranges::any_of(warnings.type_mismatches, [](const TypeMismatch& finding) { return finding.strict; });
}

}  // namespace ombrel::graph::languages::cypher::planner::schema_check
