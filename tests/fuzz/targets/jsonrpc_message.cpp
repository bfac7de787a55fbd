// libFuzzer target: one line of the MCP line transport, through the JSON reader and the
// JSON-RPC message reader. A message the writer wrote reads back as the same message, also
// through its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "vireo/protocol/message.hpp"

namespace json = common::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::Value::parse({reinterpret_cast<const char*>(data), size});
  if (!value) return 0;
  auto message = vireo::protocol::read_message(*value);
  if (!message) return 0;
  const json::Value written = vireo::protocol::write_message(*message);
  auto again = vireo::protocol::read_message(written);
  if (!again || !(vireo::protocol::write_message(*again) == written)) std::abort();
  auto reparsed = json::Value::parse(written.to_text(json::Layout::kCompact));
  if (!reparsed || !(*reparsed == written)) std::abort();
  return 0;
}
