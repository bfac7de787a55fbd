#pragma once
#include <variant>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"

namespace ombrel::graph::languages::cypher::executor::write::detail {

// True when the clause is of one of the forms `Forms`.
template <class... Forms>
bool holds_any(const ast::Clause& clause) {
  return (std::holds_alternative<Forms>(clause.form) || ...);
}

}  // namespace ombrel::graph::languages::cypher::executor::write::detail
