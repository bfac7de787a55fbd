/*
 * Allots ids in the element map and reads JSON fields leniently: a missing or wrongly typed field
 * gives a fallback instead of an exception.
 */
#include "vireo/github/compact/elements.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vireo::github::compact {

std::string next_id(nlohmann::json& map, std::string_view prefix) {
  // One counter serves all prefixes, so ids run like patch_1, details_2, body_3, and a map passed
  // in from an earlier run keeps counting where it stopped.
  const std::uint64_t n = unsigned_field(map, "_n") + 1;
  map["_n"] = n;
  return fmt::format("{}{}", prefix, n);
}

void store(nlohmann::json& map, const std::string& id, nlohmann::json element) { map[id] = std::move(element); }

std::string text_field(const nlohmann::json& value, std::string_view key, std::string_view fallback) {
  if (!value.is_object()) return std::string(fallback);
  const auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return std::string(fallback);
  return found->get<std::string>();
}

std::optional<std::uint64_t> as_unsigned(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // The library marks integers set from signed C++ values as signed, so a plain 5 can arrive here;
  // -5 and 5.0 give nothing.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

std::uint64_t unsigned_field(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return 0;
  const auto found = value.find(key);
  if (found == value.end()) return 0;
  return as_unsigned(*found).value_or(0);
}

bool is_maintainer(const nlohmann::json& comment) {
  const std::string association = text_field(comment, "author_association");
  return association == "OWNER" || association == "MEMBER" || association == "COLLABORATOR";
}

}  // namespace vireo::github::compact
