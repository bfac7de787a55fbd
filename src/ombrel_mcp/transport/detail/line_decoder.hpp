#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "ombrel_mcp/transport/query_routes.hpp"
#include "vireo/protocol/transport.hpp"

namespace ombrel_mcp::transport::detail {

// A line that yields no message: the error the client is answered with, if any, under `id`
// (null when the line gives none it can be answered under), and the parse fault that the debug
// event names, if any.
struct LineFault {
  std::optional<vireo::protocol::ErrorObject> reply;
  std::optional<std::string> unparsable;
  common::json::Value id;
};

// The message of one input line given without its line feed, a request with its
// RawJsonRpcRequest; a line that fails to parse only by overflowing literals inside the query
// parameters of a tool in `routes` is repaired there first.
[[nodiscard]] std::expected<vireo::protocol::Incoming, LineFault> decode_line(std::string_view line,
                                                                             const RouteTable& routes);

}  // namespace ombrel_mcp::transport::detail
