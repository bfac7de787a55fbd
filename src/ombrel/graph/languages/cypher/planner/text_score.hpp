#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// The rewrite of text_score(node, column, text [, metric [, options]]) into
// vector_score(node, '<column>_emb', $generated), done before optimisation: the query text
// leaves the query as a generated parameter that query preparation fills with its embedding.
namespace ombrel::graph::languages::cypher::planner {

// One collected query text and the parameter that stands for it.
struct TextScoreRewrite {
  std::string name;
  std::string text;
};

// The texts one prepared query collects, in the order first met; a repeated text shares its
// name. Names are "__ts_0", "__ts_1", ..., skipping any name the caller's parameters already
// hold, so that the caller's own parameter is never replaced by an embedding.
class TextScoreCollector {
 public:
  const std::vector<TextScoreRewrite>& rewrites() const { return rewrites_; }
  // The parameter name for `text`: the one it already has, or a new one not in `params`.
  std::string name_for(std::string_view text, const QueryParams& params);

 private:
  std::vector<TextScoreRewrite> rewrites_;
  std::uint64_t counter_ = 0;
};

// Rewrites every text_score call of `clause` in place, nested queries included, and collects
// their texts. Fails with the message of the first malformed call; the clause is then partly
// rewritten.
[[nodiscard]] std::expected<void, std::string> rewrite_clause(TextScoreCollector& collector, ast::Clause& clause,
                                                              const QueryParams& params);
// The same for one predicate and one expression.
[[nodiscard]] std::expected<void, std::string> rewrite_pred(TextScoreCollector& collector, ast::Predicate& predicate,
                                                            const QueryParams& params);
[[nodiscard]] std::expected<void, std::string> rewrite_expr(TextScoreCollector& collector, ast::Expression& expr,
                                                            const QueryParams& params);

}  // namespace ombrel::graph::languages::cypher::planner
