#pragma once
// The query tools whose parameters are re-read from the request text, so that no number reaches
// a query other than as the client wrote it.
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vireo::server::manifest {
struct Manifest;
}
namespace vireo::server::server {
class McpServer;
}

namespace ombrel_mcp::transport {

struct RawJsonRpcRequest;

// Tool name to the member path of its query parameters inside a request, e.g. "params",
// "arguments", "params". Built once at boot and then only read, shared as a const snapshot.
using RouteTable = std::map<std::string, std::vector<std::string>, std::less<>>;

// The protected query routes: `cypher_query`, then each Cypher tool of `manifest` (may be null)
// and each name its overrides give `cypher_query`, in manifest order, a later entry of a name
// replacing an earlier one, then `run_recipe_query` when `has_recipes`.
RouteTable route_pointers(const vireo::server::manifest::Manifest* manifest, bool has_recipes);

// Wraps the handler of the route `tool` of `server` so that a call is refused, as a tool error,
// when its query parameters at `path` hold a number that cannot be read exactly or when its line
// parsed only after repair; the descriptor and schemas stay. Nothing happens when there is no
// such route. Call before serving.
void protect_query_route(vireo::server::server::McpServer& server, std::string_view tool,
                         std::vector<std::string> path);

// The refusal text for a call with `raw` (may be null: the call came another way) whose query
// parameters sit at `path`: "Query parameter {path} {reason}" for the first number that cannot
// be read exactly, "query parameters could not be decoded losslessly" for a repaired line with
// none; nothing when the call may run.
std::optional<std::string> query_parameter_refusal(const RawJsonRpcRequest* raw, std::span<const std::string> path);

}  // namespace ombrel_mcp::transport
