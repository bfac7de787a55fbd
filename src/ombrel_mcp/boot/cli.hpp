#pragma once
// The graph server's command line: its options and the record a parse fills.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace CLI {
class App;
}

namespace ombrel_mcp::boot {

// The parsed command line, one field an option; absent options stay empty or false.
struct Cli {
  std::optional<std::filesystem::path> graph;
  std::optional<std::string> storage;
  std::optional<std::filesystem::path> source_root;
  std::optional<std::filesystem::path> workspace;
  std::optional<std::filesystem::path> watch;
  bool writable = false;
  std::optional<std::string> write_scope;  // the raw comma-separated node types
  std::optional<std::string> lease_label;
  bool parallel = false;
  bool selftest = false;
  std::optional<std::filesystem::path> selftest_path;
  std::optional<std::filesystem::path> mcp_config;
  std::optional<std::string> name;
  std::uint32_t stale_after_days = 7;

  friend bool operator==(const Cli&, const Cli&) = default;
};

// How a parse that does not serve ends the process: --help (status 0, the help on standard
// output) or a parse error (status 2, the message and usage on standard error).
struct CliExit {
  int status = 0;
  std::string out;
  std::string err;
};

using CliOutcome = std::variant<Cli, CliExit>;

// Which options a command offers: all of them, or those of a host that serves one existing graph
// and never writes (no mode but --graph, no write options), whose help says only what it does.
enum class CliSurface { kFull, kOneReadOnlyGraph };

// Declares the options of `surface` on `app` (fourteen for the full one), each filling its field
// of `cli`, which must outlive the parse: each at most once, the mode options excluding each other.
void add_cli_options(CLI::App& app, Cli& cli, CliSurface surface = CliSurface::kFull);

// Parses `argv` (the program name first, whose last path component the usage shows) for the
// command "ombrel-mcp-server" with the options of `surface`; an option the surface does not offer
// is a parse error. Never exits the process; the caller prints and decides.
[[nodiscard]] CliOutcome parse_cli(std::span<const std::string> argv, CliSurface surface = CliSurface::kFull);

}  // namespace ombrel_mcp::boot
