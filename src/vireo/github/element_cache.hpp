#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github {

// The element maps of fetched threads, keyed by (repository text as given or resolved, number):
// what compaction collapsed, for later drill-down. One per server, shared by reference counting
// with the github_issues handler; the mutex guards the map for a whole call that names a number.
// No size limit and no eviction: a fresh fetch of a thread replaces its map. Creating one needs
// <nlohmann/json.hpp>.
struct ElementCache {
  std::mutex mutex;
  std::map<std::pair<std::string, std::uint64_t>, nlohmann::json> threads;
};
using SharedElementCache = std::shared_ptr<ElementCache>;

}  // namespace vireo::github
