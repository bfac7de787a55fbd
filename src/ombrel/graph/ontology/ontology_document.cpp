/*
 * Turns a value tree into an OntologyStore, or into the text of the first problem met.
 * ontology_from_value checks the top-level keys, reads the version, then passes class_from_value
 * and relationship_from_value to read_entries, which fills the store's two maps. Both readers
 * share the same helpers for property contracts, enforcement and optional fields, and each failure
 * is handed up unchanged through Parsed. The order of the reads therefore decides which problem is
 * reported when a document has several. A store that failed part-way is dropped, not returned.
 */
#include "ombrel/graph/ontology/ontology_document.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <limits>

#include "common/text/utf8.hpp"
#include "ombrel/graph/mutation/did_you_mean.hpp"

namespace ombrel::graph::ontology {
namespace {

using datatypes::Kind;
using datatypes::PropMap;
using datatypes::Value;
using Names = std::span<const std::string_view>;
using ExemptMap = std::map<std::string, std::vector<std::string>>;

// In these tables the array size must equal the number of names. A larger size would leave empty
// names at the end, and is_one_of would then accept an empty key.
constexpr std::array<std::string_view, 3> kDocumentKeys{"version", "classes", "relationships"};
// Listing a key here only lets it pass reject_unknown. class_from_value must also read it, or its
// value is dropped without a message.
constexpr std::array<std::string_view, 7> kClassKeys{
    "is_a", "abstract", "description", "by", "required_properties", "property_types", "enforcement"};
// relationship_from_value and read_relationship_tail together read these keys; a new one needs a
// reader in either of them.
constexpr std::array<std::string_view, 14> kRelationshipKeys{
    "domain", "range", "required_properties", "property_types", "inverse_name", "inverse_enforced",
    "cardinality", "required", "transitive", "ancestry", "symmetric", "enforcement", "exempt", "description"};
constexpr std::array<std::string_view, 2> kCardinalityKeys{"min", "max"};
constexpr std::array<std::string_view, 2> kClassChecks{"required_properties", "property_types"};
// These are names of checks, not of document keys: 'inverse' is a check while the keys are
// 'inverse_name' and 'inverse_enforced', and 'ancestry' is a key without a check.
constexpr std::array<std::string_view, 9> kRelationshipChecks{
    "domain", "range", "required", "required_properties", "property_types", "cardinality", "inverse", "symmetric",
    "transitive"};
// This table, kDomainSideChecks and kTupleChecks split the nine relationship checks between them.
// A new check belongs in one of the three as well, or exempt_check_refusal will say it is not a
// check name.
constexpr std::array<std::string_view, 2> kExemptableChecks{"required_properties", "property_types"};
// Checks that already look at the domain side, and checks over tuples of nodes: neither can be
// narrowed to a source class.
constexpr std::array<std::string_view, 4> kDomainSideChecks{"domain", "range", "required", "cardinality"};
constexpr std::array<std::string_view, 3> kTupleChecks{"inverse", "symmetric", "transitive"};
// The declarable property types, compared with the written name lower-cased.
constexpr std::array<std::string_view, 21> kTypeNames{
    "string", "str", "integer", "int", "int64", "i64", "float", "float64", "f64", "double", "number",
    "boolean", "bool", "date", "datetime", "timestamp", "point", "list", "array", "any", "uniqueid"};

using Failure = std::unexpected<std::string>;

// Exact match, case included; callers that want to ignore case lower the name first, as
// parse_property_contract does.
bool is_one_of(Names names, std::string_view name) { return std::ranges::find(names, name) != names.end(); }

// An empty result means there is no suggestion. Callers put the hint straight after a full stop
// and add no space of their own.
std::string hint_for(std::string_view key, Names accepted) {
  const std::vector<std::string> candidates(accepted.begin(), accepted.end());
  return mutation::did_you_mean(key, candidates);
}

// The names quoted with `quote` (single or double) and joined by ", ".
std::string quoted(Names names, char quote) {
  std::vector<std::string> items;
  for (std::string_view name : names) items.push_back(fmt::format("{}{}{}", quote, name, quote));
  return fmt::format("{}", fmt::join(items, ", "));
}

// ["a", "b"]
std::string bracketed(Names names) { return fmt::format("[{}]", quoted(names, '"')); }

// The word's position in kEnforcementNames becomes the enumerator's number, so that array and the
// Enforcement enumerators must keep the same order. The match is exact: 'Warn' gives nullopt.
std::optional<Enforcement> severity_named(std::string_view word) {
  const auto found = std::ranges::find(kEnforcementNames, word);
  if (found == kEnforcementNames.end()) return std::nullopt;
  return static_cast<Enforcement>(found - kEnforcementNames.begin());
}

// The three words are written out in the message, so it has to change along with
// kEnforcementNames. The returned Failure converts to whichever Parsed type the caller returns.
Failure not_a_severity(std::string_view context, std::string_view word) {
  return Failure(fmt::format("{}: enforcement '{}' is not one of 'advisory', 'warn', 'error'", context, word));
}

// Reads every field before building the declaration, so a failure leaves nothing half-made. The
// contract and enforcement parsers take the context "class 'Name'" for their messages, while the
// opt_ readers take the bare name and quote it themselves.
Parsed<ClassDecl> class_from_value(const std::string& name, const Value& value) {
  if (!value.is(Kind::Map)) return Failure(fmt::format("class '{}' must be a map", name));
  const PropMap& map = value.as_map();
  const std::string context = fmt::format("class '{}'", name);
  if (auto known = reject_unknown(map, kClassKeys, context); !known) return Failure(std::move(known.error()));
  auto contract = parse_property_contract(map, context);
  if (!contract) return Failure(std::move(contract.error()));
  auto enforcement = parse_enforcement(map, context, kClassChecks);
  if (!enforcement) return Failure(std::move(enforcement.error()));
  auto is_a = opt_string(map, "is_a", name);
  if (!is_a) return Failure(std::move(is_a.error()));
  auto abstract = opt_bool(map, "abstract", name);
  if (!abstract) return Failure(std::move(abstract.error()));
  auto description = opt_string(map, "description", name);
  if (!description) return Failure(std::move(description.error()));
  auto by = opt_string(map, "by", name);
  if (!by) return Failure(std::move(by.error()));
  ClassDecl decl;
  decl.is_a = std::move(*is_a);
  decl.abstract = *abstract;
  decl.description = std::move(*description);
  decl.required_properties = std::move(contract->required_properties);
  decl.property_types = std::move(contract->property_types);
  decl.enforcement = enforcement->level;
  decl.enforcement_overrides = std::move(enforcement->overrides);
  decl.by = std::move(*by);
  return decl;
}

// An empty map is not the same as an absent key: it gives a CardinalityDecl with neither bound
// set, while an absent key gives no declaration at all.
Parsed<std::optional<CardinalityDecl>> cardinality_from_map(const std::string& name, const PropMap& map) {
  const Value* value = map.get("cardinality");
  if (value == nullptr) return std::nullopt;
  if (!value->is(Kind::Map)) return Failure(fmt::format("relationship '{}': 'cardinality' must be a map", name));
  const PropMap& bounds = value->as_map();
  if (auto known = reject_unknown(bounds, kCardinalityKeys, fmt::format("relationship '{}' cardinality", name));
      !known) {
    return Failure(std::move(known.error()));
  }
  auto min = opt_u64(bounds, "min", name);
  if (!min) return Failure(std::move(min.error()));
  auto max = opt_u64(bounds, "max", name);
  if (!max) return Failure(std::move(max.error()));
  // Each star unwraps only the Parsed layer; what is stored is still an optional bound.
  return CardinalityDecl{*min, *max};
}

// The flags and texts read after the exemptions, in their order.
Parsed<void> read_relationship_tail(const std::string& name, const PropMap& map, RelationshipDecl& decl) {
  // Each pair ties a key to the field it fills, so one loop body serves fields of the same type.
  // On failure the fields set so far stay in decl, which the caller then discards.
  for (auto [key, dest] : {std::pair{"domain", &decl.domain}, std::pair{"range", &decl.range}}) {
    auto text = opt_string(map, key, name);
    if (!text) return Failure(std::move(text.error()));
    *dest = std::move(*text);
  }
  for (auto [key, dest] : {std::pair{"required", &decl.required}, std::pair{"transitive", &decl.transitive},
                           std::pair{"ancestry", &decl.ancestry}, std::pair{"symmetric", &decl.symmetric}}) {
    auto flag = opt_bool(map, key, name);
    if (!flag) return Failure(std::move(flag.error()));
    *dest = *flag;
  }
  auto description = opt_string(map, "description", name);
  if (!description) return Failure(std::move(description.error()));
  decl.description = std::move(*description);
  return {};
}

// Enforcement and cardinality are read before the property contract here, unlike in
// class_from_value, so a relationship with a bad severity and a bad 'property_types' reports the
// severity.
Parsed<RelationshipDecl> relationship_from_value(const std::string& name, const Value& value) {
  if (!value.is(Kind::Map)) return Failure(fmt::format("relationship '{}' must be a map", name));
  const PropMap& map = value.as_map();
  const std::string context = fmt::format("relationship '{}'", name);
  if (auto known = reject_unknown(map, kRelationshipKeys, context); !known) return Failure(std::move(known.error()));
  auto enforcement = parse_enforcement(map, context, kRelationshipChecks);
  if (!enforcement) return Failure(std::move(enforcement.error()));
  auto cardinality = cardinality_from_map(name, map);
  if (!cardinality) return Failure(std::move(cardinality.error()));
  auto contract = parse_property_contract(map, context);
  if (!contract) return Failure(std::move(contract.error()));
  auto inverse_name = opt_string(map, "inverse_name", name);
  if (!inverse_name) return Failure(std::move(inverse_name.error()));
  auto inverse_enforced = opt_bool(map, "inverse_enforced", name);
  if (!inverse_enforced) return Failure(std::move(inverse_enforced.error()));
  // The star unwraps the Parsed layer, and the negation then asks whether the optional holds a
  // name. Only presence is tested, so an empty string counts as a name here.
  if (*inverse_enforced && !*inverse_name) {
    return Failure(fmt::format("relationship '{}': 'inverse_enforced' requires 'inverse_name'", name));
  }
  // The raw pointer is passed on because exempt_from_value itself turns an absent key into an
  // empty map.
  auto exempt = exempt_from_value(name, map.get("exempt"));
  if (!exempt) return Failure(std::move(exempt.error()));
  RelationshipDecl decl;
  decl.required_properties = std::move(contract->required_properties);
  decl.property_types = std::move(contract->property_types);
  decl.inverse_name = std::move(*inverse_name);
  decl.inverse_enforced = *inverse_enforced;
  decl.cardinality = *cardinality;
  decl.enforcement = enforcement->level;
  decl.enforcement_overrides = std::move(enforcement->overrides);
  decl.exempt = std::move(*exempt);
  if (auto tail = read_relationship_tail(name, map, decl); !tail) return Failure(std::move(tail.error()));
  return decl;
}

// An absent version means 1. The range is tested on the 64-bit number before the cast, so
// 4294967295 is accepted while 0 and 4294967296 are refused instead of wrapping. A number of
// another kind, such as a float, is refused too.
Parsed<std::uint32_t> version_from_map(const PropMap& document) {
  const Value* value = document.get("version");
  if (value == nullptr) return 1u;
  if (value->is(Kind::Int64) && value->as_int64() >= 1 &&
      value->as_int64() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(value->as_int64());
  }
  return Failure("ontology 'version' must be a positive integer");
}

// Reads each entry of the document's map `key` with `read_entry` into `out`, in name order.
template <class Decl, class ReadEntry>
Parsed<void> read_entries(const PropMap& document, std::string_view key, std::map<std::string, Decl>& out,
                          ReadEntry read_entry) {
  // An absent section leaves `out` empty and succeeds, so a document with neither classes nor
  // relationships still reaches validation.
  const Value* value = document.get(key);
  if (value == nullptr) return {};
  if (!value->is(Kind::Map)) return Failure(fmt::format("ontology '{}' must be a map", key));
  // Entries read before a failing one remain in `out`; ontology_from_value returns the error and
  // drops the store that holds them.
  for (const auto& [name, entry] : value->as_map()) {
    auto decl = read_entry(name, entry);
    if (!decl) return Failure(std::move(decl.error()));
    out.emplace(name, std::move(*decl));
  }
  return {};
}

}  // namespace

Parsed<OntologyStore> ontology_from_value(const Value& document) {
  if (!document.is(Kind::Map)) return Failure("ontology document must be a map");
  const PropMap& map = document.as_map();
  if (auto known = reject_unknown(map, kDocumentKeys, "ontology"); !known) return Failure(std::move(known.error()));
  OntologyStore store;
  auto version = version_from_map(map);
  if (!version) return Failure(std::move(version.error()));
  store.version = *version;
  // Classes come first, so a faulty class is reported ahead of any faulty relationship.
  if (auto classes = read_entries(map, "classes", store.classes, class_from_value); !classes) {
    return Failure(std::move(classes.error()));
  }
  if (auto relationships = read_entries(map, "relationships", store.relationships, relationship_from_value);
      !relationships) {
    return Failure(std::move(relationships.error()));
  }
  // Runs last because it looks at the store as a whole, with both sections filled in.
  if (auto valid = store.validate(); !valid) return Failure(std::move(valid.error()));
  return store;
}

Parsed<void> reject_unknown(const PropMap& map, Names accepted, std::string_view context) {
  for (const auto& [key, value] : map) {
    if (is_one_of(accepted, key)) continue;
    // The message carries either the suggestion or the full list of accepted keys, not both.
    const std::string hint = hint_for(key, accepted);
    if (!hint.empty()) return Failure(fmt::format("{}: unknown key '{}'.{}", context, key, hint));
    return Failure(fmt::format("{}: unknown key '{}'. Accepted keys: {}.", context, key, quoted(accepted, '\'')));
  }
  return {};
}

// Both keys are optional, and an absent one leaves its part of the contract empty. The two are not
// compared with each other: a required property needs no entry in 'property_types'.
Parsed<PropertyContract> parse_property_contract(const PropMap& map, std::string_view context) {
  PropertyContract contract;
  if (const Value* required = map.get("required_properties")) {
    if (!required->is(Kind::List)) return Failure(fmt::format("{}: 'required_properties' must be a list", context));
    for (const Value& item : required->as_list()) {
      if (!item.is(Kind::String)) {
        return Failure(fmt::format("{}: 'required_properties' entries must be strings", context));
      }
      // Names keep their written order, and repeated names are kept as well.
      contract.required_properties.emplace_back(item.as_string());
    }
  }
  const Value* types = map.get("property_types");
  if (types == nullptr) return contract;
  if (!types->is(Kind::Map)) return Failure(fmt::format("{}: 'property_types' must be a map", context));
  for (const auto& [property, type] : types->as_map()) {
    if (!type.is(Kind::String)) return Failure(fmt::format("{}: 'property_types' values must be strings", context));
    // Lower-casing serves the comparison only. 'Int64' passes as 'int64' but is stored as 'Int64',
    // so whoever reads property_types has to allow for case and for aliases such as 'str' or
    // 'i64'.
    if (!is_one_of(kTypeNames, common::text::to_lower(type.as_string()))) {
      // The message offers a short list of names, not every alias in kTypeNames.
      return Failure(fmt::format(
          "{}: 'property_types' entry '{}: {}' names an unknown type — use one of string, integer, float, boolean, "
          "date, datetime, timestamp, point, list (array), any",
          context, property, type.as_string()));
    }
    contract.property_types.emplace(property, type.as_string());
  }
  return contract;
}

// The word 'warn' sets level and leaves overrides empty. The map {cardinality: error} does the
// reverse: one override, with level at its default. One declaration cannot give both a general
// level and overrides.
Parsed<EnforcementDecl> parse_enforcement(const PropMap& map, std::string_view context, Names checks) {
  const Value* value = map.get("enforcement");
  if (value == nullptr) return EnforcementDecl{};
  if (value->is(Kind::String)) {
    const auto level = severity_named(value->as_string());
    if (!level) return not_a_severity(context, value->as_string());
    return EnforcementDecl{*level, {}};
  }
  if (!value->is(Kind::Map)) {
    // Doubled braces are the fmt escape for a literal brace; single ones would be read as a
    // placeholder.
    return Failure(fmt::format("{}: 'enforcement' must be a severity string or a {{check: severity}} map", context));
  }
  EnforcementDecl decl;
  for (const auto& [check, severity] : value->as_map()) {
    // The accepted names depend on the caller's table: 'cardinality' passes for a relationship and
    // is refused for a class.
    if (!is_one_of(checks, check)) {
      return Failure(
          fmt::format("{}: enforcement key '{}' is not a check — use one of {}", context, check, bracketed(checks)));
    }
    if (!severity.is(Kind::String)) {
      return Failure(fmt::format("{}: enforcement['{}'] must be a severity string", context, check));
    }
    const auto level = severity_named(severity.as_string());
    if (!level) return not_a_severity(context, severity.as_string());
    decl.overrides.emplace(check, *level);
  }
  return decl;
}

Parsed<std::optional<std::string>> opt_string(const PropMap& map, std::string_view key, std::string_view owner) {
  const Value* value = map.get(key);
  // Null counts as absent here, unlike in opt_bool and opt_u64. An empty string is a present value
  // and is returned as such.
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is(Kind::String)) return Failure(fmt::format("'{}': '{}' must be a string", owner, key));
  return std::string(value->as_string());
}

