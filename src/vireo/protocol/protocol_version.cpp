#include "vireo/protocol/protocol_version.hpp"

#include <algorithm>

namespace vireo::protocol {

bool is_known_version(std::string_view version) {
  return std::find(kKnownVersions.begin(), kKnownVersions.end(), version) != kKnownVersions.end();
}

// std::string_view compares as unsigned bytes, the shorter string first on an equal prefix.
bool under_20260728_rules(std::string_view version) { return !(version < kRulesVersion20260728); }

}  // namespace vireo::protocol
