#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct YieldItem;
}  // namespace ombrel::graph::languages::cypher::ast

// The fixed list of the procedures a Cypher CALL can name, with their aliases, descriptions and
// YIELD columns. Constant data of the program, read by any thread without locking.
namespace ombrel::graph::languages::cypher::executor {

// One registered procedure. Every text is static.
struct ProcedureEntry {
  std::string_view name;                            // canonical
  std::span<const std::string_view> aliases;        // possibly empty
  std::string_view description;                     // one line for users
  std::span<const std::string_view> yield_columns;  // in canonical order
};

inline constexpr std::size_t kProcedureCount = 61;

// Every procedure in its fixed order: listings, the unknown-procedure text and a CALL without
// YIELD show it, and lookup takes the first match.
extern const std::array<ProcedureEntry, kProcedureCount> PROCEDURES;
// PROCEDURES as a span, for listings.
std::span<const ProcedureEntry> procedure_registry();

// The first entry whose canonical name or one of whose aliases equals `name` when ASCII letters
// are folded to lower case (lengths must be equal; other bytes compare exactly); null when
// there is none.
const ProcedureEntry* find_procedure(std::string_view name);

// True when `name` finds table.upsert, table.delete, db.cdc.enable or db.cdc.disable; false
// for every other name, unregistered ones included.
bool is_mutating_procedure(std::string_view name);

// The rows of list_procedures: one per entry in registry order, holding projected String
// values only. Each YIELD item (naming name, description or yield_columns) binds under its
// alias, else its column name, the canonical name, the description or the YIELD columns
// joined by ", "; columns no item names are left out.
std::vector<ResultRow> list_procedures(std::span<const ast::YieldItem> yield_items);

}  // namespace ombrel::graph::languages::cypher::executor
