#pragma once
// The drill-down of a cached screen: a cohort, a person, one of their repositories, or its README.
#include <string>
#include <string_view>

#include "vireo/screening/store.hpp"

namespace vireo::screening {

// The answer to `element_id` ("cohort:{key}", "[user:]{login}", "…/repo:{name}", "…/readme") on
// the screen under `key` in `store`; `users_key` says the key is of a users seed, which the hint
// for a missing screen names. The store is locked while it is read, but not during the one
// request a README drill-down makes. Every failure is a sentence of the answer.
std::string drill_down(ScreenStore& store, std::string_view key, bool users_key, std::string_view element_id);

}  // namespace vireo::screening