// The result does not tell an absent key from a written false. Text such as 'true' is refused, not
// converted.
Parsed<bool> opt_bool(const PropMap& map, std::string_view key, std::string_view owner) {
  const Value* value = map.get(key);
  if (value == nullptr) return false;
  if (!value->is(Kind::Boolean)) return Failure(fmt::format("'{}': '{}' must be a boolean", owner, key));
  return value->as_boolean();
}

// The message speaks of a relationship's cardinality, so this reader suits only those bounds.
Parsed<std::optional<std::uint64_t>> opt_u64(const PropMap& map, std::string_view key,
                                             std::string_view relationship) {
  const Value* value = map.get(key);
  if (value == nullptr) return std::nullopt;
  // Zero is a valid bound. The sign is tested before the cast, since a negative number would
  // otherwise turn into a huge unsigned one.
  if (!value->is(Kind::Int64) || value->as_int64() < 0) {
    return Failure(
        fmt::format("relationship '{}': cardinality '{}' must be a non-negative integer", relationship, key));
  }
  return static_cast<std::uint64_t>(value->as_int64());
}

Parsed<ExemptMap> exempt_from_value(std::string_view relationship, const Value* value) {
  if (value == nullptr) return ExemptMap{};
  // A list would also fail the map test below; catching it first allows a message that shows how
  // to name the check.
  if (value->is(Kind::List)) {
    return Failure(fmt::format(
        "relationship '{}': 'exempt' must be a {{check: [class, ...]}} map, not a list — name the check each "
        "exemption applies to, e.g. exempt: {{required_properties: ['PetregLicence']}}",
        relationship));
  }
  if (!value->is(Kind::Map)) {
    return Failure(fmt::format("relationship '{}': 'exempt' must be a {{check: [class, ...]}} map", relationship));
  }
  ExemptMap exempt;
  for (const auto& [check, classes] : value->as_map()) {
    if (!is_one_of(kExemptableChecks, check)) return Failure(exempt_check_refusal(relationship, check));
    if (!classes.is(Kind::List)) {
      return Failure(fmt::format("relationship '{}': exempt['{}'] must be a list of class names", relationship, check));
    }
    // Indexing creates the entry before any name is read, so a check with an empty list still
    // appears in the result, with no classes.
    std::vector<std::string>& names = exempt[check];
    for (const Value& item : classes.as_list()) {
      if (!item.is(Kind::String)) {
        return Failure(fmt::format("relationship '{}': exempt['{}'] entries must be strings", relationship, check));
      }
      // Only emptiness is tested; whether a class of that name is declared is not looked up here.
      if (item.as_string().empty()) {
        return Failure(fmt::format("relationship '{}': exempt['{}'] has an empty class name", relationship, check));
      }
      names.emplace_back(item.as_string());
    }
  }
  return exempt;
}

