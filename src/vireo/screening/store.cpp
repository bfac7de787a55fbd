#include "vireo/screening/store.hpp"

#include <algorithm>

namespace vireo::screening {
namespace {

std::string users_key(std::vector<std::string> logins) {
  std::stable_sort(logins.begin(), logins.end());
  std::string key = "users:";
  for (std::size_t i = 0; i < logins.size(); ++i) {
    if (i > 0) key += ',';
    key += logins[i];
  }
  return key;
}

}  // namespace

std::string screen_key(const Seed& seed) {
  if (const auto* repo = std::get_if<RepoSeed>(&seed)) return repo->repo;
  return users_key(std::get<UsersSeed>(seed).logins);
}

}  // namespace vireo::screening
