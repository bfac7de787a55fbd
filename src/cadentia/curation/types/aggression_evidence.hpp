#pragma once
// What the analysis stored about a track's aggression, and whether it is usable.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/error.hpp"

namespace common::json {
class Reader;
class Writer;
}  // namespace common::json

namespace cadentia::curation::types {

enum class AggressionStatus : std::uint8_t {
  kAvailable,
  kAbstained,
  kMissing,
  kIncompatibleModel,
  kInvalidDiagnostics,
};

inline constexpr std::array<std::string_view, 5> kAggressionStatusNames = {
    "available", "abstained", "missing", "incompatible_model", "invalid_diagnostics"};

inline std::string_view json_name(AggressionStatus v) { return kAggressionStatusNames[static_cast<std::size_t>(v)]; }

// The numeric members keep their stored values whatever the status; consumers decide on it.
struct AggressionEvidence {
  AggressionStatus status = AggressionStatus::kMissing;
  std::optional<std::string> model_id{};
  std::optional<double> score{};
  std::optional<double> confidence{};
  std::optional<double> forcefulness{};
  std::optional<double> harshness{};
  std::optional<double> tension{};
  std::optional<double> rhythm{};
  bool operator==(const AggressionEvidence&) const = default;
};

// Readers skip members they do not know; writers write every member, a value not set as null.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, AggressionStatus& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, AggressionEvidence& out);
void write_value(common::json::Writer& out, AggressionStatus v);
void write_value(common::json::Writer& out, const AggressionEvidence& v);

}  // namespace cadentia::curation::types
