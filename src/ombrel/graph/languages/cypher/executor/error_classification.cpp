/*
 * Sorts failure messages by their text alone, so that callers can tell errors that must end a
 * query from rows that merely do not match. User errors are known by fixed openings or one inner
 * phrase, stop texts by equality or by fitting a message template whose holes hold figures.
 */
#include "ombrel/graph/languages/cypher/executor/error_classification.hpp"

#include <array>

#include "ombrel/graph/core/parallel/parallel_interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

// Must stay byte for byte what the raising code writes: a text that fits no list here counts as no
// match under fails_query.
constexpr std::array<std::string_view, 5> kUserInputPrefixes = {
    "Invalid regular expression ", "Missing parameter: $", "text_bm25(): no text index on '", "vector_score():",
    "vector_score() requires"};

constexpr std::array<std::string_view, 5> kStopTemplates = {
    budget::kBudgetTemplate, budget::kCollectionBudgetTemplate, core::budget::kCeilingTemplate,
    budget::kRowOverflowTemplate, budget::kCollectionOverflowTemplate};

constexpr std::string_view kHole = "{}";

// Whether `message` is `pattern` with each "{}" filled by non-empty text. Each literal piece
// between holes is taken at its leftmost place, which finds a fill whenever one exists.
bool fills_template(std::string_view message, std::string_view pattern) {
  std::size_t hole = pattern.find(kHole);
  if (hole == std::string_view::npos) return message == pattern;
  if (!message.starts_with(pattern.substr(0, hole))) return false;
  // With pattern "used {} of {}" and message "used 5 of 9", at starts at 5, " of " is found at 6,
  // and at moves to 10 for the last hole.
  std::size_t at = hole;  // where the message's text for this hole begins
  for (;;) {
    const std::size_t piece_start = hole + kHole.size();
    hole = pattern.find(kHole, piece_start);
    const std::string_view piece = pattern.substr(piece_start, hole - piece_start);
    // The size test keeps the closing piece from overlapping the last hole, which needs at least
    // one character.
    if (hole == std::string_view::npos) return message.size() >= at + 1 + piece.size() && message.ends_with(piece);
    const std::size_t found = message.find(piece, at + 1);
    if (found == std::string_view::npos) return false;
    at = found + piece.size();
  }
}

}  // namespace

bool is_user_input_error(std::string_view message) {
  for (const std::string_view prefix : kUserInputPrefixes) {
    if (message.starts_with(prefix)) return true;
  }
  // The phrase follows a function's name, so it is looked for anywhere.
  return message.find("() invalid pattern: ") != std::string_view::npos;
}

bool is_stop_error(std::string_view message) {
  if (message == kQueryTimeoutMessage || message == kQueryCancelledMessage || message == core::parallel::kRegionFailed) {
    return true;
  }
  for (const std::string_view pattern : kStopTemplates) {
    if (fills_template(message, pattern)) return true;
  }
  return false;
}

}  // namespace ombrel::graph::languages::cypher::executor
