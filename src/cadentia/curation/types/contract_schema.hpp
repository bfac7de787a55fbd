#pragma once
// The JSON Schema definitions of the curation contract, as tools embed them in their argument
// schemas: `context.reference(kPlaylistPolicySchema)` refers to the policy and records its
// definition (and those it refers to) once per document. They describe the object form the
// contract's readers accept: the same members, required members, defaults and enum names.
#include "common/json/schema.hpp"

namespace cadentia::curation::types {

extern const common::json::SchemaDefinition kPlaylistPolicySchema;
extern const common::json::SchemaDefinition kPlaylistBriefSchema;
extern const common::json::SchemaDefinition kEligibilityPolicySchema;
extern const common::json::SchemaDefinition kDiversityPolicySchema;
extern const common::json::SchemaDefinition kFeatureTargetsSchema;
extern const common::json::SchemaDefinition kTransitionPolicySchema;
extern const common::json::SchemaDefinition kAuditThresholdsSchema;
extern const common::json::SchemaDefinition kPlaylistPresetSchema;
extern const common::json::SchemaDefinition kPlaylistArcSchema;
extern const common::json::SchemaDefinition kFamiliarityPreferenceSchema;
extern const common::json::SchemaDefinition kSeedSimilarityPreferenceSchema;
extern const common::json::SchemaDefinition kRelativeDirectionSchema;
extern const common::json::SchemaDefinition kSeedRoleSchema;

}  // namespace cadentia::curation::types
