/*
 * Converts a brief to and from JSON, with one member table behind the text and value forms alike.
 */
#include "cadentia/curation/types/playlist_brief.hpp"

#include "cadentia/curation/types/detail/member_table.hpp"
#include "cadentia/curation/types/json_value_form.hpp"

namespace cadentia::curation::types {
namespace json = common::json;
namespace {

constexpr auto describe_brief = [](auto& v, auto& b) {
  v.defaulted("preset", b.preset);
  v.defaulted("target_tracks", b.target_tracks);
  v.defaulted("target_duration_sec", b.target_duration_sec);
  v.defaulted("seed_ids", b.seed_ids);
  v.defaulted("seed_role", b.seed_role);
  v.defaulted("unsupported_intents", b.unsupported_intents);
};

}  // namespace

// Unknown members are refused because each member has a default: a misspelt `target_track` would
// otherwise be dropped and the brief would quietly ask for 25 tracks.
json::Status read_value(json::Reader& in, PlaylistBrief& out) {
  return detail::read_members(in, "PlaylistBrief", json::Unknown::kRefuse, out, describe_brief);
}
void write_value(json::Writer& out, const PlaylistBrief& v) { detail::write_members(out, v, describe_brief); }

json::Result<PlaylistBrief> PlaylistBrief::from_json(std::string_view text) {
  return json::decode<PlaylistBrief>(text);
}
json::Result<PlaylistBrief> PlaylistBrief::from_json_value(const json::Value& value) {
  return json::decode_value<PlaylistBrief>(value);
}
std::string PlaylistBrief::to_json() const { return json::encode(*this, json::Layout::kCompact); }
std::string PlaylistBrief::to_json_pretty() const { return json::encode(*this, json::Layout::kPretty); }
// The `types::` qualifier is needed: inside the class the plain name finds this member function,
// which hides the template that takes a record.
json::Value PlaylistBrief::to_json_value() const { return types::to_json_value(*this); }

}  // namespace cadentia::curation::types
