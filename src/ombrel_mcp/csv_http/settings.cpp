/*
 * Turns the manifest's side-server setting into a configuration, then into a running listener or a
 * recorded reason for having none. Reading and starting are separate steps: a malformed setting is
 * an error for the caller, while a directory or port that cannot be had only ends in the Failed
 * state. On success the tools' state and the server share one configuration object, finished
 * before serving begins.
 */
#include "ombrel_mcp/csv_http/settings.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/json/value.hpp"
#include "common/text/utf8.hpp"
#include "ombrel_mcp/boot/debug_form.hpp"
#include "ombrel_mcp/csv_http/detail/http1.hpp"
#include "ombrel_mcp/csv_http/result_files.hpp"
#include "vireo/log/emit.hpp"

namespace ombrel_mcp::csv_http {
namespace {

namespace fs = std::filesystem;
using common::json::Value;
using Setting = std::expected<std::optional<CsvHttpConfig>, std::string>;

constexpr std::string_view kStartTarget = "ombrel_mcp::csv_http";

// A missing key gives 0, so the system picks the port. Otherwise 65535 passes, 65536 is refused as
// too large for u16, and a value that is no number gets the message showing its debug form.
std::expected<std::uint16_t, std::string> read_port(const Value* port) {
  if (port == nullptr) return 0;
  if (port->as_number() == nullptr) {
    return std::unexpected(fmt::format("csv_http_server.port must be a number (got: {})", boot::debug_form(*port)));
  }
  const auto number = port->as_u64();
  if (!number || *number > 0xffff) return std::unexpected(std::string("csv_http_server.port must fit in u16"));
  return static_cast<std::uint16_t>(*number);
}

Setting read_mapping(const Value& mapping, const fs::path& base) {
  auto port = read_port(mapping.find("port"));
  if (!port) return std::unexpected(std::move(port.error()));
  CsvHttpConfig config;
  config.port = *port;
  const Value* dir = mapping.find("dir");
  // A dir that is not a string counts as absent and gives base/temp. With an absolute dir, the
  // path operator drops `base`, so the files go exactly there.
  config.dir = dir != nullptr && dir->as_string() != nullptr ? base / *dir->as_string() : base / "temp";
  if (const Value* origin = mapping.find("cors_origin"); origin != nullptr && origin->as_string() != nullptr) {
    if (!detail::valid_header_value(*origin->as_string())) {
      return std::unexpected(std::string("csv_http_server.cors_origin must be a valid HTTP header value"));
    }
    config.cors_origin = *origin->as_string();
  }
  return config;
}

Setting read_setting(const Value* value, const fs::path& base) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (const bool* on = value->as_bool()) {
    if (!*on) return std::nullopt;
    // The same settings an empty mapping gives: base/temp, no CORS origin, a port the system
    // chooses.
    return CsvHttpConfig{base / "temp", std::nullopt, 0};
  }
  if (value->as_object() != nullptr) return read_mapping(*value, base);
  return std::unexpected(
      fmt::format("extensions.csv_http_server must be a mapping or boolean (got: {})", boot::debug_form(*value)));
}

std::expected<std::unique_ptr<CsvHttpServer>, boot::BootError> listen_for(const CsvHttpConfig& config) {
  std::error_code error;
  // Done before binding, so a directory failure never opens a port. A directory that already
  // exists is no error.
  fs::create_directories(config.dir, error);
  if (error) {
    return std::unexpected(boot::BootError::msg(fmt::format("csv_http_server: failed to create directory {}",
                                                            common::text::lossy_utf8(config.dir.string())))
                               .caused_by(error));
  }
  return CsvHttpServer::bind_loopback(config.port);
}

}  // namespace

std::expected<std::optional<CsvHttpConfig>, boot::BootError> read_csv_http_server(const Value* extensions,
                                                                                   const fs::path& base) {
  auto setting = read_setting(extensions != nullptr ? extensions->find("csv_http_server") : nullptr, base);
  if (!setting) return std::unexpected(boot::BootError::msg(std::move(setting.error())).context("extensions.csv_http_server parse failed"));
  return std::move(*setting);
}

CsvHttpStart start_csv_http(CsvHttpConfig config, ServerLimits limits) {
  auto server = listen_for(config);
  if (!server) {
    std::string reason = server.error().render();
    vireo::log::warn(kStartTarget,
                     "csv_http_server disabled: the listener did not start; FORMAT CSV falls back to inline results "
                     "and the rest of the server is unaffected",
                     {{"reason", reason}});
    return {std::make_shared<const CsvHttpState>(Failed{std::move(reason)}), nullptr};
  }
  // Port and results must be set before the configuration is moved into the shared const object
  // below. A configured 0 is replaced here by the port actually bound, which is the one the tools
  // must see.
  config.port = (*server)->port();
  config.results = std::make_shared<ResultFiles>();
  vireo::log::info(kStartTarget, "csv_http_server listening",
                   {{"port", std::to_string(config.port)}, {"dir", common::text::lossy_utf8(config.dir.string())}});
  auto shared = std::make_shared<const CsvHttpConfig>(std::move(config));
  (*server)->serve(shared, std::move(limits));
  // The state takes the same pointer serve() was given, so tools and server work on one
  // ResultFiles.
  return {std::make_shared<const CsvHttpState>(Serving{std::move(shared)}), std::move(*server)};
}

}  // namespace ombrel_mcp::csv_http
