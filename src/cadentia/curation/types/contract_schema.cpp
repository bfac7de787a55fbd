/*
 * Builds the JSON Schema of the curation contract's records and enums. Each definition at the end
 * pairs a schema name with a builder function, and a builder reaches another type by passing that
 * type's definition to `c.reference` instead of spelling its schema out again. Record builders go
 * through RecordSchema, whose defaults come from the JSON form of a default-made PlaylistBrief or
 * PlaylistPolicy; enum builders draw on the shared name arrays. Member names are written by hand
 * here, so adding or renaming a member of a record means changing its builder too.
 */
#include "cadentia/curation/types/contract_schema.hpp"

#include <array>
#include <cassert>
#include <string>
#include <string_view>
#include <utility>

#include "cadentia/curation/types/contract_enums.hpp"
#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::types {
namespace json = common::json;
using json::SchemaContext;
using json::Sign;
using json::Value;

namespace {

// Indexed in step with kSeedRoleNames: a new role needs its text at the same position, and there
// must be at least as many texts as names.
constexpr std::array<std::string_view, 3> kSeedRoleDescriptions = {
    "Seeds are required playlist entries, preserving the v1 behaviour.",
    "Seeds are references only and are never exported as playlist entries.",
    "Seeds are both required entries and references for relative targets."};

constexpr std::string_view kUnsupportedIntentsDescription =
    "Intent the typed v1 contract cannot represent. Non-empty means the\n"
    "library must return a structured non-exportable result, never guess.";

// A record's definition. A member the reader fills in when it is absent carries the reader's
// default, taken from the written form of a default-made record, so the two cannot differ.
class RecordSchema {
 public:
  // `defaults` is the object that defaulted() looks names up in. The adders return the builder
  // itself, so a chain started on a temporary must reach build() within the same expression.
  explicit RecordSchema(Value defaults) : defaults_(std::move(defaults)) {}
  RecordSchema& required(std::string_view name, Value schema) {
    object_.required(name, std::move(schema));
    return *this;
  }
  // The member may be absent, and the schema states no value for that case; use defaulted() where
  // it should.
  RecordSchema& optional(std::string_view name, Value schema) {
    object_.member(name, std::move(schema));
    return *this;
  }
  RecordSchema& defaulted(std::string_view name, Value schema) {
    // `name` must stand in the written form of the default record. An unset optional is found
    // there as null, but a member written only when set would not be found at all.
    const Value* value = defaults_.find(name);
    assert(value != nullptr);
    object_.member(name, json::with_keyword(std::move(schema), "default", *value));
    return *this;
  }
  Value build() { return object_.build(); }

