#include "cadentia/mcp_server/args.hpp"

#include <utility>

#include "cadentia/curation/types/contract_schema.hpp"
#include "common/json/decode.hpp"

namespace cadentia::mcp_server {
namespace {

namespace json = common::json;
namespace types = curation::types;
using json::Fields;
using json::ObjectSchema;
using json::SchemaContext;
using json::Unknown;
using json::Value;

// `schema` with its "description".
Value with_description(Value schema, std::string_view description) {
  return json::with_keyword(std::move(schema), "description", Value::string(std::string(description)));
}

// `schema` admitting null, null by default.
Value null_by_default(Value schema) {
  return json::with_keyword(json::nullable(std::move(schema)), "default", Value());
}

// An optional member of a contract type: the definition or null, null by default.
Value optional_reference(SchemaContext& c, const json::SchemaDefinition& definition, std::string_view description) {
  return with_description(null_by_default(c.reference(definition)), description);
}

Value store_request_schema(SchemaContext&) {
  return ObjectSchema()
      .required("name", with_description(SchemaContext::string(),
                                         "Human-readable playlist name. A filesystem-safe unique slug is derived."))
      .member("description",
              with_description(null_by_default(SchemaContext::string()),
                               "Original natural-language request retained with the audit provenance."))
      .build();
}

}  // namespace

const json::SchemaDefinition kStoreRequestSchema{"StoreRequest", &store_request_schema};

Value EmptyArgs::json_schema(SchemaContext&) { return ObjectSchema().build(); }

Value PolicyArgs::json_schema(SchemaContext& c) {
  return ObjectSchema()
      .member("preset",
              json::with_keyword(c.reference(types::kPlaylistPresetSchema), "default", Value::string("general")))
      .build();
}

Value CurateArgs::json_schema(SchemaContext& c) {
  return ObjectSchema()
      .required("brief", c.reference(types::kPlaylistBriefSchema))
      .member("policy", optional_reference(c, types::kPlaylistPolicySchema,
                                           "Complete policy override. Omit to resolve the brief's preset policy."))
      .member("store", with_description(json::nullable(c.reference(kStoreRequestSchema)),
                                        "Omit for a read-only result. When present, only an exportable result is\n"
                                        "written to Cadentia's configured playlist store."))
      .build();
}

Value OrderedPlaylistArgs::json_schema(SchemaContext& c) {
  return ObjectSchema()
      .required("track_ids", SchemaContext::list(SchemaContext::string()))
      .member("preset", optional_reference(c, types::kPlaylistPresetSchema,
                                           "Shorthand preset when neither a complete brief nor policy supplies it."))
      .member("brief", optional_reference(c, types::kPlaylistBriefSchema,
                                          "Supplying the original brief activates its stricter intent checks."))
      .member("policy", optional_reference(c, types::kPlaylistPolicySchema,
                                           "Complete policy override. Omit to resolve the selected preset policy."))
      .build();
}

Value PlaylistSlugArgs::json_schema(SchemaContext&) {
  return ObjectSchema().required("slug", SchemaContext::string()).build();
}

Value PlaylistUpdateArgs::json_schema(SchemaContext&) {
  return ObjectSchema()
      .required("slug", SchemaContext::string())
      .member("description", null_by_default(SchemaContext::string()))
      .member("clear_description",
              with_description(json::with_keyword(SchemaContext::boolean(), "default", Value::boolean(false)),
                               "Set true to clear the stored request. Exactly one of this and\n"
                               "`description` must be supplied."))
      .build();
}

Value PlaylistDeleteArgs::json_schema(SchemaContext&) {
  return ObjectSchema()
      .required("slug", SchemaContext::string())
      .required("confirm_slug",
                with_description(SchemaContext::string(),
                                 "Must exactly equal `slug`; this prevents an inferred or stale delete."))
      .build();
}

json::Status read_value(json::Reader& in, EmptyArgs&) {
  return Fields(EmptyArgs::kTypeName, Unknown::kRefuse).read(in);
}

json::Status read_value(json::Reader& in, PolicyArgs& out) {
  return Fields(PolicyArgs::kTypeName, Unknown::kRefuse).defaulted("preset", out.preset).read(in);
}

json::Status read_value(json::Reader& in, StoreRequest& out) {
  return Fields(StoreRequest::kTypeName, Unknown::kRefuse)
      .required("name", out.name)
      .optional("description", out.description)
      .read(in);
}

json::Status read_value(json::Reader& in, CurateArgs& out) {
  return Fields(CurateArgs::kTypeName, Unknown::kRefuse)
      .required("brief", out.brief)
      .optional("policy", out.policy)
      .optional("store", out.store)
      .read(in);
}

json::Status read_value(json::Reader& in, OrderedPlaylistArgs& out) {
  return Fields(OrderedPlaylistArgs::kTypeName, Unknown::kRefuse)
      .required("track_ids", out.track_ids)
      .optional("preset", out.preset)
      .optional("brief", out.brief)
      .optional("policy", out.policy)
      .read(in);
}

json::Status read_value(json::Reader& in, PlaylistSlugArgs& out) {
  return Fields(PlaylistSlugArgs::kTypeName, Unknown::kRefuse).required("slug", out.slug).read(in);
}

json::Status read_value(json::Reader& in, PlaylistUpdateArgs& out) {
  return Fields(PlaylistUpdateArgs::kTypeName, Unknown::kRefuse)
      .required("slug", out.slug)
      .optional("description", out.description)
      .defaulted("clear_description", out.clear_description)
      .read(in);
}

json::Status read_value(json::Reader& in, PlaylistDeleteArgs& out) {
  return Fields(PlaylistDeleteArgs::kTypeName, Unknown::kRefuse)
      .required("slug", out.slug)
      .required("confirm_slug", out.confirm_slug)
      .read(in);
}

}  // namespace cadentia::mcp_server
