// What the server says about itself: the server description, the "initialize" answer and the
// "server/discover" result.
#include <string>
#include <utility>

#include "vireo/log/emit.hpp"
#include "vireo/protocol/protocol_version.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/server/server/log_target.hpp"

namespace vireo::server::server {
namespace {

using common::json::Value;

constexpr std::string_view kDefaultServerName = "MCP Server";
constexpr std::string_view kServerVersion = "0.4.8";
// Reported by get_info, and the fallback of the version negotiation.
constexpr std::string_view kDefaultProtocolVersion = "2024-11-05";

Value text(std::string_view value) { return Value::string(std::string(value)); }

// The version the client asked for when it is a known one; else the default, with a warning.
std::string negotiated_version(const std::optional<Value>& params) {
  const Value* requested = params ? params->find("protocolVersion") : nullptr;
  // A "protocolVersion" that is not a string gives a null pointer here and is treated like a
  // missing one. An initialize request is thus never refused over its version: asking for
  // "1999-01-01", for 5 or for nothing leads to the warning and "2024-11-05".
  const std::string* version = requested ? requested->as_string() : nullptr;
  if (version && protocol::is_known_version(*version)) return *version;
  log::warn(kLogTarget, "client requested unsupported protocol version; falling back to server default");
  return std::string(kDefaultProtocolVersion);
}

Value server_info_of(const ServerOptions& options) {
  const std::string name = options.name ? *options.name : std::string(kDefaultServerName);
  return Value::object({{"name", Value::string(name)}, {"version", text(kServerVersion)}});
}

Value known_versions() {
  Value::Array versions;
  for (const auto version : protocol::kKnownVersions) versions.push_back(text(version));
  return Value::array(std::move(versions));
}

}  // namespace

// "prompts" is announced only when at least one prompt is registered, while "tools" is announced
// even with an empty router. The value is built anew on each call, so it follows the registrations
// made so far.
Value McpServer::capabilities() const {
  Value::Object members;
  if (prompts_.size() > 0) members.emplace_back("prompts", Value::object());
  members.emplace_back("tools", Value::object());
  return Value::object(std::move(members));
}

Value McpServer::get_info() const {
  Value::Object members{{"protocolVersion", text(kDefaultProtocolVersion)},
                        {"capabilities", capabilities()},
                        {"serverInfo", server_info_of(options_)}};
  if (options_.instructions) members.emplace_back("instructions", Value::string(*options_.instructions));
  return Value::object(std::move(members));
}

// get_info() knows nothing of the client and reports the default version, so that member is
// overwritten in place with the negotiated one. The version is copied into the member, not moved,
// because it is also returned on its own beside the info.
protocol::InitializeAnswer McpServer::initialize(const std::optional<Value>& params, protocol::RequestContext&) {
  std::string version = negotiated_version(params);
  Value info = get_info();
  for (auto& [key, member] : *info.as_object()) {
    if (key == "protocolVersion") member = Value::string(version);
  }
  return {std::move(info), std::move(version)};
}

// Negotiates nothing: the client gets every known version and can choose.
Value McpServer::discover() const {
  Value::Object members{{"supportedVersions", known_versions()}, {"capabilities", capabilities()}};
  if (options_.instructions) members.emplace_back("instructions", Value::string(*options_.instructions));
  members.emplace_back("_meta", Value::object({{"io.modelcontextprotocol/serverInfo", server_info_of(options_)}}));
  members.emplace_back("ttlMs", Value::from_u64(0));
  members.emplace_back("cacheScope", text("private"));
  // Set by hand, as handle_request returns this result without passing it through its own helper
  // for that member.
  members.emplace_back("resultType", text("complete"));
  return Value::object(std::move(members));
}

}  // namespace vireo::server::server
