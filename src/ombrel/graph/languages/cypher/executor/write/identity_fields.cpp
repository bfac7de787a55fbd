/*
 * Maps the property names of a MERGE node pattern to the built-in field names and evaluates their
 * values. A caller gets the type's aliases from for_type and hands them to merge_expected_props,
 * which passes each written name through canonical_name.
 */
#include "ombrel/graph/languages/cypher/executor/write/identity_fields.hpp"

#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

std::optional<std::string> entry_for(const dir_graph::TextMap<std::string>& aliases, std::string_view type) {
  const auto found = aliases.find(type);
  if (found == aliases.end()) return std::nullopt;
  return found->second;
}

}  // namespace

IdentityAliases IdentityAliases::for_type(const dir_graph::TextMap<std::string>& id_field_aliases,
                                          const dir_graph::TextMap<std::string>& title_field_aliases,
                                          std::string_view type) {
  if (id_field_aliases.empty() && title_field_aliases.empty()) return {};
  return {.id_alias = entry_for(id_field_aliases, type), .title_alias = entry_for(title_field_aliases, type)};
}

// With id alias `email`, the name `email` gives "id" and `name` stays `name`. The result never
// borrows from the aliases, only from the argument or a literal.
std::string_view IdentityAliases::canonical_name(std::string_view name) const {
  if (id_alias && *id_alias == name) return "id";
  if (title_alias && *title_alias == name) return "title";
  return name;
}

Outcome<std::vector<ExpectedProperty>> merge_expected_props(const ast::PropertyList& properties,
                                                            const IdentityAliases& aliases,
                                                            const CypherExecutor& executor,
                                                            const ResultRow& row) {
  std::vector<ExpectedProperty> expected;
  expected.reserve(properties.size());
  for (const auto& [name, expression] : properties) {
    auto value = executor.evaluate_expression(expression, row);
    if (!value) return std::unexpected(std::move(value.error()));
    const std::string_view canonical = aliases.canonical_name(name);
    // The test uses the canonical name, so a value written under the id alias also keeps its node
    // references.
    if (canonical != "id") storage::backend::snapshot_property_values(executor.graph.backend, *value);
    // Names are not merged: a pattern that writes both `id` and its alias yields two "id" pairs.
    // The names may point into `properties`, which must outlive the result.
    expected.emplace_back(canonical, std::move(*value));
  }
  return expected;
}

}  // namespace ombrel::graph::languages::cypher::executor
