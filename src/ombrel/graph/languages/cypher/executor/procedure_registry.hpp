#pragma once
#include <span>
#include <string_view>

// The procedures a CALL can reach, by canonical name, with the columns each can yield.
namespace ombrel::graph::languages::cypher::executor {

struct ProcedureEntry {
  std::string_view name;
  std::span<const std::string_view> yield_columns;  // in their canonical order
};

// Every entry, in registry order.
std::span<const ProcedureEntry> procedure_registry();

// The entry whose name equals `name` ASCII case-insensitively; nullptr when there is none.
const ProcedureEntry* find_procedure(std::string_view name);

}  // namespace ombrel::graph::languages::cypher::executor
