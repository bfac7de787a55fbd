#pragma once
// The CSV side server as the graph tools see it: where FORMAT CSV results are written and on
// which port they are served, or why they are not.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ombrel_mcp::csv_http {

class ResultFiles;

// The side server's settings; `port` is the bound one once it serves.
struct CsvHttpConfig {
  std::filesystem::path dir;  // FORMAT CSV files are written to and served from here
  std::optional<std::string> cors_origin;
  std::uint16_t port = 0;
  // The files written for it, expired by the server; null when nothing keeps count.
  std::shared_ptr<ResultFiles> results = nullptr;
};

// The manifest does not enable the side server.
struct NotConfigured {};
// The side server listens; FORMAT CSV results go to files it serves.
struct Serving {
  std::shared_ptr<const CsvHttpConfig> config;
};
// The side server was configured but its listener did not start.
struct Failed {
  std::string reason;
};

using CsvHttpState = std::variant<NotConfigured, Serving, Failed>;
using CsvHttpStateRef = std::shared_ptr<const CsvHttpState>;

}  // namespace ombrel_mcp::csv_http
