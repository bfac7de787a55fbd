#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/param/number_range.hpp"

namespace ombrel::param {

// Arrays and objects nest at most this deep in a converted value, the depth the value codec
// accepts; the walk's recursion is bounded by it.
inline constexpr int kMaxJsonNesting = 128;

// Where one query parameter value failed to convert: a chain from the outermost container
// down to a leaf naming the kind. Move-only.
class QueryConversionError {
 public:
  struct IntegerOutOfRange {};
  struct FloatOutOfRange {};
  struct NestedTooDeep {};  // the array or object that would be level 129
  struct AtIndex {
    std::uint64_t index;
    std::unique_ptr<QueryConversionError> inner;
  };
  struct AtKey {
    std::string key;
    std::unique_ptr<QueryConversionError> inner;
  };
  using Kind = std::variant<IntegerOutOfRange, FloatOutOfRange, NestedTooDeep, AtIndex, AtKey>;

  explicit QueryConversionError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  // "$" and one path step per AtIndex or AtKey, outermost first.
  std::string path_text() const;
  // The leaf's kind.
  NumberRangeKind leaf() const;

 private:
  Kind kind_;
};

// The flattened failure of a parameter object: where the number lies and why it is refused.
struct QueryParameterError {
  std::string path;  // e.g. $.a[1]["b c"]
  NumberRangeKind kind;
  // "Query parameter " + path + " " + the kind's message.
  std::string message() const { return query_parameter_sentence(path, kind); }
};

using QueryValueMap = std::unordered_map<std::string, datatypes::Value>;

// The JSON form of a value (results of queries and recipes). Never fails; NaN and the
// infinities become null.
nlohmann::json ombrel_value_to_json(const datatypes::Value& value);
// {"id", "labels", "properties"}.
nlohmann::json node_to_json(const datatypes::NodeValue& node);
// {"end", "id", "properties", "start", "type"}.
nlohmann::json rel_to_json(const datatypes::RelValue& rel);
// Each property converted with ombrel_value_to_json.
nlohmann::json properties_to_json(const datatypes::PropMap& properties);

// Any JSON value as a Value; integers above the signed 64-bit range become the nearest
// Float64. Refuses only arrays and objects nested deeper than kMaxJsonNesting, with the place
// of the first one too deep.
[[nodiscard]] std::expected<datatypes::Value, QueryConversionError> json_value_to_ombrel_value(
    const nlohmann::json& json);

// As json_value_to_ombrel_value, but a non-finite float becomes Null.
[[nodiscard]] std::expected<datatypes::Value, QueryConversionError> json_value_to_finite_value(
    const nlohmann::json& json);

// As json_value_to_ombrel_value, but also refuses an integer above the signed 64-bit range with
// the place where it stands; the first failure in element and key order ends the walk.
[[nodiscard]] std::expected<datatypes::Value, QueryConversionError> convert_query_value(
    const nlohmann::json& json);

// The members of a query's parameter object (which must be a JSON object), in key order, or the
// first failure flattened into its path text. No partial map is returned.
[[nodiscard]] std::expected<QueryValueMap, QueryParameterError> json_object_to_query_value_map(
    const nlohmann::json& object);

}  // namespace ombrel::param
