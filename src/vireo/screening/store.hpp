#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vireo/screening/records.hpp"

namespace vireo::screening {

// The screens of one server, shared by reference counting with the tool's handler. The mutex
// guards the map for a whole re-rank, drill-down or insertion. Unbounded: a fresh run of the
// same key replaces its entry, and entries live as long as the process.
struct ScreenStore {
  std::mutex mutex;
  std::map<std::string, CachedScreen> screens;
};
using SharedScreenStore = std::shared_ptr<ScreenStore>;

// The cache key of a seed: the repository text as given, or "users:" and the logins sorted by
// bytes (duplicates kept) joined with ",".
std::string screen_key(const Seed& seed);

}  // namespace vireo::screening
