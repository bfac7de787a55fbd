#include "ombrel/datatypes/detail/debug_record.hpp"

#include <fmt/format.h>

#include "ombrel/datatypes/value_debug.hpp"

namespace ombrel::datatypes::detail {

std::string debug_record(std::string_view name, std::initializer_list<DebugField> fields, bool pretty) {
  std::string out(name);
  if (fields.size() == 0) return out;
  if (pretty) {
    out += " {\n";
    for (const auto& [field, text] : fields) fmt::format_to(std::back_inserter(out), "    {}: {},\n", field, text);
    return out + "}";
  }
  out += " { ";
  bool first = true;
  for (const auto& [field, text] : fields) {
    if (!first) out += ", ";
    first = false;
    fmt::format_to(std::back_inserter(out), "{}: {}", field, text);
  }
  return out + " }";
}

std::string debug_tuple(std::string_view name, std::string_view field) {
  return fmt::format("{}({})", name, field);
}

std::string debug_text(std::string_view text) { return quoted_literal(text); }

std::string debug_number(std::uint64_t n) { return fmt::format("{}", n); }

std::string debug_optional(const std::optional<std::uint64_t>& n) {
  return n ? fmt::format("Some({})", *n) : "None";
}

std::string debug_texts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted_literal(texts[i]);
  }
  return out + "]";
}

}  // namespace ombrel::datatypes::detail
