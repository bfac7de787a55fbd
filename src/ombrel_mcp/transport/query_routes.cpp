/*
 * Maps each query tool to the place of its parameters in a request, and checks those parameters in
 * the raw text before the tool runs. The same paths steer the repair of overflowing literals in
 * the line decoder, so a wrong path affects both repair and refusal.
 */
#include "ombrel_mcp/transport/query_routes.hpp"

#include <variant>

#include "ombrel/param/number_range.hpp"
#include "ombrel/param/raw_json.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace ombrel_mcp::transport {
namespace {

const std::vector<std::string> kCypherQueryPath = {"params", "arguments", "params"};
// A manifest tool's arguments are themselves the query parameters, so the path is one step shorter
// than for cypher_query.
const std::vector<std::string> kCypherToolPath = {"params", "arguments"};
const std::vector<std::string> kRecipePath = {"params", "arguments", "variables"};

}  // namespace

RouteTable route_pointers(const vireo::server::manifest::Manifest* manifest, bool has_recipes) {
  RouteTable routes;
  routes.insert_or_assign("cypher_query", kCypherQueryPath);
  if (manifest != nullptr) {
    for (const auto& spec : manifest->tools) {
      if (const auto* tool = std::get_if<vireo::server::manifest::CypherTool>(&spec)) {
        routes.insert_or_assign(tool->name, kCypherToolPath);
      }
      // A renamed cypher_query is called by its new name.
      const auto* entry = std::get_if<vireo::server::manifest::BundledOverride>(&spec);
      // The entry under the original name stays in the table beside the new one.
      if (entry != nullptr && entry->bundled == "cypher_query" && entry->rename) {
        routes.insert_or_assign(*entry->rename, kCypherQueryPath);
      }
    }
  }
  // Added last, so this path wins over a manifest tool of the same name.
  if (has_recipes) routes.insert_or_assign("run_recipe_query", kRecipePath);
  return routes;
}

std::optional<std::string> query_parameter_refusal(const RawJsonRpcRequest* raw, std::span<const std::string> path) {
  if (raw == nullptr) return std::nullopt;
  // The text is the line as the client sent it, even after a repair, so an overflowing literal is
  // still there to be found.
  const auto failures = ombrel::param::scan_number_failures(*raw->text, {path.begin(), path.end()});
  if (failures && !failures->empty()) {
    const auto& first = failures->front();
    return ombrel::param::query_parameter_sentence(ombrel::param::failure_path_text(first, path), first.kind);
  }
  // Comes after the scan so that a refusal names the offending number whenever one was found.
  if (raw->repaired) return "query parameters could not be decoded losslessly";
  return std::nullopt;
}

}  // namespace ombrel_mcp::transport
