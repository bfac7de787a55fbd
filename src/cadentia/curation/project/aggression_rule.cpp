/*
 * Turns the stored aggression values into typed evidence with a status. aggression_evidence first
 * reads each member through string_rule or number_rule, and status_of then judges the finished
 * members together with the raw values, so it has to run last.
 */
#include "cadentia/curation/project/aggression_rule.hpp"

#include <optional>

#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/project/value_rules.hpp"

namespace cadentia::curation::project {
namespace {

using types::AggressionStatus;

// Both ends are in range, and an absent value is not.
bool in_unit_range(const std::optional<double>& value) { return value.has_value() && *value >= 0.0 && *value <= 1.0; }

// A number that is stored but unusable (not an Int64 or a finite Float64) reads as none, like
// one not stored; only the first rule and the abstention tell the two apart.
AggressionStatus status_of(const types::AggressionEvidence& evidence, const AggressionValues& values) {
  if (!evidence.model_id.has_value()) {
    // Looks at the raw values: a text stored as the score, without a model id, gives
    // kIncompatibleModel even though evidence.score is none.
    const bool any_stored = !values.score.is_null() || !values.confidence.is_null() ||
                            !values.forcefulness.is_null() || !values.harshness.is_null() ||
                            !values.tension.is_null() || !values.rhythm.is_null();
    return any_stored ? AggressionStatus::kIncompatibleModel : AggressionStatus::kMissing;
  }
  if (*evidence.model_id != kSupportedAggressionModel) return AggressionStatus::kIncompatibleModel;
  const bool diagnostics_usable = in_unit_range(evidence.confidence) && in_unit_range(evidence.forcefulness) &&
                                  in_unit_range(evidence.harshness) && in_unit_range(evidence.tension) &&
                                  in_unit_range(evidence.rhythm);
  // Comes before the score is looked at, so a track with a harshness of 1.2 and no score is
  // invalid, not abstained.
  if (!diagnostics_usable) return AggressionStatus::kInvalidDiagnostics;
  // Only a score that is not stored is an abstention; a stored text or 1.5 goes on to the next
  // test and is invalid.
  if (values.score.is_null()) return AggressionStatus::kAbstained;
  if (!in_unit_range(evidence.score)) return AggressionStatus::kInvalidDiagnostics;
  return AggressionStatus::kAvailable;
}

}  // namespace

types::AggressionEvidence aggression_evidence(const AggressionValues& values) {
  types::AggressionEvidence evidence;
  evidence.model_id = string_rule(values.model_id);
  evidence.score = number_rule(values.score);
  evidence.confidence = number_rule(values.confidence);
  evidence.forcefulness = number_rule(values.forcefulness);
  evidence.harshness = number_rule(values.harshness);
  evidence.tension = number_rule(values.tension);
  evidence.rhythm = number_rule(values.rhythm);
  evidence.status = status_of(evidence, values);
  return evidence;
}

}  // namespace cadentia::curation::project
