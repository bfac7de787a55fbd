/*
 * Keeps one process-wide base address behind a mutex. The first call of either function builds it
 * from the environment, so a later change of the variable has no effect.
 */
#include "vireo/screening/raw_content.hpp"

#include <cstdlib>
#include <mutex>
#include <utility>

namespace vireo::screening {
namespace {

std::string base_from_environment() {
  const char* value = std::getenv("VIREO_GITHUB_RAW_URL");
  std::string base = value != nullptr && *value != '\0' ? value : "https://raw.githubusercontent.com";
  while (base.ends_with('/')) base.pop_back();
  return base;
}

struct Endpoint {
  std::mutex mutex;
  std::string base = base_from_environment();  // guarded by mutex
};

Endpoint& endpoint() {
  static Endpoint made;
  return made;
}

}  // namespace

std::string raw_content_base() {
  std::lock_guard lock(endpoint().mutex);
  // The copy is made while the lock is held, so callers never share the guarded string.
  return endpoint().base;
}

void replace_raw_content_base_for_tests(std::string base) {
  std::lock_guard lock(endpoint().mutex);
  endpoint().base = std::move(base);
}

}  // namespace vireo::screening
