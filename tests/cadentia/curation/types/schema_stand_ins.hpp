#pragma once
// Argument records shaped like those of the curation tools, to show the contract's definitions
// inside whole documents.
#include <utility>

#include "cadentia/curation/types/contract_schema.hpp"

namespace cadentia::curation::testing {

// An ordered id list, with an optional preset, brief and policy.
inline common::json::Value audit_args_document() {
  namespace json = common::json;
  json::SchemaContext c;
  json::Value args = json::ObjectSchema()
                         .required("track_ids", c.list(c.string()))
                         .member("preset", json::nullable(c.reference(types::kPlaylistPresetSchema)))
                         .member("brief", json::nullable(c.reference(types::kPlaylistBriefSchema)))
                         .member("policy", json::nullable(c.reference(types::kPlaylistPolicySchema)))
                         .build();
  return std::move(c).document("AuditArgs", std::move(args));
}

// One optional preset, "general" when left out.
inline common::json::Value policy_args_document() {
  namespace json = common::json;
  json::SchemaContext c;
  json::Value preset = json::with_keyword(json::nullable(c.reference(types::kPlaylistPresetSchema)), "default",
                                          json::Value::string("general"));
  json::Value args = json::ObjectSchema().member("preset", std::move(preset)).build();
  return std::move(c).document("PolicyArgs", std::move(args));
}

}  // namespace cadentia::curation::testing
