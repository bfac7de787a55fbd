/*
 * Holds a fixed table of procedure names with their yield columns and looks names up in it by a
 * linear scan that ignores ASCII case.
 */
#include "ombrel/graph/languages/cypher/executor/procedure_registry.hpp"

#include <algorithm>
#include <array>

namespace ombrel::graph::languages::cypher::executor {
namespace {

// The registry entries hold spans into these arrays, so the arrays need static storage, as
// namespace-scope constants have.
constexpr std::array<std::string_view, 7> kStatusColumns = {"enabled",  "epoch",    "capacity", "enrichment",
                                                            "buffered", "earliest", "current"};
constexpr std::array<std::string_view, 1> kCursorColumns = {"id"};
constexpr std::array<std::string_view, 12> kQueryColumns = {
    "id",     "seq",     "operation",        "elementType", "nodeType", "nodeId",
    "relationshipType", "srcType", "srcId", "tgtType",     "tgtId",    "state"};

// The read procedures of change capture.
constexpr std::array<ProcedureEntry, 4> kRegistry = {{
    {"db.cdc.status", kStatusColumns},
    {"db.cdc.current", kCursorColumns},
    {"db.cdc.earliest", kCursorColumns},
    {"db.cdc.query", kQueryColumns},
}};

// Bytes outside A to Z pass through unchanged, so the result does not depend on the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_case_insensitive(std::string_view a, std::string_view b) {
  // Texts of different lengths are unequal, so a prefix such as "db.cdc" finds nothing, while
  // "DB.CDC.Status" matches the first entry.
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

std::span<const ProcedureEntry> procedure_registry() { return kRegistry; }

const ProcedureEntry* find_procedure(std::string_view name) {
  const auto found = std::ranges::find_if(
      kRegistry, [name](const ProcedureEntry& entry) { return equal_ascii_case_insensitive(entry.name, name); });
  // The pointer leads into the static table, so it stays valid and the caller must not free it.
  return found != kRegistry.end() ? &*found : nullptr;
}

}  // namespace ombrel::graph::languages::cypher::executor
