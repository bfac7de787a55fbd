/*
 * Holds one table from configuration key to the kind of value it takes, and tests a call's
 * parameters against it. check_config_types walks the entries in order, looks each key up and lets
 * mismatch decide whether the value fits. On a misfit, described supplies the expected half of the
 * message and mismatch the given half. Nothing is converted or stored, so the parameters stay as
 * they came. A new Takes enumerator needs a case in both described and mismatch.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/config_types.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Value;

// What a key takes. A value the readers would pass over as absent must not be dropped silently:
// the caller meant something by it.
enum class Takes { kNumber, kInteger, kBoolean, kText, kTypeNames };

// A row of the table. The key only borrows its text, which must therefore live as long as the
// table, as string literals do.
struct KeyType {
  std::string_view key;
  Takes takes;
};

// One table for every procedure: a key means the same thing wherever it is taken.
constexpr std::array kKeyTypes{
    KeyType{"damping_factor", Takes::kNumber},   KeyType{"tolerance", Takes::kNumber},
    KeyType{"resolution", Takes::kNumber},       KeyType{"eps", Takes::kNumber},
    KeyType{"max_iterations", Takes::kNumber},   KeyType{"min_points", Takes::kNumber},
    KeyType{"k", Takes::kNumber},                KeyType{"timeout_ms", Takes::kNumber},
    KeyType{"sample_size", Takes::kInteger},     KeyType{"normalized", Takes::kBoolean},
    KeyType{"normalize", Takes::kBoolean},       KeyType{"where", Takes::kText},
    KeyType{"done", Takes::kText},               KeyType{"weight_property", Takes::kText},
    KeyType{"method", Takes::kText},             KeyType{"node_type", Takes::kTypeNames},
    KeyType{"node_types", Takes::kTypeNames},    KeyType{"relationship", Takes::kTypeNames},
    KeyType{"connection_types", Takes::kTypeNames}, KeyType{"properties", Takes::kTypeNames},
    KeyType{"min", Takes::kNumber},              KeyType{"max", Takes::kNumber},
    KeyType{"max_depth", Takes::kInteger},       KeyType{"property", Takes::kText},
};

// Each text follows the word "takes" in the message, hence the leading article.
std::string_view described(Takes takes) {
  switch (takes) {
    case Takes::kNumber:
      return "a number (Int64 or Float64)";
    case Takes::kInteger:
      return "an integer (Int64)";
    case Takes::kBoolean:
      return "a Boolean";
    case Takes::kText:
      return "a String";
    case Takes::kTypeNames:
      return "a name (String) or a non-empty List of names";
  }
  // Every enumerator returns above; this gives a result for a value outside them.
  return "";
}

// True for an empty span as well, so mismatch has to test for an empty list first.
bool all_strings(std::span<const Value> items) {
  return std::ranges::all_of(items, [](const Value& item) { return item.is(Kind::String); });
}

// The kind `value` shows in the message: an empty list and a list holding other kinds are told
// apart from a list of names.
std::optional<std::string> mismatch(Takes takes, const Value& value) {
  // No value means that the kind fits. A break leads to the plain type name at the end, while the
  // two list texts return directly: [] gives "an empty List" and ['A', 1] gives "a List holding
  // other values than Strings".
  const Kind kind = value.kind();
  switch (takes) {
    // Keys such as k and min_points are in this group too, so a Float64 passes for them here; only
    // the kInteger keys insist on Int64.
    case Takes::kNumber:
      if (kind == Kind::Int64 || kind == Kind::Float64) return std::nullopt;
      break;
    case Takes::kInteger:
      if (kind == Kind::Int64) return std::nullopt;
      break;
    case Takes::kBoolean:
      if (kind == Kind::Boolean) return std::nullopt;
      break;
    case Takes::kText:
      if (kind == Kind::String) return std::nullopt;
      break;
    case Takes::kTypeNames:
      if (kind == Kind::String) return std::nullopt;
      // Other kinds leave here, before as_list is called on the value.
      if (kind != Kind::List) break;
      if (value.as_list().empty()) return std::string("an empty List");
      if (all_strings(value.as_list())) return std::nullopt;
      return std::string("a List holding other values than Strings");
  }
  return std::string(value.type_name());
}

}  // namespace

std::expected<void, std::string> check_config_types(std::string_view name, const CallParams& params) {
  for (const auto& [key, value] : params.entries) {
    if (value.is(Kind::Null)) continue;
    // The projection compares the key text alone, and the first matching row decides, so a second
    // row for the same key would have no effect.
    const auto* found = std::ranges::find(kKeyTypes, key, &KeyType::key);
    if (found == kKeyTypes.end()) continue;
    if (const auto given = mismatch(found->takes, value)) {
      return std::unexpected(
          fmt::format("CALL {}(): config key '{}' takes {}, got {}", name, key, described(found->takes), *given));
    }
  }
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor
