#pragma once
// The argument records of the music tools, their strict readers and their input schemas. Every
// record refuses members it does not declare; a call without arguments runs with the record's
// default value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/curation/types/contract_enums.hpp"
#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"
#include "common/json/reader.hpp"
#include "common/json/schema.hpp"
#include "common/json/value.hpp"

namespace cadentia::mcp_server {

// No members.
struct EmptyArgs {
  static constexpr std::string_view kTypeName = "EmptyArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);
};

struct PolicyArgs {
  static constexpr std::string_view kTypeName = "PolicyArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);
  curation::types::PlaylistPreset preset = curation::types::PlaylistPreset::kGeneral;  // null refused
};

// Where and under which name a curated playlist is stored.
// Its schema is the definition kStoreRequestSchema.
struct StoreRequest {
  static constexpr std::string_view kTypeName = "StoreRequest";
  std::string name;
  std::optional<std::string> description;
};

struct CurateArgs {
  static constexpr std::string_view kTypeName = "CurateArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);
  curation::types::PlaylistBrief brief;  // required; the default brief without arguments
  std::optional<curation::types::PlaylistPolicy> policy;
  std::optional<StoreRequest> store;  // none: nothing is stored
};

// Track content hashes in playlist order, with what resolves the policy they are judged under.
struct OrderedPlaylistArgs {
  static constexpr std::string_view kTypeName = "OrderedPlaylistArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);
  std::vector<std::string> track_ids;
  std::optional<curation::types::PlaylistPreset> preset;
  std::optional<curation::types::PlaylistBrief> brief;
  std::optional<curation::types::PlaylistPolicy> policy;
};

struct PlaylistSlugArgs {
  static constexpr std::string_view kTypeName = "PlaylistSlugArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);
  std::string slug;
};

struct PlaylistUpdateArgs {
  static constexpr std::string_view kTypeName = "PlaylistUpdateArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);
  std::string slug;
  std::optional<std::string> description;
  bool clear_description = false;  // null refused
};

struct PlaylistDeleteArgs {
  static constexpr std::string_view kTypeName = "PlaylistDeleteArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);
  std::string slug;
  std::string confirm_slug;
};

// The definition of StoreRequest under "$defs".
extern const common::json::SchemaDefinition kStoreRequestSchema;

// Readers: unknown members refused ("unknown field `x`, expected ..."), a missing required one
// "missing field `x`"; null is absent for the optional members.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, EmptyArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, PolicyArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, StoreRequest& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, CurateArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, OrderedPlaylistArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, PlaylistSlugArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, PlaylistUpdateArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, PlaylistDeleteArgs& out);

}  // namespace cadentia::mcp_server
