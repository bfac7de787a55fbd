/*
 * Turns JSON repository elements into RepoLite values and maps each cohort to its fixed texts.
 * repo_lite_from_json reads every field through a helper that checks the type first and falls back
 * to a default, so a malformed value costs its own field and not the whole listing.
 */
#include "vireo/screening/records.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "common/text/utf8.hpp"
#include "vireo/screening/detail/scalars.hpp"

namespace vireo::screening {
namespace {

constexpr std::size_t kDateScalars = 10;

// The pointer refers into `object` and is good only while that object lives unchanged. Null means
// the key is absent; a JSON null comes back as a value, which the callers' type checks reject.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string string_or_empty(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool bool_or_false(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A count is a JSON integer that is not negative; anything else counts 0.
std::uint64_t count_or_zero(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Reached by integers held as signed, whose sign has to be tested before the unsigned read; -1
  // gives 0. A float such as 5.0 is no integer here and gives 0 as well.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return 0;
}

std::optional<std::string> language_of(const nlohmann::json& object) {
  const auto* value = member(object, "language");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> description_of(const nlohmann::json& object) {
  const auto* value = member(object, "description");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = common::text::trim_unicode(value->get_ref<const std::string&>());
  // A description of whitespace alone trims to nothing and becomes nullopt, so a present
  // description is never empty.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> topics_of(const nlohmann::json& object) {
  std::vector<std::string> topics;
  const auto* value = member(object, "topics");
  if (value == nullptr || !value->is_array()) return topics;
  for (const auto& topic : *value) {
    if (topic.is_string()) topics.push_back(topic.get<std::string>());
  }
  return topics;
}

// archetype_info indexes this table by enum value, so the rows must stay in the order of
// Archetype.
constexpr std::array<ArchetypeInfo, 6> kArchetypes{{
    {"established", "Established authors", "high-traction repos"},
    {"single", "Single-project devs", "one standout repo"},
    {"prolific", "Prolific builders", "many repos, low traction"},
    {"casual", "Casual devs", "a few modest repos"},
    {"consumers", "Consumers / lurkers", "mostly forks / no original work"},
    {"dormant", "Dormant", "no recent public pushes"},
}};

}  // namespace

RepoLite repo_lite_from_json(const nlohmann::json& element) {
  RepoLite repo;
  if (!element.is_object()) return repo;
  repo.name = string_or_empty(element, "name");
  repo.fork = bool_or_false(element, "fork");
  repo.archived = bool_or_false(element, "archived");
  repo.language = language_of(element);
  repo.stargazers_count = count_or_zero(element, "stargazers_count");
  repo.forks_count = count_or_zero(element, "forks_count");
  // Ten scalars cut "2024-05-01T12:00:00Z" to "2024-05-01". Scoring compares these texts byte by
  // byte, which matches date order only in this form.
  repo.pushed_at = detail::first_scalars(string_or_empty(element, "pushed_at"), kDateScalars);
  repo.created_at = detail::first_scalars(string_or_empty(element, "created_at"), kDateScalars);
  repo.topics = topics_of(element);
  repo.description = description_of(element);
  repo.size = count_or_zero(element, "size");
  return repo;
}

const ArchetypeInfo& archetype_info(Archetype archetype) {
  return kArchetypes.at(static_cast<std::size_t>(archetype));
}

}  // namespace vireo::screening
