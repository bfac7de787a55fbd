/*
 * Turns a clause into text by visiting the variant it holds: most alternatives map to a fixed
 * word, while the rest add a detail such as labels, edge types, a limit or a filter mark. Match
 * names get their labels from the exported slot collector, and schema commands go through a second
 * visit, with a third for constraints. Nothing here keeps state or changes the clause. The clause
 * loop asks for a name after each clause it dispatches, even without PROFILE, because the text
 * also labels the row budget check.
 */
#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/overloaded.hpp"

namespace ombrel::graph::languages::cypher::executor {

namespace {

using common::Overloaded;

// "Match :A, :B|C", or the bare name when no node is labelled.
std::string match_name(std::string_view name, const ast::MatchClause& match) {
  const auto slots = clause_label_slots(match.patterns);
  // Without this exit the format below would leave a dangling colon, as in "Match :".
  if (slots.empty()) return std::string(name);
  // The format supplies the first colon and the separator supplies the others, so each slot gets
  // exactly one.
  return fmt::format("{} :{}", name, fmt::join(slots, ", :"));
}

std::string_view index_type_word(ast::DdlIndexType type) {
  // The enum's numeric value is the index, so these words must stay in the enumerators' order,
  // counted from 0: value 4 reads "FULLTEXT".
  static constexpr std::array<std::string_view, 7> kWords = {"INDEX", "RANGE", "TEXT", "POINT",
                                                             "FULLTEXT", "VECTOR", "LOOKUP"};
  // A value past the last word makes at() throw std::out_of_range instead of reading beyond the
  // array.
  return kWords.at(static_cast<std::size_t>(type));
}

std::string constraint_name(const ast::ConstraintCommand& command) {
  // Every lambda here returns a plain literal, so the visit yields a const char* that becomes the
  // string on return.
  return std::visit(Overloaded{[](const ast::ConstraintCommand::Create&) { return "CreateConstraint"; },
                               [](const ast::ConstraintCommand::Drop&) { return "DropConstraint"; },
                               [](const ast::ConstraintCommand::Show&) { return "ShowConstraints"; }},
                    command.kind);
}

std::string schema_name(const ast::SchemaCommand& command) {
  using Command = ast::SchemaCommand;
  // std::visit needs one return type from all lambdas. Some of these build a std::string, so those
  // returning literals must declare it.
  return std::visit(
      Overloaded{[](const Command::ShowOntology&) -> std::string { return "ShowOntology"; },
                 [](const Command::CreateIndex&) -> std::string { return "CreateIndex"; },
                 [](const Command::UnsupportedIndexType& c) {
                   return fmt::format("CreateIndex ({})", index_type_word(c.index_type));
                 },
                 [](const Command::DropIndex&) -> std::string { return "DropIndex"; },
                 [](const Command::ShowIndexes&) -> std::string { return "ShowIndexes"; },
                 [](const Command::ShowProcedures&) -> std::string { return "ShowProcedures"; },
                 [](const Command::ShowFunctions&) -> std::string { return "ShowFunctions"; },
                 [](const Command::Constraint& c) { return constraint_name(c.command); }},
      command.kind);
}

std::string anchored_edges_name(const ast::FusedCountAnchoredEdges& c) {
  // Any direction other than Outgoing gets the left arrow. The arrows are multi-byte in UTF-8, so
  // the name's size() is larger than its count of visible characters.
  const std::string_view arrow = c.anchor_direction == storage::Direction::Outgoing ? "→" : "←";
  // An absent list and an empty one both read "*". With types A and B, an outgoing direction and
  // anchor 7, the result is "FusedCountAnchoredEdges (anchor#7 → :A|B)".
  const std::string types = c.edge_types.has_value() && !c.edge_types->empty()
                                ? fmt::format("{}", fmt::join(*c.edge_types, "|"))
                                : std::string("*");
  return fmt::format("FusedCountAnchoredEdges (anchor#{} {} :{})", c.anchor_idx, arrow, types);
}

// The leading space belongs to the mark, so a name without a filter ends with no trailing blank.
// The view points at a literal and stays valid after the call.
std::string_view filter_mark(const std::optional<ast::Predicate>& where) { return where ? " +filter" : ""; }

}  // namespace

// Repeated labels are kept, one slot per labelled node: two nodes labelled A give "A" twice, and
// the match name then reads "Match :A, :A".
std::vector<std::string> clause_label_slots(std::span<const ast::Pattern> patterns) {
  std::vector<std::string> slots;
  for (const ast::Pattern& pattern : patterns) {
    for (const auto& element : pattern.elements) {
      // get_if gives null for an element that is not a node, which is how the other pattern
      // elements are passed over.
      const auto* node = std::get_if<core::pattern_matching::NodePattern>(&element);
      if (node == nullptr) continue;
      // The alternation is tested first, so node_type is ignored when both are set.
      if (node->alt_labels.has_value()) {
        slots.push_back(fmt::format("{}", fmt::join(*node->alt_labels, "|")));
      } else if (node->node_type.has_value()) {
        slots.push_back(*node->node_type);
      }
    }
  }
  return slots;
}

std::string clause_display_name(const ast::Clause& clause) {
  // There is no catch-all lambda, so a new clause form fails to compile here until it is given a
  // name.
  return std::visit(
      Overloaded{
          [](const ast::MatchClause& c) { return match_name("Match", c); },
          [](const ast::OptionalMatchClause& c) { return match_name("OptionalMatch", c); },
          [](const ast::WhereClause&) -> std::string { return "Where"; },
          [](const ast::ReturnClause&) -> std::string { return "Return"; },
          [](const ast::WithClause&) -> std::string { return "With"; },
          [](const ast::OrderByClause&) -> std::string { return "OrderBy"; },
          [](const ast::SkipClause&) -> std::string { return "Skip"; },
          [](const ast::LimitClause&) -> std::string { return "Limit"; },
          [](const ast::UnwindClause&) -> std::string { return "Unwind"; },
          [](const ast::LoadCsvClause& c) -> std::string {
            return c.with_headers ? "LoadCsv (with headers)" : "LoadCsv";
          },
          [](const ast::UnionClause&) -> std::string { return "Union"; },
          [](const ast::CreateClause&) -> std::string { return "Create"; },
          [](const ast::SetClause&) -> std::string { return "Set"; },
          [](const ast::DeleteClause&) -> std::string { return "Delete"; },
          [](const ast::RemoveClause&) -> std::string { return "Remove"; },
          [](const ast::MergeClause&) -> std::string { return "Merge"; },
          [](const ast::Foreach&) -> std::string { return "Foreach"; },
          [](const ast::CallClause&) -> std::string { return "Call"; },
          [](const ast::SchemaCommand& c) { return schema_name(c); },
          [](const ast::CallSubquery&) -> std::string { return "CallSubquery"; },
          [](const ast::FusedOptionalMatchAggregate&) -> std::string { return "FusedOptionalMatchAggregate"; },
          [](const ast::FusedVectorScoreTopK&) -> std::string { return "FusedVectorScoreTopK"; },
          [](const ast::FusedTextBm25TopK&) -> std::string { return "FusedTextBm25TopK"; },
          [](const ast::FusedMatchReturnAggregate&) -> std::string { return "FusedMatchReturnAggregate"; },
          [](const ast::FusedMatchWithAggregate&) -> std::string { return "FusedMatchWithAggregate"; },
          [](const ast::FusedOrderByTopK&) -> std::string { return "FusedOrderByTopK"; },
          [](const ast::FusedCountAll&) -> std::string { return "FusedCountAll"; },
          [](const ast::FusedCountAllEdges&) -> std::string { return "FusedCountAllEdges"; },
          [](const ast::FusedCountByType&) -> std::string { return "FusedCountByType"; },
          [](const ast::FusedCountEdgesByType&) -> std::string { return "FusedCountEdgesByType"; },
          [](const ast::FusedCountTypedNode& c) { return fmt::format("FusedCountTypedNode :{}", c.node_type); },
          [](const ast::FusedCountLabelUnion& c) {
            // One colon stands before the whole union: labels A and B give "FusedCountLabelUnion
            // :A|B".
            return fmt::format("FusedCountLabelUnion :{}", fmt::join(c.labels, "|"));
          },
          [](const ast::FusedCountTypedEdge& c) { return fmt::format("FusedCountTypedEdge :{}", c.edge_type); },
          [](const ast::FusedCountAnchoredEdges& c) { return anchored_edges_name(c); },
          [](const ast::FusedNodeScanAggregate& c) {
            return fmt::format("FusedNodeScanAggregate{}", filter_mark(c.where_predicate));
          },
          [](const ast::FusedNodeScanTopK& c) {
            // A limit of 10 with a predicate gives "FusedNodeScanTopK (k=10) +filter"; the
            // predicate itself is not printed.
            return fmt::format("FusedNodeScanTopK (k={}){}", c.limit, filter_mark(c.where_predicate));
          },
          [](const ast::SpatialJoin& c) {
            return fmt::format("SpatialJoin :{} ⊇ :{}", c.container_type, c.probe_type);
          },
          [](const ast::FusedPathAggregate&) -> std::string { return "FusedPathAggregate"; }},
      clause.form);
}

}  // namespace ombrel::graph::languages::cypher::executor
