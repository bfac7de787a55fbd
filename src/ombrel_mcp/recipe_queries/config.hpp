#pragma once
// The catalog of read-only recipe queries that the manifest declares under
// `extensions.cypher_recipes`, proved once at boot: every query parses, is read-only, avoids the
// features that would break the recipe tools' contract and declares exactly the parameters its
// Cypher uses, with a compiled variables schema.
#include <cstddef>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "ombrel_mcp/boot/boot_error.hpp"
#include "ombrel_mcp/recipe_queries/schema.hpp"

namespace ombrel_mcp::recipe_queries {

// The most rows a recipe run returns; a stored query may not write this count as a literal
// LIMIT, which would hide an overflow from the server.
inline constexpr std::size_t kRecipeRowLimit = 200;

// One stored query. Move-only (it owns its compiled schema).
struct RecipeQueryDefinition {
  std::string name;
  std::string description;        // as written, untrimmed
  std::string cypher;             // as written, untrimmed
  common::json::Value parameters;  // the variables schema as written (objects sorted)
  SchemaNode schema;               // `parameters` compiled
};

// One named group of queries.
struct RecipeDefinition {
  std::string name;
  std::string description;  // as written, untrimmed
  std::map<std::string, RecipeQueryDefinition> queries;  // by name in byte order, never empty
};

// Every recipe by name, in byte order. Immutable once built: shared as
// std::shared_ptr<const RecipeCatalog> and read by many threads without locks.
struct RecipeCatalog {
  std::map<std::string, RecipeDefinition> recipes;

  // The catalog of the `cypher_recipes` value (null pointer: absent). The first fault ends the
  // load with a chain naming its place, outermost first: "recipe {name}", "query {name}", then
  // the message (with the engine's error below "cypher is not a valid Ombrel query", or the
  // schema's below "parameters schema is invalid").
  [[nodiscard]] static std::expected<RecipeCatalog, boot::BootError> from_manifest_value(
      const common::json::Value* value);
};

// Nothing when `text` matches ^[A-Za-z_][A-Za-z0-9_]*$; otherwise the error "{label}
// identifier {name} must match ^[A-Za-z_][A-Za-z0-9_]*$", {name} the text in quoted form.
[[nodiscard]] std::expected<void, boot::BootError> validate_identifier(std::string_view text, std::string_view label);

// The members of the object `value` (a pointer into it, never null on success); "{label} must
// be a mapping" for another value, "unsupported {label} keys: [...]" listing, in the object's
// order, every key outside `allowed`.
[[nodiscard]] std::expected<const common::json::Value::Object*, boot::BootError> object_with_only(
    const common::json::Value& value, std::span<const std::string_view> allowed, std::string_view label);

// The string under `key`, untrimmed; "{key} must be a non-empty string" when it is absent, not a
// string, or only Unicode white space.
[[nodiscard]] std::expected<std::string, boot::BootError> required_nonempty_string(
    const common::json::Value::Object& object, std::string_view key);

}  // namespace ombrel_mcp::recipe_queries
