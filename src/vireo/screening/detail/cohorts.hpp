#pragma once
#include <set>
#include <string>
#include <vector>

#include "vireo/screening/records.hpp"

// The cohort sections of the overview: the table of cohort sizes and the detail blocks.
namespace vireo::screening::detail {

struct Cohort {
  Archetype archetype;
  std::vector<const UserProfile*> members;  // most stars first, then screening order
};
// The cohorts in listing order (Established, Single, Prolific, Casual, Dormant, Consumers),
// empty ones included. Points into the profiles.
using CohortMap = std::vector<Cohort>;
CohortMap cohort_map(const std::vector<UserProfile>& profiles);

// The logins the lenses lead with (a multi-keyword or stack match), left out of the blocks.
std::set<std::string> lead_logins(const std::vector<UserProfile>& profiles);

// The COHORTS heading and one row per non-empty cohort.
std::string cohort_table(const CohortMap& cohorts);
// The detail block of every cohort that `scale` lists members of.
std::string cohort_blocks(const CohortMap& cohorts, const std::set<std::string>& leads, Scale scale);

}  // namespace vireo::screening::detail
