// libFuzzer target: a query's parameter text, read as JSON and converted into values as a
// request's parameters are, with the number scan over the raw text beside it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ombrel/param/json_conversion.hpp"
#include "ombrel/param/raw_json.hpp"

namespace param = ombrel::param;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)param::scan_number_failures(text, {});
  (void)param::scan_number_failures(text, {"params", "[]"});
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;
  if (json.is_object()) (void)param::json_object_to_query_value_map(json);
  if (auto value = param::json_value_to_ombrel_value(json)) (void)param::ombrel_value_to_json(*value);
  if (auto value = param::convert_query_value(json); !value) (void)value.error().path_text();
  return 0;
}
