/*
 * Renders a planned query as one line of text that tests can compare with a literal. Each clause
 * gives the name at the head of its debug form, and a visitor over the clause variant then adds
 * details in brackets for the fused forms with handlers of their own. Other fused forms print
 * their whole debug text, and ordinary clauses print the name alone. The expected strings in the
 * tests depend on the exact wording and spacing here.
 */
#pragma once
#include <string>

#include "common/overloaded.hpp"
#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"

namespace ombrel::graph::languages::cypher::testing {

// The clause forms of a planned query, joined by " ", each fused clause followed by the
// fields that tell its fusion apart, in brackets.
inline std::string fused_plan(const ast::CypherQuery& query) {
  // Prints a triple such as (0, true, 5) as "0,desc,5", and "-" when there is none.
  const auto triple = [](const std::optional<ast::CountTriple>& t) {
    if (!t) return std::string("-");
    return std::to_string(std::get<0>(*t)) + "," + (std::get<1>(*t) ? "desc" : "asc") + "," +
           std::to_string(std::get<2>(*t));
  };
  // Prints each key as expression, direction, place of nulls and returned column, for example "...
  // desc first item 0"; several keys are joined by "; ". The column index is read only when it is
  // set.
  const auto keys = [](const std::vector<ast::FusedSortKey>& sort_keys) {
    std::string out;
    for (const ast::FusedSortKey& key : sort_keys) {
      if (!out.empty()) out += "; ";
      out += ast::debug_string(key.expression) + (key.ascending ? " asc" : " desc") +
             (key.nulls == ast::NullsPlacement::First ? " first" : " last") +
             (key.return_item ? " item " + std::to_string(*key.return_item) : " no item");
    }
    return out;
  };
  const auto where = [](const std::optional<ast::Predicate>& p) { return p ? ast::debug_string(*p) : std::string("-"); };
  std::string out;
  for (const ast::Clause& clause : query.clauses) {
    if (!out.empty()) out += " ";
    const std::string text = ast::debug_string(clause);
    // Cuts the debug text at its first parenthesis, so "Match(...)" becomes "Match". A form
    // without a parenthesis is kept whole, since find then returns npos.
    out += text.substr(0, text.find('('));
    // Overload resolution prefers an exact handler to the generic one at the end, so a clause type
    // gets brackets only if it is named here.
    std::visit(common::Overloaded{
                   [&](const ast::FusedMatchReturnAggregate& f) {
                     out += "[top_k " + triple(f.top_k) + " emit " + triple(f.candidate_emit) +
                            (f.distinct_count ? " distinct]" : "]");
                   },
                   [&](const ast::FusedMatchWithAggregate& f) {
                     // The explicit std::string starts the chain, as two string literals cannot be
                     // added with +.
                     out += std::string("[") + (f.secondary_match ? "two" : "one") +
                            (f.distinct_count ? " distinct" : "") +
                            (f.top_k ? " top_k " + std::to_string(f.top_k->limit) + (f.top_k->descending ? ",desc" : ",asc")
                                     : "") + "]";
                   },
                   [&](const ast::FusedOptionalMatchAggregate& f) {
                     // The predicate sits in an optional WHERE inside the WITH clause, so it is
                     // wrapped in an optional of its own before printing; no WHERE gives "-".
                     out += "[where " + where(f.with_clause.where_clause ? std::optional(f.with_clause.where_clause->predicate)
                                                                         : std::nullopt) + "]";
                   },
                   [&](const ast::FusedNodeScanAggregate& f) { out += "[where " + where(f.where_predicate) + "]"; },
                   [&](const ast::FusedNodeScanTopK& f) {
                     out += "[where " + where(f.where_predicate) + " keys " + keys(f.sort_keys) + " limit " +
                            std::to_string(f.limit) + "]";
                   },
                   [&](const ast::FusedVectorScoreTopK& f) {
                     out += "[item " + std::to_string(f.score_item_index) + " limit " + std::to_string(f.limit) + "]";
                   },
                   [&](const ast::FusedTextBm25TopK& f) {
                     out += "[item " + std::to_string(f.score_item_index) + " keys " + keys(f.sort_keys) + " limit " +
                            std::to_string(f.limit) + "]";
                   },
                   [&](const ast::FusedOrderByTopK& f) {
                     out += "[keys " + keys(f.sort_keys) + " limit " + std::to_string(f.limit) + "]";
                   },
                   [&](const ast::SpatialJoin& f) {
                     out += "[" + f.container_var + ":" + f.container_type + " " + f.probe_var + ":" + f.probe_type +
                            (f.probe_kind == ast::SpatialProbeKind::Centroid ? " centroid" : " location") + " rest " +
                            where(f.remainder) + "]";
                   },
                   [&](const auto&) {
                     // A position in the clause variant: alternatives from 20 on count as fused
                     // and get their full text, such as FusedCountAll(FusedCountAll { alias: "c"
                     // }). Adding or moving an alternative ahead of that position changes which
                     // clauses print in full. For these forms the text must contain a parenthesis,
                     // because substr throws when given npos.
                     constexpr std::size_t kFirstFused = 20;
                     if (clause.form.index() >= kFirstFused) out += text.substr(text.find('('));
                   },
               },
               clause.form);
  }
  return out;
}

}  // namespace ombrel::graph::languages::cypher::testing
