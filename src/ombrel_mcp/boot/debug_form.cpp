/*
 * Describes a JSON value by a kind word and its compact text, asking for one type after another
 * and taking what is left for an object.
 */
#include "ombrel_mcp/boot/debug_form.hpp"

#include <string_view>

#include <fmt/format.h>

#include "common/json/writer.hpp"

namespace ombrel_mcp::boot {
namespace {

// A null would end up as "object", so debug_form handles it before calling this.
std::string_view kind_word_of(const common::json::Value& value) {
  if (value.as_bool() != nullptr) return "boolean";
  if (value.as_number() != nullptr) return "number";
  if (value.as_string() != nullptr) return "string";
  if (value.as_array() != nullptr) return "array";
  return "object";
}

}  // namespace

std::string debug_form(const common::json::Value& value) {
  if (value.is_null()) return "null";
  return fmt::format("{} {}", kind_word_of(value), value.to_text(common::json::Layout::kCompact));
}

}  // namespace ombrel_mcp::boot