// Expects a key outside kExemptableChecks; an exemptable one would land in the last branch and be
// called unknown. 'cardinality' takes the first reason, 'inverse' the second, and a name in
// neither table the last branch.
std::string exempt_check_refusal(std::string_view relationship, std::string_view key) {
  const std::string exemptable = bracketed(kExemptableChecks);
  // A view is enough because it only ever points at string literals, which outlive the call.
  std::string_view reason;
  if (is_one_of(kDomainSideChecks, key)) {
    reason = "that check already tests the domain-side class, so exempting a class would disable it for that class "
             "outright";
  } else if (is_one_of(kTupleChecks, key)) {
    reason = "it flags a tuple of nodes rather than one edge, so there is no single domain-side class to exempt";
  } else {
    // Only the exemptable checks are offered as suggestions, so a misspelt 'domain' is not steered
    // towards a check that would be refused next.
    return fmt::format("relationship '{}': 'exempt' key '{}' is not a check name.{} Exemption is accepted for {} only.",
                       relationship, key, hint_for(key, kExemptableChecks), exemptable);
  }
  return fmt::format(
      "relationship '{}': 'exempt' does not accept check '{}' — {}. Exemption is accepted for {} only, where the "
      "exempted class is the edge's source type.",
      relationship, key, reason, exemptable);
}

}  // namespace ombrel::graph::ontology
