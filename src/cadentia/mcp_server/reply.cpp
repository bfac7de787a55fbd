/*
 * Turns tool outcomes into reply text. Errors and faults all pass through failure, which checks
 * its two texts before building JSON, while a good result is wrapped here directly. The path and
 * folder helpers at the end report trouble as values, so the caller still ends in one of these
 * envelopes.
 */
#include "cadentia/mcp_server/reply.hpp"

#include <utility>

#include "cadentia/config/config.hpp"
#include "common/json/writer.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::mcp_server {
namespace {

using common::json::Value;

// Ready-made text, so the last resort needs no serializing and cannot fail in turn. Its "ok" comes
// first, unlike in the envelopes built below, so replies must be read by member name and not
// compared by prefix.
constexpr std::string_view kFailureFallback =
    R"({"ok":false,"error":{"code":"serialization_error","message":"failed to serialize MCP error"}})";

}  // namespace

std::string failure(std::string_view code, std::string_view message) {
  if (!common::text::is_valid_utf8(code) || !common::text::is_valid_utf8(message)) {
    return std::string(kFailureFallback);
  }
  // Members in byte order of their names, as in every reply.
  const Value error = Value::object({{"code", Value::string(std::string(code))},
                                     {"message", Value::string(std::string(message))}});
  return Value::object({{"error", error}, {"ok", Value::boolean(false)}}).to_text(common::json::Layout::kCompact);
}

std::string no_active_graph() { return failure("no_active_graph", "no active graph is loaded"); }

std::string respond(const ResultValue& result) {
  if (!result) return failure("serialization_error", "serialize MCP result: " + result.error().message);
  // Built in key order around the one sorted copy of the result, which may be large.
  Value::Object envelope;
  envelope.emplace_back("ok", Value::boolean(true));
  envelope.emplace_back("result", result->sorted());
  return Value::object(std::move(envelope)).to_text(common::json::Layout::kCompact);
}

std::string respond(const error::CadentiaError& error) { return failure("cadentia_error", error.message()); }

ResultValue path_value(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // A native path is raw bytes on POSIX systems and need not be UTF-8, but a JSON string must be.
  if (!common::text::is_valid_utf8(text)) {
    // The replaced bytes keep this message valid UTF-8; with the raw ones, failure would drop the
    // message and answer its fixed text.
    return std::unexpected(SerializationFault{"path is not valid UTF-8: " + common::text::lossy_utf8(text)});
  }
  return Value::string(text);
}

std::expected<std::filesystem::path, error::CadentiaError> configured_playlist_dir() {
  auto config = config::Config::load();
  if (!config) return std::unexpected(std::move(config.error()));
  return config->resolved_playlists_dir();
}

}  // namespace cadentia::mcp_server
