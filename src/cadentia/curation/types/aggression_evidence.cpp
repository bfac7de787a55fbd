/*
 * Converts AggressionEvidence and its status to and from JSON. One member list, describe_evidence,
 * drives both the reader and the writer of the struct, so a member added there is handled in both
 * directions under the same name.
 */
#include "cadentia/curation/types/aggression_evidence.hpp"

#include "cadentia/curation/types/detail/member_table.hpp"

namespace cadentia::curation::types {
namespace json = common::json;
namespace {

// Both parameters are deduced, so the same lambda serves a reader filling `e` and a writer given a
// const one.
constexpr auto describe_evidence = [](auto& v, auto& e) {
  v.required("status", e.status);
  v.optional("model_id", e.model_id);
  v.optional("score", e.score);
  v.optional("confidence", e.confidence);
  v.optional("forcefulness", e.forcefulness);
  v.optional("harshness", e.harshness);
  v.optional("tension", e.tension);
  v.optional("rhythm", e.rhythm);
};

}  // namespace

json::Status read_value(json::Reader& in, AggressionStatus& out) {
  return detail::read_enum(in, "AggressionStatus", kAggressionStatusNames, out);
}
json::Status read_value(json::Reader& in, AggressionEvidence& out) {
  return detail::read_members(in, "AggressionEvidence", json::Unknown::kSkip, out, describe_evidence);
}
void write_value(json::Writer& out, AggressionStatus v) { out.string(json_name(v)); }
void write_value(json::Writer& out, const AggressionEvidence& v) { detail::write_members(out, v, describe_evidence); }

}  // namespace cadentia::curation::types
