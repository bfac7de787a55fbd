#pragma once
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ombrel::graph::schema {

// A step of a fluent selection. No step kinds exist yet: nothing records one.
struct SelectionOperation {};
// A recorded step of a fluent query plan; none exist yet either.
struct PlanStep {};

// One level of a selection: its operations and the selected nodes grouped by parent node
// (no parent for the root group).
struct SelectionLevel {
  std::vector<SelectionOperation> operations;
  std::unordered_map<std::optional<std::uint32_t>, std::vector<std::uint32_t>> groups;
};

// The node-selection state of the fluent interface. The current level is the last.
struct CurrentSelection {
  std::vector<SelectionLevel> levels{SelectionLevel{}};  // a new selection has one empty level
  std::vector<PlanStep> plan;
  std::uint64_t counter = 0;
};

}  // namespace ombrel::graph::schema
