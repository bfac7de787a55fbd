/*
 * Builds the recipe catalog from the manifest, checking everything at load so that a stored query
 * is known to parse, to be read-only and to match its declared parameters. Control runs from
 * catalog to recipe to query, and the first fault ends the whole load. Each level wraps the error
 * from below in its own name, so the message leads to the recipe and query at fault. Name lists
 * are compared in sorted order, which the parameter and schema checks depend on.
 */
#include "ombrel_mcp/recipe_queries/config.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "common/text/utf8.hpp"
#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/languages/cypher/executor/write/clause_mutation.hpp"
#include "ombrel/graph/languages/cypher/parse_cache.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel/graph/languages/cypher/tokenizer.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/manifest/manifest_error.hpp"

namespace ombrel_mcp::recipe_queries {

using boot::BootError;
using common::json::Value;
using common::text::debug_quoted;
using ombrel::datatypes::OmError;
using vireo::server::manifest::quoted_list;
namespace engine = ombrel::graph::languages::cypher;

namespace {

using Names = std::vector<std::string>;  // sorted, each once

// These lists are closed: a key outside them is refused, so a misspelt key is reported instead of
// being ignored.
constexpr std::string_view kRecipeKeys[] = {"description", "queries"};
constexpr std::string_view kQueryKeys[] = {"description", "parameters", "cypher"};
constexpr std::string_view kRootKeywords[] = {"type", "properties", "required", "additionalProperties", "description"};
// Looked up in this order; the first absent one is reported.
constexpr std::string_view kRootRequired[] = {"properties", "required", "additionalProperties"};

std::unexpected<BootError> refuse(std::string text) { return std::unexpected(BootError::msg(std::move(text))); }

// The member `key` of a sorted object, or null pointer.
const Value* member_named(const Value::Object& object, std::string_view key) {
  const auto found = std::ranges::find(object, key, &Value::Member::first);
  return found == object.end() ? nullptr : &found->second;
}

// The names of `a` that are not in `b`.
Names names_missing_from(const Names& a, const Names& b) {
  // set_difference needs both inputs sorted the same way. With a = {x, y, z} and b = {y} it gives
  // {x, z}.
  Names out;
  std::ranges::set_difference(a, b, std::back_inserter(out));
  return out;
}

// The first feature of `query` that a stored query may not use, in the order of the checks.
std::optional<std::string> feature_refusal(const engine::ast::CypherQuery& query) {
  engine::parser::QueryFeatures features;
  engine::parser::collect_query_features(query, features);
  // Set after the collection, so this test over the query's clauses alone decides `mutates`,
  // whatever the collector left there.
  features.mutates = std::ranges::any_of(query.clauses, engine::executor::write::clause_is_mutation);
  // The order settles which message a query with several faults gets: one that both uses EXPLAIN
  // and mutates is refused for EXPLAIN.
  if (features.explain) return "EXPLAIN is not allowed in recipe queries";
  if (features.profile) return "PROFILE is not allowed in recipe queries";
  if (features.csv_output) return "FORMAT CSV is not allowed in recipe queries";
  if (features.load_csv) return "LOAD CSV is not allowed in recipe queries";
  // Only a literal equal to the cap is refused; one lower or one higher passes. At exactly the
  // cap, the query's own cut could not be told from the server's.
  if (std::ranges::find(features.limit_literals, static_cast<std::int64_t>(kRecipeRowLimit)) !=
      features.limit_literals.end()) {
    return fmt::format(
        "literal LIMIT {} is reserved for the recipe result payload cap; stored queries must not hide overflow "
        "from the server",
        kRecipeRowLimit);
  }
  if (features.mutates) return "cypher must be read-only; mutation clauses are not allowed";
  return std::nullopt;
}

// Parsing comes first because the feature checks work on the parsed query. A syntax error is
// reported under its own context, a forbidden feature by its plain message.
std::expected<void, BootError> check_cypher(const std::string& text) {
  const auto parsed = engine::parse_cypher_cached(text);
  if (!parsed) {
    return std::unexpected(BootError::msg(parsed.error().message()).context("cypher is not a valid Ombrel query"));
  }
  if (auto refusal = feature_refusal(*parsed)) return refuse(std::move(*refusal));
  return {};
}

// The $parameters of `text`, outside string literals, each once.
std::expected<Names, BootError> parameter_names(const std::string& text) {
  auto tokens = engine::tokenize_cypher_with_positions(text);
  if (!tokens) {
    // The engine's own form of a tokenizer fault: a syntax error without a position.
    const OmError error{OmError::CypherSyntax{std::move(tokens.error()), std::nullopt, std::nullopt}};
    return std::unexpected(BootError::msg(error.message()).context("could not collect Cypher parameter names"));
  }
  // The set both sorts and removes repeats, as check_root needs: a query using $b, $a and again $b
  // yields one entry each for a and b, in that order.
  std::set<std::string> names;
  for (const auto& positioned : tokens->tokens) {
    if (positioned.token.kind == engine::TokenKind::Parameter) names.insert(positioned.token.text);
  }
  return Names(names.begin(), names.end());
}

// The root-only rules of a variables schema, on top of the compiler's.
std::expected<void, BootError> check_root(const SchemaNode& node, const Names& parameters) {
  TypeSet object_only;
  object_only.insert(ValueType::kObject);
  // Equality, not membership: a root that allows object or null is refused too.
  if (!(node.types() == object_only)) return refuse(R"(root type must be exactly "object")");
  if (node.additional_properties() != false) return refuse("root additionalProperties must be explicitly false");
  Names properties;
  for (const auto& entry : node.properties()) properties.push_back(entry.first);
  // Compares element by element, so it relies on properties() giving names in sorted order. With
  // parameters {a, b} and properties {b, c}, a is reported as missing and c as unused.
  if (properties != parameters) {
    return refuse(fmt::format("parameter properties must exactly match Cypher $parameters; missing={}, unused={}",
                              quoted_list(names_missing_from(parameters, properties)),
                              quoted_list(names_missing_from(properties, parameters))));
  }
  const Names required(node.required().begin(), node.required().end());
  // Properties equal the query's parameters by now, so this makes every parameter mandatory. With
  // properties {a, b} and required {a}, b is reported as optional; a required name that is no
  // property is reported as unknown.
  if (required != properties) {
    return refuse(fmt::format("required must list every parameter property exactly; optional={}, unknown={}",
                              quoted_list(names_missing_from(properties, required)),
                              quoted_list(names_missing_from(required, properties))));
  }
  return {};
}

std::expected<SchemaNode, BootError> compile_root(const Value& value, const Names& parameters) {
  const auto* object = value.as_object();
  if (!object) return refuse("must be a mapping");
  // The raw mapping is checked before compiling, so an unknown or absent root keyword gets a
  // message about the root itself. "type" is not among the required keywords; check_root tests it
  // on the compiled node.
  if (auto known = reject_unknown_keys(*object, kRootKeywords, "parameters"); !known) {
    return std::unexpected(std::move(known.error()));
  }
  for (const auto key : kRootRequired) {
    if (!member_named(*object, key)) return refuse(fmt::format("root {} is required", key));
  }
  auto node = SchemaNode::compile(value, "parameters");
  if (!node) return node;
  if (auto checked = check_root(*node, parameters); !checked) return std::unexpected(std::move(checked.error()));
  return node;
}

// One query, without its name's context (the caller adds it).
std::expected<RecipeQueryDefinition, BootError> read_query(const std::string& name, const Value& query) {
  // Checks run from cheap to costly: keys and strings, then the query's syntax, then its parameter
  // names, and last the schema, which needs those names. The first fault returns, so later ones
  // show only once it is mended.
  const auto members = object_with_only(query, kQueryKeys, "query");
  if (!members) return std::unexpected(members.error());
  auto description = required_nonempty_string(**members, "description");
  if (!description) return std::unexpected(std::move(description.error()));
  auto cypher_text = required_nonempty_string(**members, "cypher");
  if (!cypher_text) return std::unexpected(std::move(cypher_text.error()));
  const Value* parameters = member_named(**members, "parameters");
  // Required even for a query without $parameters; its schema must then declare empty properties
  // and an empty required list.
  if (!parameters) return refuse("parameters is required");
  if (auto checked = check_cypher(*cypher_text); !checked) return std::unexpected(std::move(checked.error()));
  const auto names = parameter_names(*cypher_text);
  if (!names) return std::unexpected(names.error());
  auto schema = compile_root(*parameters, *names);
  if (!schema) return std::unexpected(schema.error().context("parameters schema is invalid"));
  // Keeps the schema in both forms, as written in the manifest and compiled.
  return RecipeQueryDefinition{name, std::move(*description), std::move(*cypher_text), *parameters,
                               std::move(*schema)};
}

// One recipe, without its name's context (the caller adds it).
std::expected<RecipeDefinition, BootError> read_recipe(const std::string& name, const Value& recipe) {
  const auto members = object_with_only(recipe, kRecipeKeys, "recipe");
  if (!members) return std::unexpected(members.error());
  auto description = required_nonempty_string(**members, "description");
  if (!description) return std::unexpected(std::move(description.error()));
  const Value* queries = member_named(**members, "queries");
  const auto* entries = queries ? queries->as_object() : nullptr;
  // Absent, not a mapping and empty all get this one message, so a recipe in the catalog has at
  // least one query.
  if (!entries || entries->empty()) return refuse("queries must be a non-empty mapping");
  RecipeDefinition definition{name, std::move(*description), {}};
  for (const auto& [query_name, query] : *entries) {
    // Returned without the query context added below, since this message already names the
    // identifier.
    if (auto valid = validate_identifier(query_name, "query"); !valid) return std::unexpected(valid.error());
    auto read = read_query(query_name, query);
    if (!read) return std::unexpected(read.error().context(fmt::format("query {}", debug_quoted(query_name))));
    definition.queries.emplace(query_name, std::move(*read));
  }
  return definition;
}

}  // namespace

std::expected<void, BootError> validate_identifier(std::string_view text, std::string_view label) {
  if (vireo::server::manifest::valid_identifier(text)) return {};
  return refuse(fmt::format("{} identifier {} must match ^[A-Za-z_][A-Za-z0-9_]*$", label, debug_quoted(text)));
}

// The pointer returned leads into `value`, so it is good only while that value lives. Unsupported
// keys are gathered before refusing, so one message lists them all.
std::expected<const Value::Object*, BootError> object_with_only(const Value& value,
                                                               std::span<const std::string_view> allowed,
                                                               std::string_view label) {
  const auto* object = value.as_object();
  if (!object) return refuse(fmt::format("{} must be a mapping", label));
  std::vector<std::string_view> unsupported;
  for (const auto& member : *object) {
    if (std::ranges::find(allowed, member.first) == allowed.end()) unsupported.push_back(member.first);
  }
  if (!unsupported.empty()) return refuse(fmt::format("unsupported {} keys: {}", label, quoted_list(unsupported)));
  return object;
}

std::expected<std::string, BootError> required_nonempty_string(const Value::Object& object, std::string_view key) {
  const Value* value = member_named(object, key);
  const std::string* text = value ? value->as_string() : nullptr;
  // Absent, not a string and blank are treated alike. Trimming serves only this test: "  x " is
  // accepted and returned with its spaces.
  if (!text || common::text::trim_unicode(*text).empty()) {
    return refuse(fmt::format("{} must be a non-empty string", key));
  }
  return *text;
}

std::expected<RecipeCatalog, BootError> RecipeCatalog::from_manifest_value(const Value* value) {
  RecipeCatalog catalog;
  // No section at all means an empty catalog, not an error. A section that is present but no
  // mapping is refused below.
  if (!value) return catalog;
  // This sorted copy must stay alive through the loop, because `recipes` points into it. Going in
  // sorted order also makes the first recipe reported independent of the order in the manifest.
  const Value section = value->sorted();
  const auto* recipes = section.as_object();
  if (!recipes) return refuse("must be a mapping of recipe names");
  for (const auto& [name, recipe] : *recipes) {
    if (auto valid = validate_identifier(name, "recipe"); !valid) return std::unexpected(valid.error());
    auto read = read_recipe(name, recipe);
    // Contexts nest: a fault in a query already carries the query's name and gains the recipe's
    // here. Returning drops the recipes read so far, so the caller never gets a partial catalog.
    if (!read) return std::unexpected(read.error().context(fmt::format("recipe {}", debug_quoted(name))));
    catalog.recipes.emplace(name, std::move(*read));
  }
  return catalog;
}

}  // namespace ombrel_mcp::recipe_queries
