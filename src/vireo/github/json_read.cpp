/*
 * Reads single fields out of parsed JSON without throwing on an unexpected shape. Every reader
 * goes through member_of, so a value that is no object and a missing key take the same path to the
 * default.
 */
#include "vireo/github/json_read.hpp"

#include <nlohmann/json.hpp>

#include "common/text/utf8.hpp"

namespace vireo::github {

const nlohmann::json* member_of(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  // Points into `value`, so it is valid only while `value` lives unchanged.
  return found == value.end() ? nullptr : &*found;
}

std::string text_or(const nlohmann::json& value, std::string_view key, std::string_view fallback) {
  const auto* found = member_of(value, key);
  return found != nullptr && found->is_string() ? found->get<std::string>() : std::string(fallback);
}

std::optional<std::uint64_t> unsigned_of(const nlohmann::json& value, std::string_view key) {
  const auto* found = member_of(value, key);
  if (found == nullptr) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  // Covers integers held as signed, such as those built from an int in code; a negative one falls
  // through to absent.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

std::string author_of(const nlohmann::json& value, std::string_view key) {
  const auto* who = member_of(value, key);
  // A null user has no members, so it ends as "(deleted)" too.
  const auto* login = who == nullptr ? nullptr : member_of(*who, "login");
  return login != nullptr && login->is_string() ? login->get<std::string>() : std::string("(deleted)");
}

nlohmann::json trimmed_body(const nlohmann::json& value) {
  const auto* body = member_of(value, "body");
  // The null pointer converts to a JSON null.
  if (body == nullptr || !body->is_string()) return nullptr;
  const std::string_view trimmed = common::text::trim_unicode(body->get_ref<const std::string&>());
  if (trimmed.empty()) return nullptr;
  return std::string(trimmed);
}

}  // namespace vireo::github
