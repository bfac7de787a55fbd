#pragma once
// The manifest key `extensions.csv_http_server` and the start of the CSV side server at boot.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "ombrel_mcp/boot/boot_error.hpp"
#include "ombrel_mcp/csv_http/server.hpp"
#include "ombrel_mcp/csv_http/state.hpp"

namespace common::json {
class Value;
}

namespace ombrel_mcp::csv_http {

// The side server's settings from the `extensions` mapping (null pointer: no manifest), paths
// taken relative to `base`; nothing when it is not configured (absent, null or false). Fails under
// the context "extensions.csv_http_server parse failed" with the setting's own message.
[[nodiscard]] std::expected<std::optional<CsvHttpConfig>, boot::BootError> read_csv_http_server(
    const common::json::Value* extensions, const std::filesystem::path& base);

// A started side server: its state for the tools, and while serving the server itself.
struct CsvHttpStart {
  CsvHttpStateRef state;
  std::unique_ptr<CsvHttpServer> server;  // null unless the state is Serving
};

// Creates the directory of `config`, listens on 127.0.0.1 at its port and serves, logging
// "csv_http_server listening"; the state is then Serving with the bound port. When that fails, a
// warning "csv_http_server disabled: …" with the reason, and the state is Failed. Never fails.
CsvHttpStart start_csv_http(CsvHttpConfig config, ServerLimits limits = {});

}  // namespace ombrel_mcp::csv_http
