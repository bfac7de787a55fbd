#pragma once
// The one JSON text every music tool answers with: {"ok":true,"result":...} or
// {"error":{"code":...,"message":...},"ok":false}, compact, every object's members in byte order
// of their names. Failures are ordinary tool results; clients read `ok`.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "cadentia/curation/types/json_value_form.hpp"
#include "cadentia/error/cadentia_error.hpp"
#include "common/json/value.hpp"
#include "ombrel_mcp/extensions/domain_graph_state.hpp"

namespace cadentia::mcp_server {

// Why a result cannot be written as JSON text.
struct SerializationFault {
  std::string message;
};
// A result as a JSON value, or why it cannot be one.
using ResultValue = std::expected<common::json::Value, SerializationFault>;

// The failure envelope of `code` and `message`; when a text of it is not valid UTF-8 (so no JSON
// text can hold it), the fixed text
// {"ok":false,"error":{"code":"serialization_error","message":"failed to serialize MCP error"}}.
std::string failure(std::string_view code, std::string_view message);
// failure("no_active_graph", "no active graph is loaded").
std::string no_active_graph();

// The success envelope of `result`, its objects sorted by name at every level; a fault gives
// failure("serialization_error", "serialize MCP result: {fault}").
std::string respond(const ResultValue& result);
// failure("cadentia_error", the error's display text).
std::string respond(const error::CadentiaError& error);
// The envelope of a result or of the error that took its place.
template <class T>
std::string respond(const std::expected<T, error::CadentiaError>& result);

// The JSON value of a result record that has a JSON writer. A result type that may not convert
// (one holding paths) adds its own overload beside its type.
template <class T>
ResultValue result_value(const T& result) {
  return curation::types::to_json_value(result);
}
// The JSON string of `path`, or the fault "path is not valid UTF-8: {path, ill-formed bytes
// replaced}".
ResultValue path_value(const std::filesystem::path& path);

// Runs `operation(const DomainGraphContext&)`, which gives std::expected<T, CadentiaError>, on
// the active graph under the slot's read lock, then answers its envelope once the lock is
// released; no_active_graph() without running it when no graph is active. A served file rebuilt
// on disk is re-read first, so the tools never curate or audit a library the file no longer holds.
template <class Operation>
std::string handle_graph_context(const ombrel_mcp::extensions::DomainGraphState& state, Operation&& operation);
// The same for an `operation(const DirGraph&)` that needs only the graph.
template <class Operation>
std::string handle_graph(const ombrel_mcp::extensions::DomainGraphState& state, Operation&& operation);

// The playlist store folder: Config::load(), then its resolved_playlists_dir(); the errors of
// either unchanged.
[[nodiscard]] std::expected<std::filesystem::path, error::CadentiaError> configured_playlist_dir();
// `operation(const std::filesystem::path&)`, which gives std::expected<T, CadentiaError>, run on
// configured_playlist_dir(); that function's error without running it.
template <class Operation>
auto in_playlist_store(Operation&& operation) -> decltype(operation(std::filesystem::path()));

// --- Template definitions.
template <class T>
std::string respond(const std::expected<T, error::CadentiaError>& result) {
  if (!result) return respond(result.error());
  return respond(result_value(*result));
}

template <class Operation>
std::string handle_graph_context(const ombrel_mcp::extensions::DomainGraphState& state, Operation&& operation) {
  state.ensure_fresh();
  const auto outcome = state.with_context(operation);
  if (!outcome) return no_active_graph();
  return respond(*outcome);
}

template <class Operation>
std::string handle_graph(const ombrel_mcp::extensions::DomainGraphState& state, Operation&& operation) {
  return handle_graph_context(
      state, [&](const ombrel_mcp::extensions::DomainGraphContext& context) { return operation(context.graph); });
}

template <class Operation>
auto in_playlist_store(Operation&& operation) -> decltype(operation(std::filesystem::path())) {
  const auto dir = configured_playlist_dir();
  if (!dir) return std::unexpected(dir.error());
  return operation(*dir);
}

}  // namespace cadentia::mcp_server
