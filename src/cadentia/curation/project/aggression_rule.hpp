#pragma once
// The aggression evidence of a track from its seven stored aggression properties.
#include "cadentia/curation/types/aggression_evidence.hpp"
#include "ombrel/datatypes/value.hpp"

namespace cadentia::curation::project {

// The stored values of the aggression properties, Null where one is not stored.
struct AggressionValues {
  ombrel::datatypes::Value score;
  ombrel::datatypes::Value confidence;
  ombrel::datatypes::Value forcefulness;
  ombrel::datatypes::Value harshness;
  ombrel::datatypes::Value tension;
  ombrel::datatypes::Value rhythm;
  ombrel::datatypes::Value model_id;
};

// The evidence with each member by the number or string rule and its status decided by the
// first rule that applies: no model id (missing, or incompatible when any number is stored),
// another model, a diagnostic absent, unusable or outside [0,1], no score (abstained), an
// unusable or out-of-range score, else available. The members keep their values whatever the
// status.
types::AggressionEvidence aggression_evidence(const AggressionValues& values);

}  // namespace cadentia::curation::project
