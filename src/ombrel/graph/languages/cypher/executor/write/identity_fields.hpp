#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/write_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

// A node's two built-in fields, its id and its title, as the write clauses see them: a node type
// may declare one of its own properties as its id or its title, and such a property is then
// written and matched as the built-in field.
namespace ombrel::graph::languages::cypher::executor {

// One node type's id and title aliases, copied out of the graph's two alias maps.
struct IdentityAliases {
  std::optional<std::string> id_alias;
  std::optional<std::string> title_alias;

  // The aliases `type` declares; looks nothing up when both maps are empty.
  static IdentityAliases for_type(const dir_graph::TextMap<std::string>& id_field_aliases,
                                  const dir_graph::TextMap<std::string>& title_field_aliases,
                                  std::string_view type);

  // "id" when `name` is the id alias, else "title" when it is the title alias, else `name`
  // (borrowed). Exact comparison; the id alias is compared first.
  std::string_view canonical_name(std::string_view name) const;
};

// One expected property of a MERGE node pattern: its canonical name (borrowing "id", "title" or
// the pattern's own name) and its evaluated value.
using ExpectedProperty = std::pair<std::string_view, datatypes::Value>;

// The (canonical name, value) pairs of a MERGE node pattern's properties, in written order. Each
// expression is evaluated on `row`; every value but the id's has its node references replaced
// by the referenced nodes' titles. Fails with the first evaluation error's text.
[[nodiscard]] Outcome<std::vector<ExpectedProperty>> merge_expected_props(const ast::PropertyList& properties,
                                                                          const IdentityAliases& aliases,
                                                                          const CypherExecutor& executor,
                                                                          const ResultRow& row);

}  // namespace ombrel::graph::languages::cypher::executor
