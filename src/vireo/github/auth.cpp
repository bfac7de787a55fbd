#include "vireo/github/auth.hpp"

#include <cstdlib>

#include "common/text/utf8.hpp"

namespace vireo::github {
namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> usable_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !common::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> auth_token() {
  auto token = usable_variable("GITHUB_TOKEN");
  if (!token) token = usable_variable("GH_TOKEN");
  if (!token || token->empty()) return std::nullopt;
  return token;
}

}  // namespace vireo::github
