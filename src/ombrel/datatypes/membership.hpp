#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ombrel/datatypes/filtering.hpp"
#include "ombrel/datatypes/value.hpp"

namespace ombrel::datatypes {

// The normalised hash key of a scalar IN-list member or probe. Whole floats below 2^53 in
// magnitude share the Int key of their integer; a DateTime keys as its midnight Timestamp.
struct ScalarKey {
  enum class Tag : std::uint8_t { Int, Float, Bool, Timestamp };
  Tag tag = Tag::Int;
  std::int64_t word = 0;   // the integer, the float's bits, the boolean, or the date's days
  std::uint64_t time = 0;  // Timestamp: seconds of the day (high half) and nanoseconds (low)

  friend bool operator==(const ScalarKey&, const ScalarKey&) = default;
  // "Int(2)", "Float(<bits>)", "Bool(true)", "Timestamp(2020-01-02T00:00:00)".
  std::string debug() const;
};

// The key of a value; absent for NaN, strings and every non-scalar kind.
std::optional<ScalarKey> scalar_key(const Value& value);

struct ScalarKeyHash {
  std::size_t operator()(const ScalarKey& key) const;
};
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const;
};

// Hash sets over the members of a long IN list, built once.
struct MembershipIndex {
  std::unordered_set<ScalarKey, ScalarKeyHash> scalars;
  std::unordered_set<std::string, TextHash, std::equal_to<>> strings;
  std::vector<Value> residual;  // members whose equality the keys cannot decide

  // Three-valued membership, agreeing with predicate_values_equal against every member
  // except Null members (the caller folds those in).
  Truth kleene_contains(const Value& value) const;
  std::string debug() const;
};

// An IN list prepared for repeated tests; lists of kIndexThreshold or more members get an
// index shared by every copy.
struct MembershipSet {
  static constexpr std::size_t kIndexThreshold = 9;

  explicit MembershipSet(std::vector<Value> members);

  // Two-valued test for pattern matching: Null members and a Null value match nothing.
  bool matches(const Value& value) const;
  // The IN operator: Unknown for a Null value, False for an empty list, Unknown when no
  // member matched and one of them is Null.
  Truth kleene_in(const Value& value) const;
  std::string debug() const;

  std::vector<Value> values;
  bool has_null = false;
  std::shared_ptr<const MembershipIndex> index;  // present exactly with 9 or more members
};

// Three-valued membership in a list computed at run time.
Truth kleene_contains_linear(const Value& value, std::span<const Value> members);

}  // namespace ombrel::datatypes
