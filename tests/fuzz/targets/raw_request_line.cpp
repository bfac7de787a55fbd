// libFuzzer target: one line of the graph server's stdio transport, through the repair of
// overflowing number literals (everywhere and inside a query tool's parameters) and the line
// decoder. A repair keeps the text's length; every request decoded carries its line, and one
// accepted only through repair is a "tools/call".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ombrel_mcp/transport/detail/line_decoder.hpp"
#include "ombrel_mcp/transport/query_routes.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "ombrel_mcp/transport/repair.hpp"

namespace transport = ombrel_mcp::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> targets[] = {{}, {"params", "arguments", "params"}, {"params", "[]"}};
  for (const auto& target : targets) {
    const auto repaired = transport::repair_nonfinite_numbers(line, target);
    if (repaired && repaired->size() != line.size()) std::abort();
  }
  const transport::RouteTable routes = transport::route_pointers(nullptr, true);
  const auto decoded = transport::detail::decode_line(line, routes);
  if (!decoded) return 0;
  const auto* request = std::get_if<vireo::protocol::Request>(&decoded->message);
  const auto* raw = decoded->extensions.get<transport::RawJsonRpcRequest>();
  if ((request != nullptr) != (raw != nullptr)) std::abort();
  if (raw != nullptr && raw->repaired && request->method != "tools/call") std::abort();
  return 0;
}
