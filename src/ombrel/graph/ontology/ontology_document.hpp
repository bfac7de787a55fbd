#pragma once
// A declared ontology read from a document given as a value tree (the JSON ontology a manifest
// names, converted to a Value). Every level is checked key by key against its fixed key list,
// maps are walked in name order, and the first problem ends the walk with one message naming
// where it stands; the finished store must then pass OntologyStore::validate. Nothing here keeps
// state or logs.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"

namespace ombrel::graph::ontology {

// A value read from the document, or the message of the first problem found.
template <class T>
using Parsed = std::expected<T, std::string>;

// The store `document` declares, validated; else one message.
[[nodiscard]] Parsed<OntologyStore> ontology_from_value(const datatypes::Value& document);

// Succeeds when every key of `map` is exactly one of `accepted`; the first other key in name
// order gives "{context}: unknown key '{key}'." with a did-you-mean hint or the accepted keys.
[[nodiscard]] Parsed<void> reject_unknown(const datatypes::PropMap& map, std::span<const std::string_view> accepted,
                                          std::string_view context);

// The `required_properties` list and `property_types` map of a class or relationship.
struct PropertyContract {
  std::vector<std::string> required_properties;
  std::map<std::string, std::string> property_types;  // property → type name as written
};
[[nodiscard]] Parsed<PropertyContract> parse_property_contract(const datatypes::PropMap& map,
                                                               std::string_view context);

// The `enforcement` of a class or relationship: one severity word, or a map from the names in
// `checks` to severity words (the default then stays advisory).
struct EnforcementDecl {
  Enforcement level = Enforcement::Advisory;
  EnforcementOverrides overrides;
};
[[nodiscard]] Parsed<EnforcementDecl> parse_enforcement(const datatypes::PropMap& map, std::string_view context,
                                                        std::span<const std::string_view> checks);

// Absent or null: none. `owner` is the bare class or relationship name.
[[nodiscard]] Parsed<std::optional<std::string>> opt_string(const datatypes::PropMap& map, std::string_view key,
                                                            std::string_view owner);
// Absent: false; null is refused.
[[nodiscard]] Parsed<bool> opt_bool(const datatypes::PropMap& map, std::string_view key, std::string_view owner);
// A cardinality bound: absent gives none; null and negative numbers are refused.
[[nodiscard]] Parsed<std::optional<std::uint64_t>> opt_u64(const datatypes::PropMap& map, std::string_view key,
                                                           std::string_view relationship);

// The `exempt` map of `relationship`; `value` is null when the key is absent.
[[nodiscard]] Parsed<std::map<std::string, std::vector<std::string>>> exempt_from_value(
    std::string_view relationship, const datatypes::Value* value);
// Why `key` cannot be an `exempt` key of `relationship`.
std::string exempt_check_refusal(std::string_view relationship, std::string_view key);

}  // namespace ombrel::graph::ontology
