// libFuzzer target: the strict JSON reader. Whatever it reads, written in either layout, reads
// back to an equal document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"

namespace json = common::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::Value::parse({reinterpret_cast<const char*>(data), size});
  if (!value) return 0;
  for (const auto layout : {json::Layout::kCompact, json::Layout::kPretty}) {
    auto again = json::Value::parse(value->to_text(layout));
    if (!again || !(*again == *value)) std::abort();
  }
  (void)value->sorted();
  return 0;
}
