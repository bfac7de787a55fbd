#pragma once
#include <span>
#include <string_view>

// The catalogue of the built-in functions that SHOW FUNCTIONS lists. It describes the library
// and drives nothing: each function family carries its own names.
namespace ombrel::graph::languages::cypher::executor::scalar_functions::function_registry {

// One built-in function; every text is static and lives as long as the process.
struct FunctionSpec {
  std::string_view name;                      // as users write it: toUpper, duration.between
  std::span<const std::string_view> aliases;  // further accepted spellings, often none
  std::string_view category;                  // "string", "numeric", ..., "aggregate"
  std::string_view description;              // one English sentence
  // The typed call form: "?" marks a nullable parameter or result, "..." a variadic tail,
  // square brackets optional trailing parameters.
  std::string_view signature;
};

// The 126 functions, category by category (string, numeric, temporal, graph, collection,
// spatial, timeseries, vector, utility, aggregate). Constant; safe from any thread.
std::span<const FunctionSpec> function_catalogue();

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::function_registry
