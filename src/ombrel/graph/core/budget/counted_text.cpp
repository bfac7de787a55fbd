/*
 * Appends to a text whose buffer at least doubles when it is too small, asking the budget before
 * the larger buffer is made.
 */
#include "ombrel/graph/core/budget/counted_text.hpp"

#include <algorithm>

#include "ombrel/graph/core/budget/memory_budget.hpp"

namespace ombrel::graph::core::budget {

std::expected<void, std::string> append_within(std::string& text, std::string_view piece, const MemoryBudget* budget,
                                               std::string_view label) {
  const std::size_t needed = text.size() + piece.size();
  if (budget != nullptr && needed > text.capacity()) {
    // With a capacity of 100 and 120 needed, 200 bytes are weighed and reserved, so many small
    // appends seldom move the text.
    const std::size_t grown = std::max(needed, 2 * text.capacity());
    if (auto within = budget->reserve_bytes(grown, label); !within) return within;
    text.reserve(grown);
  }
  text += piece;
  return {};
}

}  // namespace ombrel::graph::core::budget
