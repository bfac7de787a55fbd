#pragma once
// Text a front door builds from a query's rows, counted against the query's memory budget.
#include <expected>
#include <string>
#include <string_view>

namespace ombrel::graph::core::budget {

class MemoryBudget;

// Appends `piece` to `text`. When `text` must grow, the larger buffer it grows into is weighed
// against `budget` (may be null: nothing is counted) before it is made, since the old one is
// still held while the text moves: fails with the budget's refusal, naming `label`, and leaves
// `text` as it was.
[[nodiscard]] std::expected<void, std::string> append_within(std::string& text, std::string_view piece,
                                                             const MemoryBudget* budget, std::string_view label);

}  // namespace ombrel::graph::core::budget
