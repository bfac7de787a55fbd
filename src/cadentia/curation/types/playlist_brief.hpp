#pragma once
// What a caller asks of a curation. Every member has a default, so the empty object is a
// complete brief.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/curation/types/contract_enums.hpp"
#include "common/json/error.hpp"
#include "common/json/value.hpp"

namespace cadentia::curation::types {

struct PlaylistBrief {
  PlaylistPreset preset = PlaylistPreset::kGeneral;
  std::uint64_t target_tracks = 25;
  std::optional<std::uint64_t> target_duration_sec{};  // whole seconds
  std::vector<std::string> seed_ids{};               // content hashes of the seed tracks
  SeedRole seed_role = SeedRole::kPinned;
  // Wishes the typed contract cannot represent, in the caller's words; any of them makes the
  // result not exportable.
  std::vector<std::string> unsupported_intents{};
  bool operator==(const PlaylistBrief&) const = default;

  // Reads one whole JSON text; faults carry their line and column, and anything but
  // whitespace after the value is refused.
  [[nodiscard]] static common::json::Result<PlaylistBrief> from_json(std::string_view text);
  // Reads an already-parsed value: objects are met in name order, faults carry no position.
  [[nodiscard]] static common::json::Result<PlaylistBrief> from_json_value(const common::json::Value& value);
  // Every member in declaration order; a value not set as null.
  std::string to_json() const;
  std::string to_json_pretty() const;
  // The same content with the members sorted by name.
  common::json::Value to_json_value() const;
};

// The brief's member table, for records that embed a brief.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, PlaylistBrief& out);
void write_value(common::json::Writer& out, const PlaylistBrief& v);

}  // namespace cadentia::curation::types
