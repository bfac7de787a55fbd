/*
 * Adds up recursively roughly what a JSON value takes as text, without building that text for
 * strings, arrays and objects.
 */
#include "vireo/github/compact/estimate.hpp"

#include <nlohmann/json.hpp>

namespace vireo::github::compact {

std::uint64_t estimate_json_size(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return 4;
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? 4 : 5;
    case nlohmann::json::value_t::string:
      // Escapes are not counted: a newline adds one byte here but two when written.
      return value.get_ref<const std::string&>().size() + 2;
    case nlohmann::json::value_t::array: {
      std::uint64_t size = 2;
      for (const auto& element : value) size += estimate_json_size(element) + 1;
      return size;
    }
    case nlohmann::json::value_t::object: {
      std::uint64_t size = 2;
      // For {"a":true} this gives 2 + 1 + 4 + 4 = 11, against 10 bytes of compact text.
      for (const auto& [key, member] : value.items()) size += key.size() + estimate_json_size(member) + 4;
      return size;
    }
    default:
      return value.dump().size();
  }
}

}  // namespace vireo::github::compact
