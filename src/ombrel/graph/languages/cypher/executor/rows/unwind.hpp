#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct UnwindClause;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// How UNWIND reads a list written as text, such as "[1, 'a', [2,3], null]".
namespace ombrel::graph::languages::cypher::executor {

// The trimmed top-level elements of `text` once trimmed and bracketed by [ and ]: cut at commas
// outside quoted runs (a backslash in one makes the next character ordinary) and outside [ ]
// and { }. An element ended by a comma is kept even when empty; the last only when not empty.
// No elements for an empty inside, or when `text` is not bracketed.
std::vector<std::string_view> list_text_elements(std::string_view text);

// One element's value: null, true and false as written in lower case; an optional sign and
// decimal digits as an Int64 that fits; a 64-bit float; text in matching quotes as the String
// between them, as it stands; else the element itself as a String.
datatypes::Value list_text_value(std::string_view element);

// The input rows of an UNWIND that give it at least one value, each with its values in order.
struct UnwoundInput {
  std::vector<ResultRow> rows;
  std::vector<std::vector<datatypes::Value>> values;  // the values of rows[i] at values[i]
  std::size_t unwound = 0;                            // the rows UNWIND would make
};

// The values `clause` binds its alias to on `row`, in order: a list's elements (charged to the
// budget's work as UNWIND charges them), the values of a list written as text, none for Null,
// else the value itself. The source is moved out of `row` when the clause consumes it. Fails as
// evaluating the source or the charge fails.
[[nodiscard]] std::expected<std::vector<datatypes::Value>, std::string> unwound_values(
    const CypherExecutor& executor, const ast::UnwindClause& clause, ResultRow& row);

}  // namespace ombrel::graph::languages::cypher::executor
