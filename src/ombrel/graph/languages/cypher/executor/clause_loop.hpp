#pragma once
#include <cstdint>

namespace ombrel::graph::languages::cypher::executor {

// The shortcuts a clause loop may answer its leading clauses by, rather than by making the rows.
enum class LeadingShortcut : std::uint8_t {
  kRetrievalEntry,
  kStreamedCount,
  kFarGroupUnwound,
  kFarGroup,
  kOrderedFarGroup,
  kProduct,
  kHopTopK,
};

// How many times this process's clause loops answered their leading clauses by any shortcut,
// with rows or with the failure the rows would meet: a probe for tests whose reference must
// take the rows road.
std::uint64_t leading_shortcuts_served();

// How many of those answers `shortcut` gave: a probe for tests that must tell which road a
// query took.
std::uint64_t leading_shortcut_served(LeadingShortcut shortcut);

}  // namespace ombrel::graph::languages::cypher::executor
