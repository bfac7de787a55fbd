/*
 * Reads and writes the contract enums as their JSON names, and looks up a preset by name outside
 * JSON. The readers pass read_enum the same name table that json_name indexes for the writers, so
 * both directions share one spelling.
 */
#include "cadentia/curation/types/contract_enums.hpp"

#include <algorithm>

#include "cadentia/curation/types/detail/member_table.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace cadentia::curation::types {
namespace json = common::json;
using detail::read_enum;

std::optional<PlaylistPreset> preset_named(std::string_view name) {
  const auto found = std::ranges::find(kPlaylistPresetNames, name);
  // The end check must come before the cast: the end offset, 6, matches no preset.
  if (found == kPlaylistPresetNames.end()) return std::nullopt;
  // The offset is the enum value because the table follows declaration order from 0: "workout" at
  // index 3 gives kWorkout.
  return static_cast<PlaylistPreset>(found - kPlaylistPresetNames.begin());
}

json::Status read_value(json::Reader& in, PlaylistPreset& out) {
  return read_enum(in, "PlaylistPreset", kPlaylistPresetNames, out);
}
json::Status read_value(json::Reader& in, RelativeDirection& out) {
  return read_enum(in, "RelativeDirection", kRelativeDirectionNames, out);
}
json::Status read_value(json::Reader& in, PlaylistArc& out) {
  return read_enum(in, "PlaylistArc", kPlaylistArcNames, out);
}
json::Status read_value(json::Reader& in, FamiliarityPreference& out) {
  return read_enum(in, "FamiliarityPreference", kFamiliarityPreferenceNames, out);
}
json::Status read_value(json::Reader& in, SeedSimilarityPreference& out) {
  return read_enum(in, "SeedSimilarityPreference", kSeedSimilarityPreferenceNames, out);
}
json::Status read_value(json::Reader& in, SeedRole& out) { return read_enum(in, "SeedRole", kSeedRoleNames, out); }

void write_value(json::Writer& out, PlaylistPreset v) { out.string(json_name(v)); }
void write_value(json::Writer& out, RelativeDirection v) { out.string(json_name(v)); }
// json_name indexes the table by value, so `v` must be a declared enumerator: kRiseAndFall, 4,
// writes "rise_and_fall".
void write_value(json::Writer& out, PlaylistArc v) { out.string(json_name(v)); }
void write_value(json::Writer& out, FamiliarityPreference v) { out.string(json_name(v)); }
void write_value(json::Writer& out, SeedSimilarityPreference v) { out.string(json_name(v)); }
void write_value(json::Writer& out, SeedRole v) { out.string(json_name(v)); }

}  // namespace cadentia::curation::types