 private:
  Value defaults_;
  json::ObjectSchema object_;
};

// `find` points into a temporary value that lives until the end of the return statement, so the
// part has to be returned by value. `member` must name a part the policy writes, as the result is
// dereferenced directly.
Value default_policy_part(std::string_view member) { return *PlaylistPolicy{}.to_json_value().find(member); }

Value count() { return SchemaContext::integer("uint", Sign::kUnsigned); }
// Null has to be allowed because the records write an unset optional as null.
Value optional_number() { return json::nullable(SchemaContext::number()); }
Value texts() { return SchemaContext::list(SchemaContext::string()); }

Value policy_schema(SchemaContext& c) {
  // Every member is required, so no default is looked up and an empty Value will do. The
  // definitions referred to are made further down; the header has already declared them.
  return RecordSchema(Value())
      .required("version", SchemaContext::integer("uint32", Sign::kUnsigned))
      .required("preset", c.reference(kPlaylistPresetSchema))
      .required("eligibility", c.reference(kEligibilityPolicySchema))
      .required("diversity", c.reference(kDiversityPolicySchema))
      .required("targets", c.reference(kFeatureTargetsSchema))
      .required("transition", c.reference(kTransitionPolicySchema))
      .required("audit", c.reference(kAuditThresholdsSchema))
      .build();
}

Value brief_schema(SchemaContext& c) {
  // The defaults follow the initial values in PlaylistBrief: `target_tracks` gets 25,
  // `target_duration_sec` null and `seed_ids` an empty list. Changing one there changes the schema
  // with it.
  return RecordSchema(PlaylistBrief{}.to_json_value())
      .defaulted("preset", c.reference(kPlaylistPresetSchema))
      .defaulted("target_tracks", count())
      .defaulted("target_duration_sec", json::nullable(SchemaContext::integer("uint64", Sign::kUnsigned)))
      .defaulted("seed_ids", texts())
      .defaulted("seed_role", c.reference(kSeedRoleSchema))
      .defaulted("unsupported_intents",
                 json::with_keyword(texts(), "description", Value::string(std::string(kUnsupportedIntentsDescription))))
      .build();
}

Value eligibility_schema(SchemaContext&) {
  RecordSchema schema(default_policy_part("eligibility"));
  schema.required("require_music", SchemaContext::boolean())
      .required("require_canonical", SchemaContext::boolean())
      .required("allow_low_quality", SchemaContext::boolean())
      .optional("min_duration_sec", optional_number())
      .optional("max_duration_sec", optional_number())
      .optional("max_vocalness", optional_number())
      .defaulted("min_aggression", optional_number())
      .defaulted("max_aggression", optional_number());
  // Like the duration and vocalness bounds, these carry no default, while the aggression bounds
  // do.
  for (const auto* bound : {"min_energy", "max_energy", "min_arousal", "max_arousal", "min_tension", "max_tension"}) {
    schema.optional(bound, optional_number());
  }
  for (const auto* list : {"include_artists", "exclude_artists", "include_genres", "exclude_genres", "include_styles",
                           "exclude_styles", "include_decades", "exclude_decades"}) {
    schema.defaulted(list, texts());
  }
  // Used for both bounds: being const it is copied into each call, and each copy receives its own
  // default.
  const Value year = json::nullable(SchemaContext::integer("int64", Sign::kSigned));
  return schema.defaulted("min_year", year).defaulted("max_year", year).build();
}

Value diversity_schema(SchemaContext&) {
  return RecordSchema(Value())
      .required("max_per_artist", count())
      .required("max_per_album", count())
      .required("max_per_song", count())
      .required("min_artist_gap", count())
      .build();
}

Value targets_schema(SchemaContext& c) {
  // Names are looked up directly in this value, so it must be the `targets` part and not the whole
  // policy.
  RecordSchema schema(default_policy_part("targets"));
  schema.optional("energy", optional_number())
      .optional("arousal", optional_number())
      .optional("tension", optional_number())
      .optional("vocalness", optional_number())
      .defaulted("aggression", optional_number())
      .required("familiarity", c.reference(kFamiliarityPreferenceSchema))
      .defaulted("seed_similarity", c.reference(kSeedSimilarityPreferenceSchema))
      .defaulted("min_seed_similarity", optional_number());
  // The element type is std::string so that `+` joins text, which two character pointers could not
  // do. "energy" gives `relative_energy` and `relative_energy_margin`, so five features add ten
  // members. A margin is a plain number and does not admit null.
  for (const std::string feature : {"energy", "arousal", "tension", "vocalness", "aggression"}) {
    schema.defaulted("relative_" + feature, c.reference(kRelativeDirectionSchema))
        .defaulted("relative_" + feature + "_margin", SchemaContext::number());
  }
  return schema.build();
}

Value transition_schema(SchemaContext& c) {
  return RecordSchema(Value())
      .required("embedding_weight", SchemaContext::number())
      .required("feature_weight", SchemaContext::number())
      .required("tempo_weight", SchemaContext::number())
      .required("key_weight", SchemaContext::number())
      .required("same_artist_penalty", SchemaContext::number())
      .required("arc", c.reference(kPlaylistArcSchema))
      .build();
}

Value thresholds_schema(SchemaContext&) {
  // The braces matter: with parentheses this line would declare a function instead of a builder.
  RecordSchema schema{Value()};
  for (const auto* limit : {"min_unique_artist_ratio", "max_artist_share", "max_album_share",
                            "min_mean_transition_score", "min_worst_transition_score", "max_mean_arc_error"}) {
    schema.required(limit, SchemaContext::number());
  }
  return schema.build();
}

Value seed_role_schema(SchemaContext&) {
  // Each alternative fixes one name with `const`, which leaves room for a description of its own.
  // The names must differ, since oneOf accepts a value only when exactly one alternative matches.
  Value::Array alternatives;
  for (std::size_t i = 0; i < kSeedRoleNames.size(); ++i) {
    alternatives.push_back(Value::object({{"const", Value::string(std::string(kSeedRoleNames[i]))},
                                          {"description", Value::string(std::string(kSeedRoleDescriptions[i]))},
                                          {"type", Value::string("string")}}));
  }
  return Value::object({{"oneOf", Value::array(std::move(alternatives))}});
}

Value preset_schema(SchemaContext&) { return json::string_enum(kPlaylistPresetNames); }
Value arc_schema(SchemaContext&) { return json::string_enum(kPlaylistArcNames); }
Value familiarity_schema(SchemaContext&) { return json::string_enum(kFamiliarityPreferenceNames); }
Value seed_similarity_schema(SchemaContext&) { return json::string_enum(kSeedSimilarityPreferenceNames); }
Value relative_direction_schema(SchemaContext&) { return json::string_enum(kRelativeDirectionNames); }

}  // namespace

// The extern declarations in the header give these constants external linkage; without that
// include, constexpr would make them local to this file and references from elsewhere would not
// link.
constexpr json::SchemaDefinition kPlaylistPolicySchema{"PlaylistPolicy", &policy_schema};
constexpr json::SchemaDefinition kPlaylistBriefSchema{"PlaylistBrief", &brief_schema};
constexpr json::SchemaDefinition kEligibilityPolicySchema{"EligibilityPolicy", &eligibility_schema};
constexpr json::SchemaDefinition kDiversityPolicySchema{"DiversityPolicy", &diversity_schema};
constexpr json::SchemaDefinition kFeatureTargetsSchema{"FeatureTargets", &targets_schema};
constexpr json::SchemaDefinition kTransitionPolicySchema{"TransitionPolicy", &transition_schema};
constexpr json::SchemaDefinition kAuditThresholdsSchema{"AuditThresholds", &thresholds_schema};
constexpr json::SchemaDefinition kPlaylistPresetSchema{"PlaylistPreset", &preset_schema};
constexpr json::SchemaDefinition kPlaylistArcSchema{"PlaylistArc", &arc_schema};
constexpr json::SchemaDefinition kFamiliarityPreferenceSchema{"FamiliarityPreference", &familiarity_schema};
constexpr json::SchemaDefinition kSeedSimilarityPreferenceSchema{"SeedSimilarityPreference", &seed_similarity_schema};
constexpr json::SchemaDefinition kRelativeDirectionSchema{"RelativeDirection", &relative_direction_schema};
constexpr json::SchemaDefinition kSeedRoleSchema{"SeedRole", &seed_role_schema};

}  // namespace cadentia::curation::types
